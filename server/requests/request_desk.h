// Requests for access from the block page: the form the server adds to a page (at <!--blockpage:request-access-->)
// and the route it posts to (/.blockpage/request, under the page's own host: in place the blocked host, in a
// redirect set-up the server's), which records the request in the store, off the I/O threads, and answers only
// once it is durable; then the webhook, where one is set, sends it on. The desk's thread records every request
// waiting in one transaction (one sync for all), and answers each only once that has committed.
#pragma once

#include "server/passes/pass_key.h"
#include "server/requests/client_rate_limit.h"
#include "server/requests/request_store.h"
#include "server/requests/request_texts.h"
#include "server/requests/webhook.h"
#include "server/responder/block_responder.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>

namespace blockpage::server {
class MetricsText;
}

namespace blockpage::server::requests {

inline constexpr std::string_view kRequestPath = "/.blockpage/request";
// The longest justification taken, in bytes; the form says so too.
inline constexpr std::size_t kJustificationLimit = 2000;
// The longest address and referrer a request keeps.
inline constexpr std::size_t kAddressLimit = 4096;
// The most requests recorded in one transaction.
inline constexpr std::size_t kRequestBatchLimit = 256;

class RequestDesk {
public:
    using Log = std::function<void(const std::string& kind, const std::string& line)>;

    // webhook may be null. keys seal the verdict fields of the form (the pass keys, or a key of the process's own).
    // Requests wait for the store in a queue of at most queueLimit.
    RequestDesk(RequestStore& store, Webhook* webhook, RequestTexts texts, passes::PassKeys keys, Log log,
                std::size_t queueLimit = 1000);
    RequestDesk(const RequestDesk&) = delete;
    RequestDesk& operator=(const RequestDesk&) = delete;
    // Stops after the requests queued are recorded (or refused).
    ~RequestDesk();

    // The route of the form.
    Route RequestRoute();
    // Adds the form to a page.
    void AddParts(const PagePartRequest& request, PageParts& parts) const;

    std::uint64_t Recorded() const noexcept { return recorded_.load(std::memory_order_relaxed); }
    void WriteMetrics(MetricsText& text) const;

private:
    struct Job {
        AccessRequest request;
        std::string language;
        Answer* answer;
        AnswerLater later;
    };
    void Take(const RouteRequest& request, Answer& answer);
    // Records the jobs' requests in one transaction and fills their answers: each says it was received, or every
    // one that it could not be recorded. On the desk's thread (or the I/O thread where it cannot wait).
    void Record(std::span<Job> jobs);
    void Run();
    void Page(Answer& answer, unsigned status, std::string_view language, std::string_view text,
              std::string_view reference) const;

    RequestStore& store_;
    Webhook* webhook_;
    const RequestTexts texts_;
    const passes::PassKeys keys_;
    Log log_;
    const std::size_t queueLimit_;
    ClientRateLimit perClient_{5, std::chrono::minutes(2)};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    bool stopping_ = false;
    std::atomic<std::uint64_t> recorded_{0}, failed_{0}, refused_{0}, limited_{0}, commits_{0}, queued_{0}, writing_{0};
    std::thread thread_;
};

} // namespace blockpage::server::requests
