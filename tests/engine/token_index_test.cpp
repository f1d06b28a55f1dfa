// The token index: every occurrence, overlapping ones included, in ascending order.
#include "helpers/text/token_index.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using cf::helpers::TokenIndex;

std::vector<std::uint32_t> Positions(const TokenIndex& index, std::string_view token) {
    const auto* found = index.Find(token);
    if (!found) return {99999};
    return {found->occurrences.begin(), found->occurrences.end()};
}

TEST(TokenIndex, FindsEveryOccurrenceIncludingOverlappingOnes) {
    TokenIndex index;
    index.Build("%U%U%-%U%-aaaa", {"%U%", "aa", "-", "%V%"});
    EXPECT_EQ(index.Tokens(), 4u);
    EXPECT_EQ(Positions(index, "%U%"), (std::vector<std::uint32_t>{0, 2, 6}));
    EXPECT_EQ(Positions(index, "aa"), (std::vector<std::uint32_t>{10, 11, 12}));
    EXPECT_EQ(Positions(index, "-"), (std::vector<std::uint32_t>{5, 9}));
    EXPECT_EQ(Positions(index, "%V%"), std::vector<std::uint32_t>{});
}

TEST(TokenIndex, AnswersOnlyForItsTokens) {
    TokenIndex index;
    EXPECT_EQ(index.Find("%U%"), nullptr);
    index.Build("%U%", {"%U%", ""});
    EXPECT_EQ(index.Find("%u%"), nullptr);
    EXPECT_EQ(index.Find("%U"), nullptr);
    EXPECT_EQ(Positions(index, ""), std::vector<std::uint32_t>{});
    index.Build("x%U%", {"%U%"});
    EXPECT_EQ(Positions(index, "%U%"), std::vector<std::uint32_t>{1});
    index.Clear();
    EXPECT_EQ(index.Find("%U%"), nullptr);
}

} // namespace
