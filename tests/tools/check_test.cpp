// blockpage check: clean on the bundled samples; names every kind of problem in a broken copy of them.
#include "tool_fixture.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace blockpage::test {
namespace {

TEST(Check, TheSamplesAreClean) {
    const ToolResult result = RunTool({"check"});
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(Lines(result.out),
              std::vector<std::string>{"check: clean: 6 templates, 5 languages (ar, en, de, ja, he)"});
    EXPECT_EQ(result.err, "");
}

TEST(Check, NamesEveryProblemOfABrokenCopy) {
    const TempFolder folder;
    fs::copy(SamplesPath(), folder.Path(), fs::copy_options::recursive);
    const fs::path templates = folder.Path() / "templates";
    const fs::path translations = folder.Path() / "translations";
    EditFile(templates / "anti_phishing.html", "%DETECTSOURCE%", "%DETECTSOURSE%");
    EditFile(templates / "anti_phishing.html", "<footer>", "<footer>%urltoreport% $BlockedByParentalControl");
    EditFile(templates / "anti_phishing.html", "<span>$PRODNAME2</span>", "<span>$PRODNAME2s</span>");
    EditFile(templates / "file_download_control.html", "$PRODNAME2", "");
    fs::remove(templates / "anti_malware.html");
    EditFile(translations / "de" / "anti_phishing.json", "\"DetectCloud\"", "\"DetectKloud\"");
    EditFile(translations / "he" / "web_site_control.json", "{Timestamp}", "{Time}");
    EditFile(translations / "ja" / "categories.json", "\"7\"", "\"70\"");
    fs::create_directory(translations / "klingon");

    const ToolResult result = RunTool({"check", "--templates", Utf8(templates), "--translations", Utf8(translations)});
    EXPECT_EQ(result.status, 1);
    const std::vector<std::string> expected = {
        "templates/anti_phishing.html: %DETECTSOURSE% is not a token of anti-phishing; it stays on every page as text "
        "(did you mean %DETECTSOURCE%?)",
        "templates/anti_phishing.html: %urltoreport% is not a token of anti-phishing; it stays on every page as text "
        "(did you mean %URLTOREPORT%?)",
        "templates/anti_phishing.html: $BlockedByParentalControl is not a key token of anti-phishing (only "
        "file-download-control, personal-info-control, internet-usage-control, web-site-control fill it); it stays "
        "on every page as text",
        "templates/anti_phishing.html: $PRODNAME2s is not a key token of anti-phishing: the module replaces its "
        "beginning $PRODNAME2 and leaves \"s\" behind the text",
        "templates/anti_phishing.html: lacks %DETECTSOURCE%, which anti-phishing fills",
        "templates/file_download_control.html: lacks $PRODNAME2, which file-download-control fills",
        "templates/anti_malware.html: missing; anti-malware has no template",
        "translations/klingon: not a language folder of the host (no language code maps to it)",
        "translations/de/anti_phishing.json: lacks DetectCloud, which anti-phishing asks for",
        "translations/ja/categories.json: lacks category 7, which other languages name",
        "translations/he/web_site_control.json: MessageGeneratedTimestamp does not show {Timestamp}",
    };
    const std::vector<std::string> lines = Lines(result.out);
    for (const std::string& line : expected) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\nin:\n" << result.out;
    }
    // The categories other languages lack in turn (70) are named too, and nothing else.
    EXPECT_EQ(lines.size(), expected.size() + 4 + 1) << result.out;
    EXPECT_EQ(lines.back(), "check: " + std::to_string(lines.size() - 1) + " problems");
}

} // namespace
} // namespace blockpage::test
