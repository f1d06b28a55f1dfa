/*
 * Keeps the approvals in force in memory, so that a request is checked without asking the store.
 * Load reads them, Build turns them into a snapshot that is not changed once published, and the
 * thread repeats this at each interval. Allows takes the current snapshot through an atomic
 * pointer and not through mutex_, which guards only stopping_. ApprovalGate asks the set first and
 * turns to the next gate when no approval applies.
 */
#include "server/requests/approval_set.h"

#include "server/ops/error_log.h"
#include "server/passes/pass_token.h"

#include <algorithm>
#include <ctime>

namespace blockpage::server::requests {

namespace {

std::int64_t Now() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

// "h" host or "u" address, then what it is, then who: PassClient's form, or "*" for everyone.
std::string Key(char kind, std::string_view what, std::string_view who) {
    // Build and Allows both make their keys here, so that they agree: host a.example for everyone
    // is "h\na.example\n*".
    std::string key(1, kind);
    key += '\n';
    key += what;
    key += '\n';
    key += who;
    return key;
}

} // namespace

std::shared_ptr<const ApprovalSet::Snapshot> ApprovalSet::Build(const std::vector<AccessRequest>& approved,
                                                                std::int64_t now) {
    auto snapshot = std::make_shared<Snapshot>();
    snapshot->loadedAt = now;
    for (const AccessRequest& request : approved) {
        // The optionals are dereferenced below, so an approval lacking one has to be left out
        // here. An expiry equal to now is already over, as it is in Allows.
        if (request.state != RequestState::kApproved || request.grantExpires <= now || !request.grantSubject ||
            !request.grantScope || request.grantHost.empty()) {
            continue;
        }
        const std::string who = *request.grantSubject == GrantSubject::kEveryone
                                    ? std::string("*")
                                    : passes::PassClient(request.client, request.user);
        const std::string key =
            *request.grantScope == GrantScope::kHost ? Key('h', request.grantHost, who) : Key('u', request.url, who);
        // A new entry starts at 0, and the later expiry wins: grants until 500 and until 300 for
        // the same key and feature leave 500, whatever their order.
        std::int64_t& expiry = snapshot->expiries[key][request.feature];
        expiry = std::max(expiry, request.grantExpires);
    }
    return snapshot;
}

bool ApprovalSet::Allows(const Snapshot& snapshot, std::string_view client, std::string_view user,
                         std::string_view host, std::string_view url, std::string_view feature, std::int64_t now) {
    if (snapshot.expiries.empty()) return false;
    const auto inForce = [&snapshot, feature, now](const std::string& key) {
        const auto found = snapshot.expiries.find(key);
        if (found == snapshot.expiries.end()) return false;
        // A named feature needs a grant of its own; without a name, a grant for whichever feature
        // will do.
        if (!feature.empty()) {
            const auto of = found->second.find(feature);
            return of != found->second.end() && now < of->second;
        }
        return std::any_of(found->second.begin(), found->second.end(),
                           [now](const auto& grant) { return now < grant.second; });
    };
    const std::string name = passes::PassHost(host);
    // A client the front end could not name ("-") is let through by an approval for everyone alone.
    const std::string who = client.empty() || client == "-" ? std::string() : passes::PassClient(client, user);
    // At most four lookups: host and address for the client, then both for everyone. The address
    // has to match the approved one byte for byte.
    for (const std::string_view subject : {std::string_view(who), std::string_view("*")}) {
        if (subject.empty()) continue;
        if (!name.empty() && inForce(Key('h', name, subject))) return true;
        if (!url.empty() && inForce(Key('u', url, subject))) return true;
    }
    return false;
}

// Starts with an empty snapshot, so that Allows has one to read even if the first load fails.
ApprovalSet::ApprovalSet(RequestStore& store, std::chrono::milliseconds interval, std::size_t limit)
    : store_(store), interval_(interval), limit_(limit), snapshot_(std::make_shared<const Snapshot>()) {
    // Done before the thread starts: the first request finds the approvals loaded, and failing_,
    // which has no lock, is used by one thread at a time.
    Load();
    thread_ = std::thread([this] { Run(); });
}

ApprovalSet::~ApprovalSet() {
    {
        // Set under the lock: otherwise Run could test stopping_ just before the change, miss the
        // notification and hold up the join for a whole interval.
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

bool ApprovalSet::Allows(std::string_view client, std::string_view user, std::string_view host, std::string_view url,
                         std::string_view feature) const {
    // The local pointer keeps this snapshot alive through the lookup, even if Load puts another in
    // its place meanwhile.
    const std::shared_ptr<const Snapshot> snapshot = snapshot_.load(std::memory_order_acquire);
    return Allows(*snapshot, client, user, host, url, feature, Now());
}

void ApprovalSet::Load() {
    const std::int64_t now = Now();
    const Result<std::vector<AccessRequest>> approved = store_.InForce(now, limit_);
    if (!approved.Ok()) {
        // The approvals loaded last stay in force until the store answers again.
        if (!failing_) LogError("approvals: cannot read them, the last ones loaded stay in force: " + approved.Error());
        // Remembered so that an outage is logged once, and its end once, rather than at every
        // interval. Allows still compares each expiry with the clock, so approvals kept this way
        // end on time.
        failing_ = true;
        return;
    }
    if (failing_) LogError("approvals: read again from " + store_.Name());
    failing_ = false;
    if (approved.Value().size() >= limit_) {
        LogRepeatableError("approvals: more than " + std::to_string(limit_) +
                           " approvals are in force; only the newest are honoured");
    }
    // Release pairs with the acquire in Allows: a reader that gets the new pointer sees the
    // snapshot fully built.
    snapshot_.store(Build(approved.Value(), now), std::memory_order_release);
}

void ApprovalSet::Run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // True only when stopping; false once the interval has passed, which also covers spurious
        // wakeups.
        if (wake_.wait_for(lock, interval_, [this] { return stopping_; })) break;
        // Unlocked while the store is read, so that the destructor can set stopping_ meanwhile;
        // the loop tests it once the lock is back.
        lock.unlock();
        Load();
        lock.lock();
    }
}

WarnGate::Decision ApprovalGate::Decide(const RequestView& request, std::string_view feature,
                                        const pages::Verdict& verdict, bool warn) const {
    const std::string_view url = request.blockedUrl.empty() ? std::string_view(verdict.url) : request.blockedUrl;
    const std::string host = HostOfUrl(url);
    // warn is not looked at here: an approval lets even a blocking verdict through.
    if (approvals_.Allows(request.client, request.user, host, url, feature)) {
        honoured_.fetch_add(1, std::memory_order_relaxed);
        return Decision::kThrough;
    }
    // The last gate of a chain has no next one, and what no gate let through is blocked.
    return next_ != nullptr ? next_->Decide(request, feature, verdict, warn) : Decision::kBlock;
}

} // namespace blockpage::server::requests
