// --help of every subcommand: the usage on standard output and exit status 0.
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace blockpage::test {
namespace {

TEST(Help, EverySubcommandExplainsItsOwnOptions) {
    struct Case {
        std::vector<std::string> arguments;
        std::vector<const char*> present;
        std::vector<const char*> absent;
    };
    const std::vector<Case> cases = {
        {{"--help"}, {"compose", "placeholder", "gallery", "check"}, {}},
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
        {{"check", "--help"}, {"--templates", "--translations"}, {"--out"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const ToolResult result = RunTool(c.arguments);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_NE(result.out.find("Usage: blockpage"), std::string::npos) << result.out;
        for (const char* text : c.present)
            EXPECT_NE(result.out.find(text), std::string::npos) << text;
        for (const char* text : c.absent)
            EXPECT_EQ(result.out.find(text), std::string::npos) << text;
    }
}

} // namespace
} // namespace blockpage::test
