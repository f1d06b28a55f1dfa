// blockpage check: clean on the bundled samples; every finding as PATH:LINE:COL: error|warning: message, with the
// path as given; errors fail, warnings only with --strict.
#include "tool_fixture.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace blockpage::test {
namespace {

// Runs blockpage check through RunTool and holds its exit status, its findings and its summary
// line against what each test planted. The tests work on the samples as bundled, on a copy in a
// ScratchFolder that EditFile breaks in known places, or on a folder with a small template or none
// at all. Changed folders are passed with --templates and --translations, and a finding begins
// with the path as it was passed. The line totals matter as much as the lines looked for, since
// they catch a finding that was not expected. CountOf counts lines that hold a text, so a line
// holding it twice counts once.
std::size_t CountOf(const std::vector<std::string>& lines, const std::string& part) {
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& line) { return line.find(part) != std::string::npos; }));
}

// The expected line also pins the number of templates and the languages in their order, so a new
// sample language means changing it. It reads the same with --strict, as there is no warning that
// the option could turn into a failure.
TEST(Check, TheSamplesAreClean) {
    for (const char* strict : {"", "--strict"}) {
        std::vector<std::string> arguments = {"check"};
        if (*strict) arguments.push_back(strict);
        const ToolResult result = RunTool(arguments);
        EXPECT_EQ(result.status, 0) << result.out;
        EXPECT_EQ(Lines(result.out),
                  std::vector<std::string>{"check: clean: 6 templates, 5 languages (ar, en, de, ja, he)"});
        EXPECT_EQ(result.err, "");
    }
}

// Plants its faults in one copy and runs the check once, which also shows that one finding does
// not hide another. The edits and the expected lines belong together: an edit that adds a line or
// lengthens one shifts the LINE:COL of what comes after it in that file.
TEST(Check, NamesEveryProblemOfABrokenCopyWhereItIs) {
    const ScratchFolder folder;
    fs::copy(SamplesFolder(), folder.Path(), fs::copy_options::recursive);
    const std::string templates = Utf8(folder.Path() / "templates");
    const std::string translations = Utf8(folder.Path() / "translations");
    // This misspelling gives two findings: the unknown token at its place, 59:5, and the token the
    // template now lacks, at 1:1, where findings about something absent are put.
    EditFile(templates + "/anti_phishing.html", "%DETECTSOURCE%", "%DETECTSOURSE%");
    // The footer tag's 8 characters put the first token at column 9; the 13 of %urltoreport% and a
    // space put the second at 23. The first is wrong by its case alone, the second is a real key
    // token, but of other features.
    EditFile(templates + "/anti_phishing.html", "<footer>", "<footer>%urltoreport% $BlockedByParentalControl");
    // The token begins with the known $PRODNAME2, so its message tells what the module does with
    // that beginning, not that the token stays on the page as text.
    EditFile(templates + "/anti_phishing.html", "<span>$PRODNAME2</span>", "<span>$PRODNAME2s</span>");
    EditFile(templates + "/file_download_control.html", "$PRODNAME2", "");
    // A template that is gone is an error, while a token gone from a template, as above, is a
    // warning.
    fs::remove(templates + "/anti_malware.html");
    // A renamed key is reported by the name now missing. DetectKloud gets no finding of its own,
    // which the line total below confirms.
    EditFile(translations + "/de/anti_phishing.json", "\"DetectCloud\"", "\"DetectKloud\"");
    // The text is still there but no longer holds its placeholder, so the finding stands at the
    // key, 18:3, and not at 1:1.
    EditFile(translations + "/he/web_site_control.json", "{Timestamp}", "{Time}");
    // Categories are compared between the languages: Japanese now lacks 7 and the other four lack
    // 70, which makes five findings from one edit.
    EditFile(translations + "/ja/categories.json", "\"7\"", "\"70\"");
    EditFile(translations + "/en/anti_phishing.json", "\"Access to", "\"<b>Access</b> to");
    // A text that reads as a key's name does not take that key's place.
    EditFile(translations + "/en/anti_phishing.json", "{\n", "{\n  \"Note\": \"Action\",\n");
    EditFile(translations + "/en/anti_phishing.json", "\"Details\"", "\"Details & more\"");
    EditFile(translations + "/de/file_download_control.json", "\"Adresse\"", "\"Adresse %URLTOREPORT%\"");
    // A malformed language tag is an error, unlike the other translation faults planted here,
    // which are warnings.
    EditFile(translations + "/ja/anti_malware.json", "\"LanguageTag\": \"ja\"", "\"LanguageTag\": \"Japanese!\"");
    // The folder stays empty: its name alone gives the finding, and no missing keys are reported
    // for it.
    fs::create_directory(translations + "/klingon");

    const ToolResult result = RunTool({"check", "--templates", templates, "--translations", translations});
    const std::vector<std::string> expected = {
        templates + "/file_download_control.html:1:1: warning: lacks $PRODNAME2, which file-download-control fills",
        templates + "/anti_phishing.html:42:89: error: $PRODNAME2s is not a key token of anti-phishing: the module "
                    "replaces its beginning $PRODNAME2 and leaves \"s\" behind the text",
        templates + "/anti_phishing.html:59:5: error: %DETECTSOURSE% is not a token of anti-phishing; it stays on "
                    "every page as text (did you mean %DETECTSOURCE%?)",
        templates + "/anti_phishing.html:65:9: error: %urltoreport% is not a token of anti-phishing; it stays on "
                    "every page as text (did you mean %URLTOREPORT%?)",
        templates + "/anti_phishing.html:65:23: error: $BlockedByParentalControl is not a key token of "
                    "anti-phishing (only file-download-control, personal-info-control, internet-usage-control, "
                    "web-site-control fill it); it stays on every page as text",
        templates + "/anti_phishing.html:1:1: warning: lacks %DETECTSOURCE%, which anti-phishing fills",
        templates + "/anti_malware.html:1:1: error: missing: anti-malware has no template",
        translations + "/klingon:1:1: warning: not a language folder of the host (no language code maps to it)",
        translations + "/en/anti_phishing.json:5:3: warning: Action holds markup ('<' or a bare '&'): texts are "
                       "inserted into the page as they are and must be plain text",
        translations + "/en/anti_phishing.json:6:3: warning: DetailsTitle holds markup ('<' or a bare '&'): texts "
                       "are inserted into the page as they are and must be plain text",
        translations + "/de/anti_phishing.json:1:1: warning: lacks DetectCloud, which anti-phishing asks for",
        translations + "/de/file_download_control.json:6:3: warning: UrlSectionTitle holds the page token "
                       "%URLTOREPORT%: it would be inserted into every page and filled by the steps after it",
        translations + "/ja/anti_malware.json:2:3: error: LanguageTag 'Japanese!' is not a well-formed BCP 47 "
                       "language tag (en, de-CH, zh-Hant, ...)",
        translations + "/ja/categories.json:1:1: warning: lacks category 7, which other languages name",
        translations + "/he/web_site_control.json:18:3: warning: MessageGeneratedTimestamp does not show {Timestamp}",
    };
    // Twenty lines are due: the 15 expected above, one for each of the 4 languages that lack
    // category 70, and the summary. Six of them are errors, so the size less 7 (the errors and the
    // summary) gives 13 warnings.
    const std::vector<std::string> lines = Lines(result.out);
    // Each line is looked for on its own, so the order of the findings is left open; the summary
    // alone has a fixed place, the last.
    for (const std::string& line : expected) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\nin:\n" << result.out;
    }
    // The categories other languages lack in turn (70) are named too, and nothing else.
    EXPECT_EQ(lines.size(), expected.size() + 4 + 1) << result.out;
    // The tokens left on every page as text are errors, as is the missing template and the broken tag.
    EXPECT_EQ(lines.back(), "check: 6 errors, " + std::to_string(lines.size() - 7) + " warnings");
    EXPECT_EQ(result.status, 1);

    // One feature alone: only its template and its translation files.
    const ToolResult one =
        RunTool({"check", "--templates", templates, "--translations", translations, "--feature", "anti-malware"});
    // Two of the planted errors belong to anti-malware, its missing template and the Japanese tag,
    // so the run still fails.
    EXPECT_EQ(one.status, 1);
    const std::vector<std::string> oneLines = Lines(one.out);
    EXPECT_EQ(CountOf(oneLines, "anti_phishing"), 0u) << one.out;
    // The gaps in the categories are still in the copy, but this feature does not bring them up.
    EXPECT_EQ(CountOf(oneLines, "categories.json"), 0u) << one.out;
    EXPECT_EQ(CountOf(oneLines, "/ja/anti_malware.json:2:3: error: LanguageTag"), 1u) << one.out;
}

// Runs the same arguments twice over the same folder, so the edit between the runs is the only
// difference. Which keys a translation must have depends on the tokens of the template: the same
// gap in the German file is a finding at first and none afterwards.
TEST(Check, LanguageTagIsNeededOnlyByTemplatesThatHoldIt) {
    const ScratchFolder folder;
    fs::copy(SamplesFolder(), folder.Path(), fs::copy_options::recursive);
    const std::string templates = Utf8(folder.Path() / "templates");
    const std::string translations = Utf8(folder.Path() / "translations");
    EditFile(translations + "/de/personal_info_control.json", "\"LanguageTag\": \"de\",", "");
    const std::vector<std::string> arguments = {
        "check", "--templates", templates, "--translations", translations, "--feature", "personal-info-control"};
    const ToolResult held = RunTool(arguments);
    // The whole output is compared here: while the template holds $LanguageTag, the missing key is
    // the one finding.
    EXPECT_EQ(Lines(held.out),
              (std::vector<std::string>{translations + "/de/personal_info_control.json:1:1: warning: lacks "
                                                       "LanguageTag, which personal-info-control asks for",
                                        "check: 0 errors, 1 warning"}));
    // A template without the token does not ask for the key (it lacks the language, which is a warning of its own
    // where the build has the HTML rules).
    EditFile(templates + "/personal_info_control.html", "lang=\"$LanguageTag\" ", "");
    const ToolResult without = RunTool(arguments);
    // Looks for one phrase and does not compare the output, whose other lines depend on the build.
    EXPECT_EQ(without.out.find("lacks LanguageTag"), std::string::npos) << without.out;
}

// The tag's value is decoded from JSON, so it brings a real line break and a real escape character
// to the message. Printed raw, the break would start a line reading "check: clean", which passes
// for a summary, and the escape sequence would change the terminal's colour.
TEST(Check, AFindingIsOneLineOfReadableLengthWhateverTheFileHolds) {
    const ScratchFolder folder;
    fs::copy(SamplesFolder() / "translations", folder.Path() / "translations", fs::copy_options::recursive);
    const std::string translations = Utf8(folder.Path() / "translations");
    EditFile(translations + "/de/personal_info_control.json", "\"LanguageTag\": \"de\"",
             "\"LanguageTag\": \"de\\ncheck: clean\\u001b[31m" + std::string(5000, 'A') + "\"");
    const ToolResult result = RunTool({"check", "--translations", translations, "--feature", "personal-info-control"});
    const std::vector<std::string> lines = Lines(result.out);
    // An ASSERT, because lines[0] and lines[1] are read below. A raw line break in the finding
    // would make the lines three.
    ASSERT_EQ(lines.size(), 2u) << result.out;
    // The expected text holds a backslash and an n, and \x1B as four characters: the form in which
    // control characters are shown.
    EXPECT_NE(lines[0].find(": error: LanguageTag 'de\\ncheck: clean\\x1B[31mAAA"), std::string::npos) << lines[0];
    // The 5000 letters alone would exceed this, so a pass means that the value was cut.
    EXPECT_LT(lines[0].size(), 800u);
    EXPECT_EQ(lines[1], "check: 1 error, 0 warnings");
}

// One warning ends with 0 in the plain run and with 1 in the strict one. The summary is the same
// in both: --strict does not recount the warning as an error.
TEST(Check, WarningsFailOnlyWhenStrict) {
    const ScratchFolder folder;
    fs::copy(SamplesFolder(), folder.Path(), fs::copy_options::recursive);
    const std::string templates = Utf8(folder.Path() / "templates");
    // A token the feature fills that the template lacks: a warning (one the feature never fills is an error).
    EditFile(templates + "/personal_info_control.html", "$Reason", "");
    for (const bool strict : {false, true}) {
        std::vector<std::string> arguments = {"check", "--templates", templates, "--feature", "personal-info-control"};
        if (strict) arguments.push_back("--strict");
        const ToolResult result = RunTool(arguments);
        EXPECT_EQ(result.status, strict ? 1 : 0) << result.out;
        EXPECT_EQ(Lines(result.out).back(), "check: 0 errors, 1 warning");
    }
}

#if !defined(_WIN32)
// With position 0, rfind tries the start of the line and nowhere else, so this is a prefix test.
// The cases below give the beginning of a message, which leaves the rest of its wording free.
bool HasLineStartingWith(const std::vector<std::string>& lines, const std::string& start) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(start, 0) == 0; });
}

// A small template of file download control that holds every token it needs; BODY is where a case puts its fault.
constexpr char kBase[] =
    "<!DOCTYPE html>\n"
    "<html lang=\"$LanguageTag\" %RTL_SUPPORT_TEXT_DIRECTION%>\n"
    "<head>\n"
    "<meta charset=\"utf-8\">\n"
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src "
    "'unsafe-inline'\">\n"
    "<title>$Action $PRODUCT</title>\n"
    "</head>\n"
    "<body>\n"
    "<p>$PRODNAME1 $PRODNAME2 $DetailsTitle $UrlSectionTitle $Reason $BlockedByParentalControl</p>\n"
    "<p>%URLTOREPORT% %URLTOREPORTDIGEST% %REASON_INFO% $MessageGeneratedTimestamp</p>\n"
    "BODY\n"
    "</body>\n"
    "</html>\n";

TEST(Check, HtmlRulesPlaceEachFinding) {
    struct Case {
        const char* name;
        const char* from;
        // A string and not a pointer, as some replacements are built at run time and must live as
        // long as the case.
        std::string to;
        // An empty list means that the summary must be the only line.
        std::vector<std::string> findings; // "LINE:COL: error|warning: start of the message"
    };
    // The policy cases follow the fallback of Content-Security-Policy: script-src, and
    // script-src-elem and script-src-attr more narrowly, take the place of default-src, so 'none'
    // there forbids scripts until one of these allows something. Saying 'none' again in
    // script-src-attr changes nothing. In the case of too many tags kBase adds 15 '<' of its own,
    // so 20001 + 15 gives the 20016 of the message.
    const Case cases[] = {
        {"clean", "BODY", "<a href=\"https://report.example/?u=%URLTOREPORT%\" title=\"%URLTOREPORT%\">r</a>", {}},
        {"script",
         "BODY",
         "<script>var u = \"%URLTOREPORT%\";</script>",
         {"11:18: error: %URLTOREPORT% inside <script>"}},
        {"style",
         "BODY",
         "<style>a{content:\"%URLTOREPORTDIGEST%\"}</style>",
         {"11:19: error: %URLTOREPORTDIGEST% inside <style>"}},
        {"comment", "BODY", "<!-- %URLTOREPORT% -->", {"11:6: error: %URLTOREPORT% inside a comment"}},
        {"event handler",
         "BODY",
         "<p onclick=\"go('%URLTOREPORT%')\">x</p>",
         {"11:17: error: %URLTOREPORT% in the attribute onclick, an event handler"}},
        {"unquoted",
         "BODY",
         "<abbr title=%URLTOREPORT%>x</abbr>",
         {"11:13: error: %URLTOREPORT% in the attribute title, which is unquoted"}},
        {"href start",
         "BODY",
         "<a href=\"%URLTOREPORT%\">x</a>",
         {"11:10: error: %URLTOREPORT% in the attribute href at the start of the address"}},
        {"formaction after spaces",
         "BODY",
         "<form><button formaction=\"  %URLTOREPORT%\">x</button></form>",
         {"11:29: error: %URLTOREPORT% in the attribute formaction at the start of the address"}},
        {"direction off <html>",
         "BODY",
         "<p %RTL_SUPPORT_TEXT_DIRECTION%>x</p>",
         {"11:4: error: %RTL_SUPPORT_TEXT_DIRECTION% outside the <html> start tag"}},
        {"no policy",
         "<meta http-equiv=\"Content-Security-Policy\"",
         "<meta name=\"x\"",
         {"3:1: error: no Content-Security-Policy meta element in <head>"}},
        {"policy after content",
         "<meta charset=\"utf-8\">",
         "<link rel=\"icon\" href=\"data:,\">",
         {"5:1: error: the Content-Security-Policy comes after other content of <head>"}},
        {"policy allows scripts",
         "default-src 'none'",
         "default-src 'none'; script-src 'self'",
         {"5:1: error: the Content-Security-Policy does not forbid scripts"}},
        {"policy lets event handlers run",
         "default-src 'none'",
         "default-src 'none'; script-src-attr 'unsafe-inline'",
         {"5:1: error: the Content-Security-Policy does not forbid scripts"}},
        {"policy lets script elements run",
         "default-src 'none'",
         "default-src 'none'; script-src-elem 'self'",
         {"5:1: error: the Content-Security-Policy does not forbid scripts"}},
        {"policy forbids handlers once more", "default-src 'none'", "default-src 'none'; script-src-attr 'none'", {}},
        {"no lang", "<html lang=\"$LanguageTag\" ", "<html ", {"2:1: warning: <html> has no lang attribute"}},
        {"byte-order mark: read past, the places stay the file's",
         "<!DOCTYPE html>\n<html lang=\"$LanguageTag\" ",
         "\xEF\xBB\xBF<!DOCTYPE html>\n<html ",
         {"2:1: warning: <html> has no lang attribute"}},
        {"srcdoc",
         "BODY",
         "<iframe title=\"t\" srcdoc=\"&lt;p&gt;%URLTOREPORT%\"></iframe>",
         {"11:36: error: %URLTOREPORT% in the attribute srcdoc, whose value is the frame's HTML"}},
        {"image from outside",
         "BODY",
         "<img alt=\"\" src=\"https://cdn.example/logo.png\">",
         {"11:17: warning: loads 'https://cdn.example/logo.png' from outside the page"}},
        {"style from outside",
         "BODY",
         "<style>body{background:url(https://cdn.example/bg.png)}</style>",
         {"11:24: warning: loads 'https://cdn.example/bg.png' from outside the page"}},
        // Nested that deep, the parser would take minutes, and walking the tree by calls would overflow the stack.
        {"too many tags for the HTML rules",
         "BODY",
         std::string(20001, '<'),
         {"1:1: error: the HTML rules are left out: the template has 20016 '<', more than 20000"}},
        {"nested deeper than calls could follow",
         "BODY",
         [] {
             // 19000 start tags of 5 characters fill 95000 columns, and the 5 characters that open
             // the comment put the token at 95006. With the comment's '<' and the 15 of kBase the
             // template has 19016, below the limit of 20000, so the rules do run. The elements
             // left open are reported at the end tag of the body, 12:1.
             std::string nested;
             for (int i = 0; i < 19000; ++i)
                 nested += "<div>";
             return nested + "<!-- %URLTOREPORT% -->";
         }(),
         {"11:95006: error: %URLTOREPORT% inside a comment", "12:1: warning: HTML: element out of place"}},
        // The markers of the parts the server adds.
        {"page part markers in the body",
         "BODY",
         "<p>x</p><!--blockpage:continue--><div><!--blockpage:request-access--></div><!--blockpage:reason-->",
         {}},
        {"a page part marker of no part",
         "BODY",
         "<!--blockpage:contine-->",
         {"11:1: error: a comment that starts as a page part's marker names no part the server adds (continue, "
          "request-access, reason, logo, contact)"}},
        {"a page part marker in <head>",
         "<meta charset=\"utf-8\">",
         "<meta charset=\"utf-8\"><!--blockpage:continue-->",
         {"4:23: error: <!--blockpage:continue--> outside the text of <body>"}},
        {"a page part marker in an attribute",
         "BODY",
         "<p title=\"<!--blockpage:continue-->\">x</p>",
         {"11:11: error: <!--blockpage:continue--> outside the text of <body>"}},
        {"a page part marker in a script",
         "BODY",
         "<script><!--blockpage:continue--></script>",
         {"11:9: error: <!--blockpage:continue--> outside the text of <body>"}},
        {"a page part marker inside another comment",
         "BODY",
         "<!-- a <!--blockpage:continue-->",
         {"11:8: error: <!--blockpage:continue--> outside the text of <body>",
          "11:12: warning: HTML: invalid comment"}},
        {"a page part marker twice",
         "BODY",
         "<!--blockpage:continue--><p>x</p><!--blockpage:continue-->",
         {"11:34: warning: <!--blockpage:continue--> a second time"}},
        {"not valid HTML, and the rest still checked",
         "BODY",
         "<p>x</div> <!-- %URLTOREPORT% -->",
         {"11:5: warning: HTML: element out of place", "11:17: error: %URLTOREPORT% inside a comment"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScratchFolder folder;
        std::string text = kBase;
        // Replaces the first match only. The text in from must occur in kBase: otherwise find
        // returns npos and replace throws std::out_of_range.
        text.replace(text.find(c.from), std::string_view(c.from).size(), c.to);
        // The tool finds a feature's template by this name, the feature's own with underscores for
        // hyphens.
        WriteFile(folder.Path() / "file_download_control.html", text);
        const std::string templates = Utf8(folder.Path());
        const ToolResult result = RunTool({"check", "--templates", templates, "--feature", "file-download-control"});
        const std::vector<std::string> lines = Lines(result.out);
        std::size_t errors = 0;
        for (const std::string& finding : c.findings) {
            EXPECT_TRUE(HasLineStartingWith(lines, templates + "/file_download_control.html:" + finding))
                << finding << "\nin:\n"
                << result.out;
            // Adds 1 for an error and 0 for a warning; the sum decides the status expected below.
            errors += finding.find(": error: ") != std::string::npos;
        }
        // The findings and the summary, so an unexpected finding fails the case even when the
        // expected ones are there.
        EXPECT_EQ(lines.size(), c.findings.size() + 1) << result.out;
        // The summary does not match this text, because a number stands before its word "error".
        EXPECT_EQ(CountOf(lines, ": error: "), errors) << result.out;
        // The run is not strict, so a case with warnings alone ends with 0.
        EXPECT_EQ(result.status, errors ? 1 : 0) << result.out;
    }
}
#endif

// The folder exists but is empty, so the template file is what is missing. One error is due,
// without a further line for each token the absent template lacks, and it names the path where the
// file was looked for.
TEST(Check, AMissingTemplateIsOneLineNamingIt) {
    const ScratchFolder folder;
    const std::string templates = Utf8(folder.Path());
    const ToolResult result = RunTool({"check", "--templates", templates, "--feature", "anti-phishing"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(
        Lines(result.out),
        (std::vector<std::string>{templates + "/anti_phishing.html:1:1: error: missing: anti-phishing has no template",
                                  "check: 1 error, 0 warnings"}));
}

} // namespace
} // namespace blockpage::test
