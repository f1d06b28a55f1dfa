// Runs another program and waits for it: the browser the tool takes screenshots with, the tool under test.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace blockpage::host {

struct ProgramOptions {
    // The file that receives standard output, created or truncated; empty: the null device.
    std::filesystem::path out;
    // Linux: out opened as it is (a device, or a file the caller made), neither created nor truncated.
    bool outAsItIs = false;
    // Linux: the program starts with standard output closed.
    bool outClosed = false;
    // The file that receives standard error, created or truncated; empty: the null device.
    std::filesystem::path err;
    // Windows: the program gets no console window of its own.
    bool noWindow = false;
    // Past this the program is stopped, on Linux with every process of its own process group.
    std::optional<std::chrono::milliseconds> timeout;
};

// RunProgram's status for a program stopped because it ran out of time.
inline constexpr int kTimedOut = -2;

// Runs program with arguments (UTF-8), standard input from the null device; returns its exit status, -1 when it
// could not be started or did not end normally, or kTimedOut.
int RunProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
               const ProgramOptions& options = {});

} // namespace blockpage::host
