// --help of every subcommand: the usage on standard output and exit status 0.
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace blockpage::test {
namespace {

// Runs the tool once per case and looks for plain substrings in the help text. The absent lists
// matter as much as the present ones: they show that a subcommand or feature does not offer an
// option that belongs to another.
TEST(Help, EverySubcommandExplainsItsOwnOptions) {
    struct Case {
        std::vector<std::string> arguments;
        std::vector<const char*> present;
        std::vector<const char*> absent;
    };
    // The searches know nothing of word boundaries, so the strings are chosen with care.
    // "--verdict-reason" does not contain "--reason", because a single dash stands before "reason"
    // there, and so web-site-control can require the one and forbid the other.
    const std::vector<Case> cases = {
        {{"--help"}, {"compose", "placeholder", "gallery", "check", "tokens"}, {}},
        {{"compose", "--help"}, {"file-download-control", "web-site-control"}, {}},
        {{"compose", "anti-phishing", "--help"},
         {"--detect-source", "--false-positive-url", "--lang", "--out"},
         {"--reason", "--category"}},
        {{"compose", "internet-usage-control", "--help"}, {"--reason", "day-limit"}, {"--detect-source"}},
        {{"compose", "web-site-control", "--help"}, {"--verdict-reason", "--category", "ID:REASON"}, {"--reason "}},
        {{"compose", "anti-malware", "--help"}, {"--detect-type", "user-list"}, {"--detect-source"}},
        {{"compose", "file-download-control", "--help"}, {"--url", "--template"}, {"--false-positive-url"}},
        {{"placeholder", "--help"}, {"RESOURCE", "--out"}, {"--lang"}},
        {{"gallery", "--help"}, {"--screenshots", "--out"}, {}},
        {{"check", "--help"}, {"--templates", "--translations", "--feature", "--strict"}, {"--out"}},
        {{"compose", "web-site-control", "--help"}, {"--strict"}, {}},
        {{"gallery", "--help"}, {"--strict"}, {}},
        {{"tokens", "--help"}, {"FEATURE"}, {"--out"}},
#if defined(_WIN32)
        // The Windows build has no HTML parser and says so.
        {{"check", "--help"}, {"leaves the HTML rules out"}, {}},
#else
        {{"check", "--help"}, {"HTML rules"}, {"leaves the HTML rules out"}},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const ToolResult result = RunTool(c.arguments);
        EXPECT_EQ(result.status, 0);
        // Help that was asked for is a normal answer, so nothing may reach standard error.
        EXPECT_EQ(result.err, "");
        EXPECT_NE(result.out.find("Usage: blockpage"), std::string::npos) << result.out;
        for (const char* text : c.present)
            EXPECT_NE(result.out.find(text), std::string::npos) << text;
        for (const char* text : c.absent)
            EXPECT_EQ(result.out.find(text), std::string::npos) << text;
    }
}

// The first half reads the listing of one feature row by row, the second checks the listing of all
// features and the refusal of an unknown name.
TEST(Tokens, ListsWhatTheModuleFillsByStageAndSource) {
    const ToolResult one = RunTool({"tokens", "web-site-control"});
    ASSERT_EQ(one.status, 0) << one.err;
    const std::vector<std::string> lines = Lines(one.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "web-site-control (web_site_control.html):");
    struct Row {
        const char* token;
        const char* stage;
        const char* source;
    };
    for (const Row& row : {Row{"%RTL_SUPPORT_TEXT_DIRECTION%", "load", "module: "},
                           Row{"$LanguageTag", "initialise", "key LanguageTag: "},
                           Row{"$BlockedByParentalControl", "initialise", "key BlockedByParentalControl: "},
                           Row{"%URLTOREPORTDIGEST%", "compose", "verdict: "},
                           Row{"%REASON_INFO%", "compose", "keys WSCVerdictReasonNoReason, "},
                           Row{"%PANEL_BACKGROUND%", "compose", "module: #E33630"},
                           Row{"CategorySeparator", "initialise", "optional key"}}) {
        SCOPED_TRACE(row.token);
        // A row starts with two spaces, the token and a space. The closing space keeps a token
        // from matching a longer one with the same beginning: "$LanguageTag" would not accept a
        // row for "$LanguageTagX".
        const auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.rfind(std::string("  ") + row.token + " ", 0) == 0;
        });
        // This must stop the test, since the checks below dereference the iterator.
        ASSERT_NE(line, lines.end()) << one.out;
        // The stage has to stand as a word between spaces, while the source may be any part of the
        // row, because it is followed by text that varies.
        EXPECT_NE(line->find(std::string(" ") + row.stage + " "), std::string::npos) << *line;
        EXPECT_NE(line->find(row.source), std::string::npos) << *line;
    }
    // A token of another feature must not appear in this feature's listing.
    EXPECT_EQ(one.out.find("$BlockedByWebAV"), std::string::npos);

    // Without a feature: all six, each with its own; a feature that shows no report link removes its tokens.
    const ToolResult all = RunTool({"tokens"});
    ASSERT_EQ(all.status, 0);
    for (const char* feature : {"file-download-control (", "anti-phishing (", "personal-info-control (",
                                "internet-usage-control (", "anti-malware (", "web-site-control ("}) {
        // A newline is put before both the output and the name, so a feature counts only at the
        // start of a line, and the very first line qualifies too.
        EXPECT_NE(("\n" + all.out).find(std::string("\n") + feature), std::string::npos) << feature;
    }
    EXPECT_NE(all.out.find("removed"), std::string::npos);
    // A misspelt feature is a usage error with status 2, not an empty listing.
    EXPECT_EQ(RunTool({"tokens", "web-sight-control"}).status, 2);
}

} // namespace
} // namespace blockpage::test
