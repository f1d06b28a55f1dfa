// Runs the blockpage program with arguments and collects its exit status and output.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace blockpage::test {

struct ToolResult {
    int status = -1; // exit status; -1 when the program could not be run or did not end normally
    std::string out;
    std::string err;
};

// The program under test, from BLOCKPAGE_TOOL.
std::filesystem::path ToolPath();

// Where the program's standard output goes: a file the test reads back (ToolResult::out), a file or device the
// test names (Linux), or nowhere: the program starts with it closed (Linux).
struct StandardOutput {
    std::string path;    // empty: the file read back
    bool closed = false; // started without standard output
};

// Runs the program with arguments (UTF-8), standard input empty.
ToolResult RunTool(const std::vector<std::string>& arguments, const StandardOutput& output = {});

// Lines of a text, without their line ends.
std::vector<std::string> Lines(const std::string& text);

} // namespace blockpage::test
