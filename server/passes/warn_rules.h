// Which verdicts warn instead of blocking (serve --warn FEATURE[:CATEGORY-ID,...]): a feature's every verdict, or
// only those whose categories are all among the listed ones. Everything else blocks, and a pass never covers it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace blockpage::server::passes {

struct WarnRule {
    std::string feature;
    std::vector<std::uint32_t> categories; // ascending, each once; empty: every verdict of the feature
};

// The rule of text, or none with error set to why ("'x:': ..."). Whether the feature exists is the caller's to
// check (the server knows the feature table, this library does not).
std::optional<WarnRule> ParseWarnRule(std::string_view text, std::string& error);

class WarnRules {
public:
    WarnRules() = default;
    explicit WarnRules(std::vector<WarnRule> rules);

    bool Empty() const noexcept { return rules_.empty(); }
    // Whether a verdict of feature with these categories (ascending) warns: a rule of the feature without
    // categories, or rules of it that list every one of them (a verdict without categories then blocks).
    bool Warns(std::string_view feature, std::span<const std::uint32_t> categories) const;

private:
    std::vector<WarnRule> rules_; // one per feature: categories merged, empty when any rule had none
};

} // namespace blockpage::server::passes
