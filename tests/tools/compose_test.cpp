// blockpage compose: every feature's page from the bundled samples, with the verdict options choosing texts.
#include "tool_fixture.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace blockpage::test {
namespace {

// Composes pages by running blockpage compose on the samples, on an edited copy or on a template
// of the test's own, and looks in the page for what the options should have put there. RunTool
// hands back the exit status, the page from standard output and the messages from standard error.
// Expected texts come from SampleText and SampleCategory by language, file and key, so their
// wording is not repeated here. The markup and colours around them are written out, which ties
// these tests to the sample templates.
struct FeatureCase {
    const char* feature;
    // The feature's name with underscores for hyphens, as in the names of its template and
    // translation files.
    const char* localizationName;
};

constexpr FeatureCase kFeatures[] = {
    {"file-download-control", "file_download_control"},
    {"anti-phishing", "anti_phishing"},
    {"personal-info-control", "personal_info_control"},
    {"internet-usage-control", "internet_usage_control"},
    {"anti-malware", "anti_malware"},
    {"web-site-control", "web_site_control"},
};

// Takes the arguments by value and puts the command into its own copy, so a caller can still print
// or reuse its list.
ToolResult Compose(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "compose");
    return RunTool(arguments);
}

// Gives no options, so the defaults are what is tested: English, left to right, and for each
// feature enough verdict data to leave no token unfilled.
TEST(Compose, EveryFeatureFillsEveryTokenWithNothingButTheFeature) {
    for (const FeatureCase& feature : kFeatures) {
        SCOPED_TRACE(feature.feature);
        const ToolResult result = Compose({feature.feature});
        // ASSERT returns from the test, so after a failed run the remaining features are not
        // tried.
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        // Found at position 0 or not at all: nothing may come before the doctype, and the language
        // and direction must both be filled in.
        EXPECT_EQ(result.out.rfind("<!DOCTYPE html>\n<html lang=\"en\" dir=\"ltr\">", 0), 0u);
        EXPECT_EQ(LeftoverTokens(result.out), std::vector<std::string>{});
        EXPECT_NE(result.out.find(SampleText("en", feature.localizationName, "Action")), std::string::npos);
        EXPECT_NE(result.out.find(SampleText("en", feature.localizationName, "ProductName_Home_Full")),
                  std::string::npos);
    }
}

// A language can be given by its tag or by a number: ar and 0 give the same page, as do he and 9.
// German and Japanese cover the other direction, so a page that ran right to left for any language
// would fail.
TEST(Compose, ArabicAndHebrewPagesReadRightToLeft) {
    struct Case {
        const char* lang;
        // The language's folder in the samples, which is also the value of the page's lang
        // attribute.
        const char* folder;
        const char* direction;
    };
    for (const Case& c : {Case{"ar", "ar", "rtl"}, Case{"0", "ar", "rtl"}, Case{"he", "he", "rtl"},
                          Case{"9", "he", "rtl"}, Case{"de", "de", "ltr"}, Case{"6", "ja", "ltr"}}) {
        SCOPED_TRACE(c.lang);
        const ToolResult result = Compose({"web-site-control", "--lang", c.lang});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.out.find(std::string("<html lang=\"") + c.folder + "\" dir=\"" + c.direction + "\">"),
                  std::string::npos);
        EXPECT_NE(result.out.find(SampleText(c.folder, "web_site_control", "Action")), std::string::npos);
        // No verdict reason was given, so the black list is the default.
        EXPECT_NE(result.out.find(SampleText(c.folder, "web_site_control", "WSCVerdictReasonBlackList")),
                  std::string::npos);
    }
}

// A value may be a word, a number or a word in another case, as forbidden-period, 3 and CLOUD
// show; a case without options tests the default. The colours follow the verdict: #BF0A0A with
// #E33630 for a database or cloud detection and for the black list, #DC9C00 with #FFC02D for a
// heuristic detection and for the other three verdict reasons.
TEST(Compose, VerdictOptionsChooseTheTextAndColours) {
    struct Case {
        const char* feature;
        std::vector<std::string> options;
        const char* localizationName;
        const char* key;
        const char* colours; // title and panel colours, when the feature has them
    };
    const std::vector<Case> cases = {
        {"internet-usage-control", {}, "internet_usage_control", "IUCDayLimitExhausted", nullptr},
        {"internet-usage-control",
         {"--reason", "forbidden-period"},
         "internet_usage_control",
         "IUCForbiddenDayPeriod",
         nullptr},
        {"internet-usage-control", {"--reason", "3"}, "internet_usage_control", "IUCOutagePeriod", nullptr},
        {"anti-phishing", {}, "anti_phishing", "DetectDatabase", "--title:#BF0A0A;--panel:#E33630"},
        {"anti-phishing",
         {"--detect-source", "heuristic"},
         "anti_phishing",
         "DetectHeuristic",
         "--title:#DC9C00;--panel:#FFC02D"},
        {"anti-phishing",
         {"--detect-source", "CLOUD"},
         "anti_phishing",
         "DetectCloud",
         "--title:#BF0A0A;--panel:#E33630"},
        // The module asks for the empty key for a source it does not know; the samples answer it.
        {"anti-phishing", {"--detect-source", "0"}, "anti_phishing", "", "--title:#BF0A0A;--panel:#E33630"},
        {"anti-malware", {"--detect-type", "undefined"}, "anti_malware", "SourceUndefined", nullptr},
        {"anti-malware", {}, "anti_malware", "SourceDatabase", nullptr},
        {"anti-malware", {"--detect-type", "2"}, "anti_malware", "SourceCloud", nullptr},
        {"anti-malware", {"--detect-type", "user-list"}, "anti_malware", "SourceUserList", nullptr},
        {"web-site-control",
         {"--verdict-reason", "none"},
         "web_site_control",
         "WSCVerdictReasonNoReason",
         "--title:#DC9C00;--panel:#FFC02D"},
        {"web-site-control",
         {"--verdict-reason", "white-list"},
         "web_site_control",
         "WSCVerdictReasonWhiteList",
         "--title:#DC9C00;--panel:#FFC02D"},
        {"web-site-control",
         {"--verdict-reason", "exclusive-white-list"},
         "web_site_control",
         "WSCVerdictReasonExclusiveWhiteList",
         "--title:#DC9C00;--panel:#FFC02D"},
        {"web-site-control", {}, "web_site_control", "WSCVerdictReasonBlackList", "--title:#BF0A0A;--panel:#E33630"},
        {"file-download-control", {}, "file_download_control", "FDKReason", nullptr},
        {"personal-info-control", {}, "personal_info_control", "PICReason", nullptr},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {c.feature};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        // The cases have no names, so a failure is told by its arguments.
        SCOPED_TRACE(testing::PrintToString(arguments));
        const ToolResult result = Compose(arguments);
        ASSERT_EQ(result.status, 0) << result.err;
        // With the tags in the search the text must fill the element; the same word elsewhere on
        // the page, or inside a longer text, does not count.
        EXPECT_NE(result.out.find("<dd>" + SampleText("en", c.localizationName, c.key) + "</dd>"), std::string::npos);
        if (c.colours) {
            EXPECT_NE(result.out.find(c.colours), std::string::npos);
        }
    }
}

// A category is given as its number and its source, and the source may be a number too: 7:3 shows
// the cloud text. The page lists the categories as they were given, 6, 7 and then 2, not sorted by
// number.
TEST(Compose, CategoriesAreNamedInTheirOrderAndChooseTheColours) {
    const std::string reason =
        SampleCategory("de", 6) + " (" + SampleText("de", "web_site_control", "WSCCategoryReasonHeuristic") + "), " +
        SampleCategory("de", 7) + " (" + SampleText("de", "web_site_control", "WSCCategoryReasonCloud") + ")";
    const ToolResult amber =
        Compose({"web-site-control", "--lang", "de", "--category", "6:heuristic", "--category", "7:3"});
    ASSERT_EQ(amber.status, 0) << amber.err;
    EXPECT_NE(amber.out.find("<dd>" + reason + "</dd>"), std::string::npos);
    EXPECT_NE(amber.out.find("--title:#DC9C00;--panel:#FFC02D"), std::string::npos);

    // Adding 2:database to the same two categories turns the amber page red, so the first category
    // does not settle the colours by itself.
    const ToolResult red = Compose({"web-site-control", "--lang", "de", "--category", "6:heuristic", "--category",
                                    "7:3", "--category", "2:database"});
    ASSERT_EQ(red.status, 0) << red.err;
    // Ends at the third name, without a closing tag, and so leaves open what follows that name.
    EXPECT_NE(red.out.find(reason + ", " + SampleCategory("de", 2)), std::string::npos);
    EXPECT_NE(red.out.find("--title:#BF0A0A;--panel:#E33630"), std::string::npos);
}

// The address holds a token's name. Its percent signs must come out as references, or a step that
// fills %REASON_INFO% after the address could write the reason into it.
TEST(Compose, VerdictTextsAreEscapedAndTheAddressIsolated) {
    // Markup, quotes, an apostrophe, a right-to-left override and a token inside the address.
    const std::string url = "http://x.example/<b>\"it's\"</b>?a=1&t=%REASON_INFO%&\u202Egpj.exe";
    // The override U+202E is E2 80 AE in UTF-8. It is percent-encoded to %E2%80%AE first, and then
    // each percent sign becomes a numeric reference; the other way round would leave bare percent
    // signs on the page.
    const std::string escaped = "http://x.example/&lt;b&gt;&quot;it&#39;s&quot;&lt;/"
                                "b&gt;?a=1&amp;t=&#37;REASON_INFO&#37;&amp;&#37;E2&#37;80&#37;AEgpj.exe";
    // The Hebrew page runs right to left, yet both addresses must keep their own left-to-right
    // direction.
    const ToolResult result = Compose(
        {"anti-malware", "--lang", "he", "--url", url, "--false-positive-url", "https://report.example/?u=1&v=\"2\""});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("<bdi dir=\"ltr\" class=\"url\">" + escaped + "</bdi>"), std::string::npos);
    // A bdi tag does not match, as a d follows its b, so a match would mean that the address's
    // markup reached the page.
    EXPECT_EQ(result.out.find("<b>"), std::string::npos);
    EXPECT_NE(result.out.find("<bdi dir=\"ltr\" class=\"url\">https://report.example/?u=1&amp;v=&quot;2&quot;</bdi>"),
              std::string::npos);
}

// The plain and the strict run report the same three problems: as warnings with status 0, or as
// errors with status 1.
TEST(Compose, WarnsWhenThePageIsNotWholeAndStrictFails) {
    const ScratchFolder folder;
    fs::copy(SamplesFolder(), folder.Path(), fs::copy_options::recursive);
    const fs::path translations = folder.Path() / "translations";
    EditFile(translations / "de" / "web_site_control.json", "\"UrlSectionTitle\"", "\"UrlSectionTitel\"");
    // The template written below has no place for this text, and the missing key is reported all
    // the same.
    EditFile(translations / "de" / "web_site_control.json", "\"FalsePositiveWarn\"", "\"FalsePositiveWarnung\"");
    const fs::path mine = folder.Path() / "mine.html";
    // One key token whose text is now missing, one misspelt token and one good token, which must
    // bring no warning.
    WriteFile(mine, "<p>$UrlSectionTitle %URLTOREPORTDIGST% %URLTOREPORT%</p>");
    const std::vector<std::string> common = {"web-site-control", "--lang",     "de",      "--translations",
                                             Utf8(translations), "--template", Utf8(mine)};
    const std::vector<std::string> expected = {
        "web-site-control (de): $UrlSectionTitle left on the page: the translation lacks UrlSectionTitle",
        "web-site-control (de): %URLTOREPORTDIGST% left on the page: %URLTOREPORTDIGST% is not a token of "
        "web-site-control; it stays on every page as text (did you mean %URLTOREPORTDIGEST%?)",
        "web-site-control (de): the translation lacks FalsePositiveWarn",
    };
    for (const bool strict : {false, true}) {
        SCOPED_TRACE(strict ? "strict" : "plain");
        std::vector<std::string> arguments = common;
        if (strict) arguments.push_back("--strict");
        const ToolResult result = Compose(arguments);
        EXPECT_EQ(result.status, strict ? 1 : 0);
        std::vector<std::string> lines;
        for (const std::string& line : expected)
            lines.push_back((strict ? "error: " : "warning: ") + line);
        // Compares all of standard error, so the order counts: what is left on the page comes
        // first, in page order, then the key that the page does not show.
        EXPECT_EQ(Lines(result.err), lines);
        // A strict run writes no page.
        EXPECT_EQ(result.out.empty(), strict) << result.out;
    }
    // A whole page gives no warning.
    const ToolResult whole = Compose({"web-site-control", "--lang", "de", "--strict"});
    EXPECT_EQ(whole.status, 0);
    EXPECT_EQ(whole.err, "");
}

TEST(Compose, OutWritesThePageToAFileAndNothingToStandardOutput) {
    const ScratchFolder folder;
    const ToolResult result = Compose({"personal-info-control", "--lang", "ja", "--out", folder.Arg("page.html")});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    const std::string page = ReadFile(folder.Path() / "page.html");
    EXPECT_NE(page.find(SampleText("ja", "personal_info_control", "PICReason")), std::string::npos);
    // The end tag and its line feed are 8 bytes. ReadFile reads in binary, so a page cut short or
    // a line end written as CR LF would both show here.
    EXPECT_EQ(page.substr(page.size() - 8), "</html>\n");
    // Nothing but the page is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.Path()), fs::directory_iterator()), 1);
}

// The given file takes the place of the whole sample template, so the page is this one line with
// its three tokens filled.
TEST(Compose, ATemplateFileStandsInForTheFeaturesTemplate) {
    const ScratchFolder folder;
    WriteFile(folder.Path() / "mine.html", "<p %RTL_SUPPORT_TEXT_DIRECTION%>$Action: %URLTOREPORT%</p>");
    const ToolResult result = Compose({"file-download-control", "--lang", "ar", "--url", "http://a.example/x.zip",
                                       "--template", folder.Arg("mine.html")});
    ASSERT_EQ(result.status, 0) << result.err;
    // Equality, not a search: nothing may be added, not even a line break at the end. The address
    // has no character that needs escaping and so appears as given.
    EXPECT_EQ(result.out,
              "<p dir=\"rtl\">" + SampleText("ar", "file_download_control", "Action") + ": http://a.example/x.zip</p>");
}

} // namespace
} // namespace blockpage::test
