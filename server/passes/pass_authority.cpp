#include "pass_authority.h"

#include <utility>

namespace blockpage::server::passes {

std::int64_t PassAuthority::SystemClock() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

PassAuthority::PassAuthority(PassKeys keys, WarnRules rules, std::chrono::seconds lifetime, Clock clock)
    : keys_(std::move(keys)), rules_(std::move(rules)), lifetime_(lifetime), clock_(std::move(clock)) {}

std::optional<std::string> PassAuthority::Issue(const PassScope& scope) const {
    if (!Warns(scope)) return std::nullopt;
    return MakePass(keys_.current, scope, clock_() + lifetime_.count());
}

PassCheck PassAuthority::Check(std::string_view pass, const PassScope& scope) const {
    if (!Warns(scope)) {
        PassCheck check;
        check.refusal = PassRefusal::kBlocks;
        return check;
    }
    PassCheck check = CheckAnyVerdict(pass, scope.client, scope.host);
    if (check.Honoured() && (check.feature != scope.feature || check.categories != scope.categories)) {
        check.refusal = PassRefusal::kOtherVerdict;
    }
    return check;
}

PassCheck PassAuthority::CheckAnyVerdict(std::string_view pass, std::string_view client, std::string_view host) const {
    return CheckPass(keys_, pass, client, host, clock_(), lifetime_.count());
}

} // namespace blockpage::server::passes
