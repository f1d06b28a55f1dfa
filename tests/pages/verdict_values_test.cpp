// Bad verdict values and languages are values, not exceptions: the line the server answers with 400 (and compose
// prints before exiting 2) names the parameter, the value and what would have been taken.
#include "pages/languages.h"
#include "pages/verdict_options.h"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace pages = blockpage::pages;

// Whole messages are compared, not parts of them, so a change to the wording, the listed names or
// the ranges has to be made here as well.
TEST(VerdictValues, TheFirstBadValueIsNamed) {
    struct Case {
        pages::VerdictTexts texts;
        // Goes in front of the parameter's name in the message: "--" turns "reason" into
        // "--reason", as on a command line.
        std::string prefix;
        std::string message; // "" when the verdict is good
    };
    // Each case starts from a default VerdictTexts and sets only the fields it is about. Fields
    // left alone raise no complaint, whereas a detectType set to "" is refused.
    const auto texts = [](auto fill) {
        pages::VerdictTexts verdict;
        fill(verdict);
        return verdict;
    };
    // A text that is neither a known name nor a number gets the list of choices; a number too
    // large for its field gets the range, as 256 does for 0..255. Control characters come back as
    // %0A and %01, which keeps the message on one line. In the last case two fields are bad and
    // only reason is reported.
    const Case cases[] = {
        {texts([](auto& v) { v.reason = "outage"; }), "", ""},
        {texts([](auto& v) { v.reason = "-7"; }), "", ""}, // inside the field's width: the module answers it
        {texts([](auto& v) { v.reason = "bogus"; }), "",
         "reason 'bogus': expected one of day-limit (1), forbidden-period (2), outage (3) or a number "
         "-2147483648..2147483647"},
        {texts([](auto& v) { v.reason = "99999999999"; }), "--",
         "--reason '99999999999': out of range -2147483648..2147483647 (the field's width)"},
        {texts([](auto& v) { v.detectSource = "256"; }), "",
         "detect-source '256': out of range 0..255 (the field's width)"},
        {texts([](auto& v) { v.detectType = ""; }), "",
         "detect-type '': expected one of undefined (0), database (1), cloud (2), user-list (3) or a number 0..255"},
        {texts([](auto& v) { v.categories = {"7"}; }), "", "category '7': expected ID:REASON, for example 2:heuristic"},
        {texts([](auto& v) {
             v.categories = {"2:heuristic", "7:maybe"};
         }),
         "",
         "category reason 'maybe': expected one of none (0), database (1), heuristic (2), cloud (3) or a number "
         "0..4294967295"},
        {texts([](auto& v) { v.categories = {"x:1"}; }), "",
         "category id 'x': expected one of  or a number 0..4294967295"},
        {texts([](auto& v) { v.categories = {"\n\x01:1"}; }), "",
         "category id '%0A%01': expected one of  or a number 0..4294967295"},
        {texts([](auto& v) {
             v.reason = "x";
             v.verdictReason = "y";
         }),
         "",
         "reason 'x': expected one of day-limit (1), forbidden-period (2), outage (3) or a number "
         "-2147483648..2147483647"},
    };
    for (const Case& c : cases) {
        const blockpage::host::Result<pages::Verdict> verdict = pages::ParseVerdict(c.texts, c.prefix);
        if (c.message.empty()) {
            EXPECT_TRUE(verdict.Ok()) << verdict.Error();
        } else {
            ASSERT_FALSE(verdict.Ok()) << c.message;
            EXPECT_EQ(verdict.Error(), c.message);
        }
    }
}

TEST(VerdictValues, CategoriesAloneMakeACategoryVerdict) {
    pages::VerdictTexts texts;
    // A category's reason may be a name or a number, and both forms can stand in one list.
    texts.categories = {"2:heuristic", "7:3"};
    const auto verdict = pages::ParseVerdict(texts, "");
    ASSERT_TRUE(verdict.Ok());
    // No verdict reason was given in the texts; the 4 follows from the categories alone.
    EXPECT_EQ(verdict->verdictReason, 4u);
    ASSERT_EQ(verdict->categories.size(), 2u);
    EXPECT_EQ(verdict->categories[1].categoryId, 7u);
    EXPECT_EQ(verdict->categories[1].reason, 3u);
}

TEST(VerdictValues, Languages) {
    // The star takes the value out of the result, and the arrow then goes through that value to
    // the language. The folder name "de" and the number "2" lead to the same language.
    EXPECT_EQ((*pages::ParseLanguage("de"))->folder, "de");
    EXPECT_EQ((*pages::ParseLanguage("2"))->folder, "de");
    for (const char* bad : {"xx", "999999", "", "d e", "-1"}) {
        const auto language = pages::ParseLanguage(bad);
        ASSERT_FALSE(language.Ok()) << bad;
        // A search backwards from position 0 can match only at the start, so this checks the
        // prefix and leaves the rest of the message open.
        EXPECT_EQ(language.Error().rfind("unknown language '", 0), 0u) << language.Error();
    }
}

} // namespace
