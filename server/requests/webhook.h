// Sending each new access request on to the administrator's receiver: a POST of JSON, signed, from a bounded
// queue on a thread of its own (never a thread that serves), retried with growing waits while the receiver is
// slow, down or failing.
//
// The signature lets the receiver trust a delivery and refuse a replay:
//   X-Blockpage-Signature: t=UNIX-TIME,id=DELIVERY-ID,sha256=HEX
// HEX is HMAC-SHA-256(key, "t.id.body"), the key a file of blockpage pass-key create (--webhook-key). A receiver checks
// the MAC in constant time, takes t only within a few minutes of its clock, and each id once. A retry keeps its id and
// is signed again with a new t.
#pragma once

#include "server/passes/pass_key.h"

#include <blockpage_host/result.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace blockpage::server {
class MetricsText;
}

namespace blockpage::server::requests {

using host::Result;

struct WebhookTarget {
    bool tls = false;
    std::string host;
    std::string port;
    std::string target; // the path and query
};

// An http:// or https:// address with a host, no user part and no fragment.
Result<WebhookTarget> ParseWebhookUrl(std::string_view url);

// "t=...,id=...,sha256=..." for body, signed with key (a file made by blockpage pass-key create).
std::string WebhookSignature(const passes::PassKey& key, std::int64_t time, std::string_view id, std::string_view body);

struct WebhookOptions {
    WebhookTarget target;
    passes::PassKey key;
    std::string caFile;                         // https: the CAs to trust; empty for the system's
    std::size_t capacity = 1000;                // deliveries waiting; more are refused (counted)
    std::chrono::milliseconds timeout{10'000};  // for each attempt: connect, send, answer
    std::chrono::milliseconds firstWait{1'000}; // before the first retry; doubled after each
    std::chrono::milliseconds longestWait{300'000};
    int attempts = 10; // then the delivery is given up (counted, logged)
};

struct WebhookCounts {
    std::uint64_t delivered = 0;
    std::uint64_t retried = 0;   // attempts that failed and were tried again
    std::uint64_t abandoned = 0; // deliveries given up after every attempt, or left at the stop
    std::uint64_t refused = 0;   // not queued: the queue was full
    std::uint64_t waiting = 0;   // in the queue now, retries included
};

class Webhook {
public:
    explicit Webhook(WebhookOptions options);
    Webhook(const Webhook&) = delete;
    Webhook& operator=(const Webhook&) = delete;
    // Stops: the attempt in flight ends within its time-out; what waits is abandoned (counted).
    ~Webhook();

    // Queues body (JSON) for delivery; false when the queue is full. Never blocks on the network.
    bool Post(std::string body);
    WebhookCounts Counts() const;
    void WriteMetrics(MetricsText& text) const;

private:
    struct Delivery {
        std::string id;
        std::string body;
        int attempts = 0;
        std::chrono::steady_clock::time_point due;
    };
    void Run();
    // One attempt; the failure's reason, empty for a 2xx answer.
    std::string Attempt(const Delivery& delivery);

    WebhookOptions options_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Delivery> queue_; // in the order they are due
    bool stopping_ = false;
    std::atomic<std::uint64_t> delivered_{0}, retried_{0}, abandoned_{0}, refused_{0};
    std::thread thread_;
};

} // namespace blockpage::server::requests
