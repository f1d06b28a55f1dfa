// The approvals in force, as the server checks them on every blocked request: a snapshot in memory, read without a
// lock or a wait, that a thread of its own loads again from the store every few seconds (so an approval made with
// blockpage requests approve, on any instance's store, lets the client through within that time). The snapshot
// is bounded; a store that cannot be read keeps the last one, said once.
#pragma once

#include "server/requests/request_store.h"
#include "server/responder/warn_gate.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

namespace blockpage::server::requests {

class ApprovalSet {
public:
    // The approvals of these requests that are in force at now, each with its feature (the block it was asked from)
    // and its expiry: a snapshot kept while the store cannot be read honours none past its own end.
    struct Snapshot {
        // What and whom (see Key), then the feature, to the expiry.
        std::unordered_map<std::string, std::map<std::string, std::int64_t, std::less<>>> expiries;
        std::int64_t loadedAt = 0;
    };
    static std::shared_ptr<const Snapshot> Build(const std::vector<AccessRequest>& approved, std::int64_t now);

    // Whether snapshot lets client (its address, or the user a trusted proxy named; "-" for one the front end could
    // not name, whom only an approval for everyone lets through) reach url on host at now, past a block of
    // feature: an approval opens the blocks of the feature its request was made from alone (a site approved past
    // its category stays blocked as malware). An empty feature takes an approval of any (a helper whose ACL
    // names none).
    static bool Allows(const Snapshot& snapshot, std::string_view client, std::string_view user, std::string_view host,
                       std::string_view url, std::string_view feature, std::int64_t now);

    // Loads from store now, then every interval, until destroyed.
    ApprovalSet(RequestStore& store, std::chrono::milliseconds interval = std::chrono::seconds(5),
                std::size_t limit = 100'000);
    ApprovalSet(const ApprovalSet&) = delete;
    ApprovalSet& operator=(const ApprovalSet&) = delete;
    ~ApprovalSet();

    bool Allows(std::string_view client, std::string_view user, std::string_view host, std::string_view url,
                std::string_view feature) const;

private:
    void Load();
    void Run();

    RequestStore& store_;
    const std::chrono::milliseconds interval_;
    const std::size_t limit_;
    std::atomic<std::shared_ptr<const Snapshot>> snapshot_;
    bool failing_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

// A warn gate that lets through what an approval covers, and asks the next gate (the passes of warn pages, or
// none: block) for the rest.
class ApprovalGate final : public WarnGate {
public:
    ApprovalGate(const ApprovalSet& approvals, const WarnGate* next) : approvals_(approvals), next_(next) {}
    Decision Decide(const RequestView& request, std::string_view feature, const pages::Verdict& verdict,
                    bool warn) const override;
    std::uint64_t Honoured() const noexcept { return honoured_.load(std::memory_order_relaxed); }

private:
    const ApprovalSet& approvals_;
    const WarnGate* next_;
    mutable std::atomic<std::uint64_t> honoured_{0};
};

} // namespace blockpage::server::requests
