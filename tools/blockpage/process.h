// Runs another program (the browser that takes screenshots) and waits for it.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace blockpage::tool {

// RunProgram's status for a program stopped because it ran out of time.
inline constexpr int kTimedOut = -2;

// Runs program with arguments (UTF-8), its standard streams on the null device; returns its exit status, -1 when
// it could not be started or did not end normally, or kTimedOut when it ran longer than timeout and was stopped
// (with the processes it started, on Linux its process group).
int RunProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
               std::chrono::milliseconds timeout);

// The first file named name in the folders of PATH that can be run.
std::optional<std::filesystem::path> FindOnPath(const std::string& name);

} // namespace blockpage::tool
