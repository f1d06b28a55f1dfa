// blockpage gallery: every feature in every sample language, each page linked from index.html.
#include "tool_fixture.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace blockpage::test {
namespace {

// The targets of href="..." in a page.
std::vector<std::string> Links(const std::string& html) {
    // Keeps the order of the page and any repeats, so the size counts links and not distinct
    // pages.
    std::vector<std::string> links;
    for (std::size_t at = html.find("href=\""); at != std::string::npos; at = html.find("href=\"", at)) {
        // 6 is the length of href=" and moves to the first character of the target. With
        // href="a-en.html" at 10, the target starts at 16, the closing quote is at 25, and 9
        // characters are taken. The next search goes on from there.
        at += 6;
        links.push_back(html.substr(at, html.find('"', at) - at));
    }
    return links;
}

TEST(Gallery, ComposesEveryFeatureInEveryLanguageAndLinksEachPage) {
    const ScratchFolder folder;
    const ToolResult result = RunTool({"gallery", "--out", folder.Arg("gallery")});
    // An ASSERT, since the rest reads the files this run should have written.
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const std::vector<std::string> lines = Lines(result.out);
    ASSERT_EQ(lines.size(), 1u) << result.out;
    EXPECT_EQ(lines[0].rfind("gallery: ", 0), 0u);
    EXPECT_NE(lines[0].find("index.html"), std::string::npos);

    const fs::path gallery = folder.Path() / "gallery";
    const std::vector<std::string> links = Links(ReadFile(gallery / "index.html"));
    std::set<std::string> features;
    std::set<std::string> languages;
    for (const std::string& link : links) {
        SCOPED_TRACE(link);
        const std::string page = ReadFile(gallery / link);
        ASSERT_FALSE(page.empty());
        EXPECT_EQ(LeftoverTokens(page), std::vector<std::string>{});
        // Feature names hold hyphens themselves, so the language is the two letters after the last
        // one: "web-site-control-ja.html" would give "ja".
        const std::string language = link.substr(link.rfind('-') + 1, 2);
        const bool rightToLeft = language == "ar" || language == "he";
        EXPECT_NE(page.find("<html lang=\"" + language + (rightToLeft ? "\" dir=\"rtl\">" : "\" dir=\"ltr\">")),
                  std::string::npos);
        languages.insert(language);
        for (const char* feature : {"file-download-control", "anti-phishing", "personal-info-control",
                                    "internet-usage-control", "anti-malware", "web-site-control"}) {
            // Only the start is compared, because a feature can have several pages in one
            // language.
            if (link.rfind(feature, 0) == 0) features.insert(feature);
        }
    }
    EXPECT_EQ(features.size(), 6u);
    // Comparing whole sets fails for a language too many as well as for one missing.
    EXPECT_EQ(languages, (std::set<std::string>{"ar", "de", "en", "he", "ja"}));
    // Every file of the gallery is a linked page, besides the index.
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(gallery))
        files += entry.is_regular_file();
    // The 1 is index.html. A page linked twice or a file without a link breaks the equality.
    EXPECT_EQ(files, links.size() + 1);
}

TEST(Gallery, WarnsOfEveryPageThatIsNotWhole) {
    const ScratchFolder folder;
    // Edits a copy, so the samples that other tests read stay unchanged.
    fs::copy(SamplesFolder() / "translations", folder.Path() / "translations", fs::copy_options::recursive);
    const fs::path translations = folder.Path() / "translations";
    // Misspells the key in Hebrew only, so the text for $DetailsTitle is missing there and the
    // other languages stay whole.
    EditFile(translations / "he" / "anti_malware.json", "\"DetailsTitle\"", "\"DetailsTitel\"");
    // The same pages are composed twice, into separate folders; --strict changes the word at the
    // start of the line and the status, not what is found.
    for (const bool strict : {false, true}) {
        std::vector<std::string> arguments = {"gallery", "--out", folder.Arg(strict ? "strict" : "plain"),
                                              "--translations", Utf8(translations)};
        if (strict) arguments.push_back("--strict");
        const ToolResult result = RunTool(arguments);
        EXPECT_EQ(result.status, strict ? 1 : 0) << result.err;
        // One line for each of the four anti-malware pages in Hebrew.
        const std::string line = std::string(strict ? "error" : "warning") +
                                 ": anti-malware (he): $DetailsTitle left on the page: the translation lacks "
                                 "DetailsTitle";
        // Compares count and text together, so a warning about any other page fails the test too.
        EXPECT_EQ(Lines(result.err), std::vector<std::string>(4, line));
    }
}

} // namespace
} // namespace blockpage::test
