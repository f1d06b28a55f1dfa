/*
 * Reads warn rules from text and decides from them whether a verdict warns. ParseWarnRule leaves
 * the ids of a rule sorted and unique; the constructor folds rules of one feature together with a
 * set union, and Warns looks ids up by binary search, so both need that order. An empty id list
 * stands for every verdict of the feature, in a rule as in the merged ones.
 */
#include "warn_rules.h"

#include <algorithm>
#include <charconv>

namespace blockpage::server::passes {

namespace {

constexpr std::size_t kMaxCategories = 1024;

} // namespace

std::optional<WarnRule> ParseWarnRule(std::string_view text, std::string& error) {
    // Cut to 200 bytes, so that an error stays short whatever was passed in.
    const std::string quoted = "'" + std::string(text.substr(0, 200)) + "'";
    const std::size_t colon = text.find(':');
    WarnRule rule;
    rule.feature = std::string(text.substr(0, colon));
    if (rule.feature.empty()) {
        error = quoted + ": expected FEATURE or FEATURE:CATEGORY-ID,...";
        return std::nullopt;
    }
    // Only a text without a colon gets the empty list that covers the whole feature: "x:" goes on
    // to the loop and fails there on its empty item.
    if (colon == std::string_view::npos) return rule;
    std::string_view list = text.substr(colon + 1);
    for (;;) {
        // Without a further comma the length of the list is taken, which marks the last item.
        // "5,9" gives 5, then 9 and the end; "5," leaves an empty item, which is refused.
        const std::size_t comma = std::min(list.find(','), list.size());
        const std::string_view item = list.substr(0, comma);
        std::uint32_t id = 0;
        const auto [end, parseError] = std::from_chars(item.data(), item.data() + item.size(), id);
        // from_chars stops at the first character that is no digit, so the end is compared too:
        // "12x" fails by it, 4294967296 by the range error.
        if (item.empty() || parseError != std::errc() || end != item.data() + item.size()) {
            error = quoted + ": category ids are decimal numbers 0-4294967295, separated by commas";
            return std::nullopt;
        }
        rule.categories.push_back(id);
        // Counted before duplicates are removed.
        if (rule.categories.size() > kMaxCategories) {
            error = quoted + ": more than 1024 category ids";
            return std::nullopt;
        }
        if (comma == list.size()) break;
        list.remove_prefix(comma + 1);
    }
    std::sort(rule.categories.begin(), rule.categories.end());
    rule.categories.erase(std::unique(rule.categories.begin(), rule.categories.end()), rule.categories.end());
    return rule;
}

WarnRules::WarnRules(std::vector<WarnRule> rules) {
    for (WarnRule& rule : rules) {
        const auto same = std::find_if(rules_.begin(), rules_.end(),
                                       [&rule](const WarnRule& kept) { return kept.feature == rule.feature; });
        if (same == rules_.end()) {
            rules_.push_back(std::move(rule));
        } else if (same->categories.empty() || rule.categories.empty()) {
            // One rule without ids already covers the feature, so the union would wrongly narrow
            // it.
            same->categories.clear();
        } else {
            std::vector<std::uint32_t> merged;
            std::set_union(same->categories.begin(), same->categories.end(), rule.categories.begin(),
                           rule.categories.end(), std::back_inserter(merged));
            same->categories = std::move(merged);
        }
    }
}

bool WarnRules::Warns(std::string_view feature, std::span<const std::uint32_t> categories) const {
    const auto rule =
        std::find_if(rules_.begin(), rules_.end(), [feature](const WarnRule& kept) { return kept.feature == feature; });
    if (rule == rules_.end()) return false;
    if (rule->categories.empty()) return true;
    // all_of holds for an empty range, hence the test before it. With ids 3 and 7 listed, a
    // verdict of 3 warns and one of 3 and 9 does not.
    return !categories.empty() && std::all_of(categories.begin(), categories.end(), [&rule](std::uint32_t id) {
        return std::binary_search(rule->categories.begin(), rule->categories.end(), id);
    });
}

} // namespace blockpage::server::passes
