// Runs another program and waits for it: the browser the tool takes screenshots with, the tool under test.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace blockpage::host {

struct ProgramStreams {
    // Files that receive standard output and standard error (created or truncated); empty: the null device.
    std::filesystem::path out;
    std::filesystem::path err;
    // Windows: start the program without a console window of its own.
    bool noWindow = false;
};

// Runs program with arguments (UTF-8), standard input from the null device; returns its exit status, or -1 when
// it could not be started or did not end normally.
int RunProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
               const ProgramStreams& streams = {});

} // namespace blockpage::host
