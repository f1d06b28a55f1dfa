// Bad input: one line on standard error naming the problem (with the module's code where the module
// failed), a non-zero exit status, nothing on standard output and no output file, whole or partial.
#include "tool_fixture.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace blockpage::test {
namespace {

// Runs the command-line tool with bad arguments and checks its exit status, its two output streams
// and the folder it could write in. The main test is a table of Case rows: Expand puts a fresh
// scratch folder into each row's arguments, an --out file may be added, and one run is compared
// with the row. The two tests after it need files made beforehand: a module cut short, and a page
// that exists before a run that fails.
constexpr int kFailed = 1;
// In these tests 2 means the command line was refused as given (an unknown name, a value out of
// range, a folder that does not exist), and 1 means the work itself failed, in the module or on a
// file.
constexpr int kUsage = 2;

// The rows fill these fields by position, so a field added anywhere but at the end shifts the
// values of each row.
struct Case {
    const char* name;
    std::vector<std::string> arguments; // "{tmp}" stands for the test's temporary folder
    int status;
    // Searched for anywhere in the line, so a row can stop before a part that varies, as
    // "templates folder '" stops before the scratch path.
    const char* message; // a part of the one error line
};

// Exact match on the six names, used to decide which rows get an --out file: "anti-spam" gives
// false. A new feature must be listed here for its rows to have that check.
bool IsFeature(const std::string& name) {
    for (const char* feature : {"file-download-control", "anti-phishing", "personal-info-control",
                                "internet-usage-control", "anti-malware", "web-site-control"}) {
        if (name == feature) return true;
    }
    return false;
}

// Works on copies, since the table is const. With a folder /tmp/a, "{tmp}/none.html" becomes
// "/tmp/a/none.html".
std::vector<std::string> Expand(const std::vector<std::string>& arguments, const ScratchFolder& folder) {
    std::vector<std::string> expanded;
    for (std::string argument : arguments) {
        // 5 is the length of "{tmp}". Only the first one in an argument is replaced, and the npos
        // test is needed because replace throws at a position past the end.
        if (const auto at = argument.find("{tmp}"); at != std::string::npos) argument.replace(at, 5, folder.Arg());
        expanded.push_back(argument);
    }
    return expanded;
}

TEST(Errors, EachGivesOneLineAStatusAndNoOutput) {
    // The status shows who refuses a value: 256 for --detect-source is outside 0..255 and gives
    // kUsage, while 255 for --detect-type gets as far as the module and gives kFailed.
    const std::vector<Case> cases = {
        {"unknown feature", {"compose", "anti-spam"}, kUsage, "unknown feature 'anti-spam'"},
        {"no feature", {"compose"}, kUsage, "compose needs a FEATURE"},
        {"unknown subcommand", {"composer"}, kUsage, "unknown subcommand 'composer'"},
        {"unknown option", {"compose", "anti-phishing", "--colour", "red"}, kUsage, "--colour"},
        {"option of another feature",
         {"compose", "file-download-control", "--detect-source", "1"},
         kUsage,
         "--detect-source"},
        {"missing templates folder",
         {"compose", "anti-phishing", "--templates", "{tmp}/none"},
         kUsage,
         "templates folder '"},
        {"missing translations folder", {"check", "--translations", "{tmp}/none"}, kUsage, "translations folder '"},
        {"unknown language", {"compose", "anti-phishing", "--lang", "xx"}, kUsage, "unknown language 'xx'"},
        {"unknown language code", {"compose", "anti-phishing", "--lang", "4000"}, kUsage, "unknown language '4000'"},
        {"language without translations",
         {"compose", "anti-phishing", "--lang", "fr"},
         kFailed,
         "0x80010103 (Path not found)"},
        {"value beyond the field",
         {"compose", "anti-phishing", "--detect-source", "256"},
         kUsage,
         "out of range 0..255"},
        {"value that is no name",
         {"compose", "internet-usage-control", "--reason", "bedtime"},
         kUsage,
         "expected one of day-limit (1)"},
        {"category without reason", {"compose", "web-site-control", "--category", "7"}, kUsage, "ID:REASON"},
        {"reason the module refuses",
         {"compose", "internet-usage-control", "--reason", "4"},
         kFailed,
         "0x80000040 (Unexpected): CreateReasonDescription: Verdict reason is invalid: 4"},
        {"verdict reason the module refuses",
         {"compose", "web-site-control", "--verdict-reason", "5"},
         kFailed,
         "0x80000046 (Invalid argument)"},
        {"detect type the module refuses",
         {"compose", "anti-malware", "--detect-type", "255"},
         kFailed,
         "Verdict detectType is invalid: 255"},
        {"category the view does not know",
         {"compose", "web-site-control", "--category", "4000:1"},
         kFailed,
         "category 4000 is not in "},
        {"missing template file",
         {"compose", "anti-phishing", "--template", "{tmp}/none.html"},
         kFailed,
         "0x80010102 (File not found): failed to load html template"},
        {"unreadable template (a folder)",
         {"compose", "anti-phishing", "--template", "{tmp}"},
         kFailed,
         "0x80000045 (Access denied): failed to load html template"},
        {"missing module",
         {"compose", "anti-phishing", "--module", "{tmp}/none.so"},
         kFailed,
         "cannot load the module"},
        {"output folder missing",
         {"compose", "anti-phishing", "--out", "{tmp}/none/page.html"},
         kFailed,
         "cannot write '"},
        {"browser missing",
         {"gallery", "--screenshots", "--browser", "{tmp}/none", "--out", "{tmp}/gallery"},
         kUsage,
         "does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One folder for each row, so a file left by one run cannot be counted against another.
        const ScratchFolder folder;
        std::vector<std::string> arguments = Expand(c.arguments, folder);
        // A composition that could start is also given a file to write, which must not appear.
        const bool writes = arguments.size() >= 2 && arguments[0] == "compose" && IsFeature(arguments[1]) &&
                            std::find(arguments.begin(), arguments.end(), "--out") == arguments.end();
        // The size test comes first in the condition, so {"compose"} alone never reads
        // arguments[1]. {"compose", "anti-phishing", "--colour", "red"} gets the file; a row with
        // its own --out keeps that one.
        if (writes) arguments.insert(arguments.end(), {"--out", folder.Arg("page.html")});
        const ToolResult result = RunTool(arguments);
        EXPECT_EQ(result.status, c.status);
        const std::vector<std::string> lines = Lines(result.err);
        // An ASSERT, because lines[0] is read next. It leaves the whole test, so the rows after a
        // failing one do not run.
        ASSERT_EQ(lines.size(), 1u) << result.err;
        // rfind with position 0 can match only at the start, so 0 means the line begins with the
        // prefix.
        EXPECT_EQ(lines[0].rfind("blockpage: ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(c.message), std::string::npos) << lines[0];
        EXPECT_EQ(result.out, "");
        // No page and no partial file is left behind.
        std::size_t files = 0;
        // Recursive, to find files in subfolders too; an empty folder does not count.
        for (const auto& entry : fs::recursive_directory_iterator(folder.Path()))
            files += entry.is_regular_file();
        EXPECT_EQ(files, 0u);
    }
}

// A truncated copy of the module (a deploy cut short) is refused before it is mapped by every command that loads it:
// one line naming it and exit 1, never a crash inside the system's loader.
TEST(Errors, ATruncatedModuleIsOneLineForEachCommandThatLoadsIt) {
    const char* built = std::getenv("BLOCKPAGE_TEST_MODULE");
    // Stops here when the variable is not set, before a path is made from a null pointer.
    ASSERT_NE(built, nullptr) << "BLOCKPAGE_TEST_MODULE is not set";
    const ScratchFolder folder;
    // Keeps the module's own file name, which the error line is searched for below.
    const fs::path truncated = folder.Path() / fs::path(built).filename();
    // The built module must be longer than 100000 bytes, or substr returns all of it and the copy
    // is complete.
    WriteFile(truncated, ReadFile(built).substr(0, 100000));
    // Each command is complete apart from the module, so the module is what fails. Port 0 lets the
    // system pick a free port.
    const std::vector<std::vector<std::string>> commands = {
        {"compose", "anti-phishing"},
        {"placeholder", "ad.gif"},
        {"gallery", "--out", folder.Arg("gallery")},
        {"serve", "--listen", "127.0.0.1:0", "--quiet"},
    };
    // Taken by value, so --module is added to a copy and the table stays as it is.
    for (std::vector<std::string> arguments : commands) {
        SCOPED_TRACE(arguments[0]);
        arguments.insert(arguments.end(), {"--module", Utf8(truncated)});
        const ToolResult result = RunTool(arguments);
        EXPECT_EQ(result.status, kFailed);
        const std::vector<std::string> lines = Lines(result.err);
        ASSERT_EQ(lines.size(), 1u) << result.err;
        EXPECT_EQ(lines[0].rfind("blockpage: cannot load the module '", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(Utf8(truncated.filename())), std::string::npos) << lines[0];
        EXPECT_EQ(lines[0].find("%1"), std::string::npos) << lines[0]; // the system's text with its subject named
        EXPECT_EQ(result.out, "");
    }
}

TEST(Errors, AFailedCompositionLeavesAnEarlierOutputFileAsItWas) {
    const ScratchFolder folder;
    // Must be written before the run: the point is what happens to a file already there.
    WriteFile(folder.Path() / "page.html", "the earlier page");
    const ToolResult result =
        RunTool({"compose", "internet-usage-control", "--reason", "0", "--out", folder.Arg("page.html")});
    EXPECT_EQ(result.status, kFailed);
    // Compares the whole content, so opening the file for writing before the composition has
    // succeeded would show here as an empty or shorter page.
    EXPECT_EQ(ReadFile(folder.Path() / "page.html"), "the earlier page");
}

} // namespace
} // namespace blockpage::test
