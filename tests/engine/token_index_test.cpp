// The token index: every occurrence, overlapping ones included, in ascending order; the search it is built with.
#include "engine/token_index.h"
#include "engine/token_search.h"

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

// A template of nothing but the bytes that start tokens holds no places: the index is in proportion to the
// occurrences, not to the template.
TEST(TokenIndex, ATemplateOfTokenStartersHoldsNoPlaces) {
    const std::string text = std::string(1 << 20, '%') + std::string(1 << 20, '$') + "%U%";
    TokenIndex index;
    index.Build(text, {"%URLTOREPORT%", "$MessageGeneratedTimestamp", "%U%"});
    EXPECT_EQ(Positions(index, "%URLTOREPORT%"), std::vector<std::uint32_t>{});
    EXPECT_EQ(Positions(index, "$MessageGeneratedTimestamp"), std::vector<std::uint32_t>{});
    EXPECT_EQ(Positions(index, "%U%"), std::vector<std::uint32_t>{2u << 20});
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

namespace {

// The token search finds what std::string_view::find finds, on texts made of the token's own bytes.
TEST(TokenSearch, FindsWhatAPlainSearchFinds) {
    const std::string_view tokens[] = {"%URLTOREPORT%", "$Reason", "%", "aa", "%U%", "%URL%URL%"};
    const std::string texts[] = {
        "",
        std::string(100, '%'),
        std::string(100, '$') + "$Reason",
        "%URL%URL%URL%URLTOREPORT%URLTOREPORT%",
        "aaaa%U%U%U%$Reaso$Reason$Reasonn",
        "x%URLTOREPORT",
    };
    for (const std::string_view token : tokens) {
        const cf::helpers::TokenSearch search(token);
        for (const std::string& text : texts) {
            for (std::size_t from = 0; from <= text.size() + 1; ++from) {
                ASSERT_EQ(search.Find(text, from), std::string_view(text).find(token, from))
                    << token << " in " << text << " from " << from;
            }
        }
    }
}

} // namespace
