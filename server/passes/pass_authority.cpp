/*
 * Issues passes and checks them against the rules and keys it was built with. Check asks the rules
 * first, then leaves the pass itself to CheckAnyVerdict, and last compares the verdict.
 * CheckAnyVerdict keeps a small per-thread store of good results, shared by the authorities used
 * on that thread and told apart by their ids.
 */
#include "pass_authority.h"

#include <openssl/crypto.h>

#include <array>
#include <atomic>
#include <utility>

namespace blockpage::server::passes {

namespace {

// The constructor adds one to the value it draws, so ids start at 1 and 0 stays free for unused
// slots.
std::atomic<std::uint64_t> authorities{0};

// A pass whose MAC a thread found good for its client at its host, and what it holds.
struct Remembered {
    std::uint64_t authority = 0; // none: 0
    std::string pass;
    std::string client;
    std::string host;
    PassCheck check;
};
constexpr std::size_t kRemembered = 8;

// Takes the same time wherever equally long texts differ, so timing does not tell how much of a
// pass matched.
bool Same(std::string_view a, std::string_view b) noexcept {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace

std::int64_t PassAuthority::SystemClock() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

PassAuthority::PassAuthority(PassKeys keys, WarnRules rules, std::chrono::seconds lifetime, Clock clock)
    : id_(authorities.fetch_add(1, std::memory_order_relaxed) + 1), keys_(std::move(keys)), rules_(std::move(rules)),
      lifetime_(lifetime), clock_(std::move(clock)) {}

std::optional<std::string> PassAuthority::Issue(const PassScope& scope) const {
    if (!Warns(scope)) return std::nullopt;
    return MakePass(keys_.current, scope, clock_() + lifetime_.count());
}

PassCheck PassAuthority::Check(std::string_view pass, const PassScope& scope) const {
    // The rules come before the pass, so a pass already issued is refused once its verdict no
    // longer warns.
    if (!Warns(scope)) {
        PassCheck check;
        check.refusal = PassRefusal::kBlocks;
        return check;
    }
    PassCheck check = CheckAnyVerdict(pass, scope.client, scope.host);
    // If the categories are compared in order, both sides need the sorted, duplicate-free form
    // ScopeOf gives.
    if (check.Honoured() && (check.feature != scope.feature || check.categories != scope.categories)) {
        check.refusal = PassRefusal::kOtherVerdict;
    }
    return check;
}

PassCheck PassAuthority::CheckAnyVerdict(std::string_view pass, std::string_view client, std::string_view host) const {
    // Being per thread, the store needs no lock.
    thread_local std::array<Remembered, kRemembered> remembered;
    thread_local std::size_t next = 0;
    const std::int64_t now = clock_();
    for (const Remembered& entry : remembered) {
        if (entry.authority == id_ && Same(entry.pass, pass) && entry.client == client && entry.host == host)
            return CheckTimes(entry.check, now, lifetime_.count());
    }
    PassCheck check = CheckPass(keys_, pass, client, host, now, lifetime_.count());
    // Refused passes are not stored, so a run of bad ones cannot push out good entries. Slots are
    // reused in turn, the ninth good pass replacing the first.
    if (check.Honoured()) {
        Remembered& entry = remembered[next];
        next = (next + 1) % kRemembered;
        entry.authority = id_;
        entry.pass.assign(pass);
        entry.client.assign(client);
        entry.host.assign(host);
        entry.check = check;
    }
    return check;
}

} // namespace blockpage::server::passes
