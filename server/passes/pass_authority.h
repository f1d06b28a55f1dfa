// What the server knows of passes: the keys, the verdicts that warn, the lifetime of a pass and the clock. It
// makes a pass for a verdict that warns and checks one against a request's client, host and verdict. It holds no
// state of passes: any instance with the same keys and rules gives the same answers. Each thread remembers the
// last few passes whose MAC it found good, with their client and host (a browser sends the same cookie with every
// request to the host), so that their MAC is not computed again; their times are checked each time.
#pragma once

#include "pass_key.h"
#include "pass_token.h"
#include "warn_rules.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace blockpage::server::passes {

class PassAuthority {
public:
    static constexpr std::chrono::seconds kDefaultLifetime{900};
    static constexpr std::chrono::seconds kMinLifetime{60};
    static constexpr std::chrono::seconds kMaxLifetime{86400};
    // Seconds since 1970.
    using Clock = std::function<std::int64_t()>;
    static std::int64_t SystemClock();

    PassAuthority(PassKeys keys, WarnRules rules, std::chrono::seconds lifetime = kDefaultLifetime,
                  Clock clock = SystemClock);

    std::chrono::seconds Lifetime() const noexcept { return lifetime_; }
    const PassKeys& Keys() const noexcept { return keys_; }
    std::int64_t Now() const { return clock_(); }
    bool Warns(const PassScope& scope) const { return rules_.Warns(scope.feature, scope.categories); }
    // A pass for scope that expires a lifetime from now; none when its verdict blocks (or it does not fit).
    std::optional<std::string> Issue(const PassScope& scope) const;
    // Whether pass lets scope's request through: made by a known key for its client, host and verdict, unexpired,
    // and the verdict warns.
    PassCheck Check(std::string_view pass, const PassScope& scope) const;
    // Whether pass is good for client at host, whatever its verdict (the helper's check: it knows no verdict).
    PassCheck CheckAnyVerdict(std::string_view pass, std::string_view client, std::string_view host) const;

private:
    // Which authority a thread's remembered checks are of (authorities of other keys may follow at one address).
    std::uint64_t id_;
    PassKeys keys_;
    WarnRules rules_;
    std::chrono::seconds lifetime_;
    Clock clock_;
};

} // namespace blockpage::server::passes
