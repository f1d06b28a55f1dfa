// Runs another program (the browser that takes screenshots) and waits for it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace blockpage::tool {

// Runs program with arguments (UTF-8), its standard streams on the null device; returns its exit status,
// or -1 when it could not be started or did not end normally.
int RunProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments);

// The first file named name in the folders of PATH that can be run.
std::optional<std::filesystem::path> FindOnPath(const std::string& name);

} // namespace blockpage::tool
