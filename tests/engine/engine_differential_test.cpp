// The engine against the literal Boost sequence, byte for byte: hand-picked cases for each part of the rule,
// then generated ones.
#include "case_generator.h"
#include "reference_fill.h"

#include <gtest/gtest.h>

#include <string>

namespace engine_test {
namespace {

// Some rows below replace tokens outside this list, such as "$Reason" or "aa", so the engine also
// meets steps whose token was not indexed.
const std::vector<std::string> kComposeTokens = {
    "%URLTOREPORT%",      "%URLTOREPORTDIGEST%",    "%REASON_INFO%",
    "%DETECTSOURCE%",     "%FALSEPOSITIVEWARNURL%", "$FalsePositiveWarn",
    "%TITLE_BACKGROUND%", "%PANEL_BACKGROUND%",     "$MessageGeneratedTimestamp",
};

// Takes the case by copy because the second run clears its index list. Both runs share one
// expected page: indexing may change how tokens are found, but not the result.
void ExpectSameAsReference(FillCase c) {
    const std::string expected = ReferenceFill(c.text, c.steps);
    // With every token indexed (as the providers do) and with none (the engine searches the template itself).
    EXPECT_EQ(EngineFill(c), expected) << Describe(c);
    c.indexed.clear();
    EXPECT_EQ(EngineFill(c), expected) << Describe(c);
}

// The steps run in the order listed, each over the text the previous one left.
struct Row {
    const char* what;
    std::string text;
    std::vector<Step> steps;
};

TEST(EngineDifferential, RuleCases) {
    // Matches are taken from left to right without overlap, and inserted text is not searched
    // again in the same step: "aaaaa" with "aa" to "b" gives "bba". Later steps do see joined
    // text: "abXa" becomes "ababa", then "cba", and "%A%B%C" grows into "%REASON_INFO%" before it
    // turns into "R".
    const Row rows[] = {
        {"no token: the page is the template", "<p>plain</p>", {{"%URLTOREPORT%", "u"}}},
        {"empty template", "", {{"%URLTOREPORT%", "u"}}},
        {"twice, and a lower-case form that stays",
         "%URLTOREPORT%-%urltoreport%-%URLTOREPORT%",
         {{"%URLTOREPORT%", "u"}}},
        {"empty value removes",
         "[%URLTOREPORT%][%URLTOREPORTDIGEST%]",
         {{"%URLTOREPORT%", ""}, {"%URLTOREPORTDIGEST%", ""}}},
        {"a token followed by letters", "$ReasonText $Reason", {{"$Reason", "why"}}},
        {"value spells a later token",
         "[%URLTOREPORT%]",
         {{"%URLTOREPORT%", "a%REASON_INFO%b"}, {"%REASON_INFO%", "R"}}},
        {"value spells an earlier token: not replaced again",
         "[%REASON_INFO%]",
         {{"%URLTOREPORT%", "u"}, {"%REASON_INFO%", "%URLTOREPORT%"}}},
        {"value recreates its own token",
         "[%URLTOREPORT%][%URLTOREPORT%]",
         {{"%URLTOREPORT%", "%URLTOREPORT%%URLTOREPORT%"}}},
        {"seam: template text then value",
         "%REASON[%URLTOREPORT%]",
         {{"[%URLTOREPORT%]", "_INFO%"}, {"%REASON_INFO%", "R"}}},
        {"seam: value then template text",
         "[%URLTOREPORT%]ASON_INFO%",
         {{"[%URLTOREPORT%]", "%RE"}, {"%REASON_INFO%", "R"}}},
        {"seam across two values and template text",
         "%A%B%C",
         {{"%A", "%RE"}, {"%B", "ASON_"}, {"%C", "INFO%"}, {"%REASON_INFO%", "R"}}},
        {"a value that empties joins its neighbours",
         "%REA%URLTOREPORT%SON_INFO%",
         {{"%URLTOREPORT%", ""}, {"%REASON_INFO%", "R"}}},
        {"overlapping partial tokens", "%URL%URLTOREPORT%", {{"%URLTOREPORT%", "u"}, {"%URL%", "v"}}},
        {"a token overlapping itself", "%URLTOREPORT%URLTOREPORT%URLTOREPORT%", {{"%URLTOREPORT%", "<u>"}}},
        {"self-overlap by more than one byte", "aaaaa", {{"aa", "b"}}},
        {"self-overlap across a seam", "abXa", {{"X", "ab"}, {"aba", "c"}}},
        {"digest inside the URL token", "%URLTOREPORTDIGEST%", {{"%URLTOREPORT%", "u"}, {"%URLTOREPORTDIGEST%", "d"}}},
        {"the whole compose sequence",
         "<b>%URLTOREPORT%</b>(%URLTOREPORTDIGEST%) %REASON_INFO% %FALSEPOSITIVEWARNURL%"
         "$FalsePositiveWarn $MessageGeneratedTimestamp",
         {{"%URLTOREPORT%", "http://x/%REASON_INFO%$Message"},
          {"%URLTOREPORTDIGEST%", "GeneratedTimestamp"},
          {"%REASON_INFO%", "because $False"},
          {"%FALSEPOSITIVEWARNURL%", "PositiveWarn"},
          {"$FalsePositiveWarn", "fp"},
          {"$MessageGeneratedTimestamp", "at 12:00"}}},
    };
    // In the last row the halves of tokens do not meet, because template text stands between them.
    // "$False" and "PositiveWarn" keep a space between them and must stay as they are.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ExpectSameAsReference({row.text, kComposeTokens, row.steps});
    }
}

TEST(EngineDifferential, GeneratedCases) {
    for (const std::uint32_t seed : {1u, 20240601u, 77u}) {
        for (const FillCase& c : GenerateCases(seed, 5000)) {
            // Each case keeps the index list the generator drew (none, all or some of the tokens),
            // so partial indexes are tested here too. The first mismatch ends the test, and the
            // printed seed tells which series it came from.
            const std::string expected = ReferenceFill(c.text, c.steps);
            ASSERT_EQ(EngineFill(c), expected) << "seed " << seed << "\n" << Describe(c);
        }
    }
}

TEST(EngineDifferential, ManyOccurrencesAndLongValues) {
    // More pieces than fit beside the composition and values larger than the arena's own buffer.
    std::string text;
    for (int i = 0; i < 100; ++i)
        text += "<li>%URLTOREPORT%|%REASON_INFO%</li>";
    // The URL value is 8013 bytes and carries a token of its own, so the reason step has 200
    // places to fill: 100 in the template and 100 inside inserted values. All of them become a
    // token that the next step empties. "</li><li>" then matches the 99 joints between items, in
    // plain template text that is not in the index list.
    const std::string longUrl = std::string(5000, 'u') + "%REASON_INFO%" + std::string(3000, 'v');
    ExpectSameAsReference({text,
                           kComposeTokens,
                           {{"%URLTOREPORT%", longUrl},
                            {"%REASON_INFO%", "%FALSEPOSITIVEWARNURL%"},
                            {"%FALSEPOSITIVEWARNURL%", ""},
                            {"</li><li>", "%TITLE_BACKGROUND%"},
                            {"%TITLE_BACKGROUND%", "#000"}}});
}

} // namespace
} // namespace engine_test
