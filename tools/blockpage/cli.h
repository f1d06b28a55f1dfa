// The command line of blockpage: subcommands, their options and --help, parsed with CLI11.
#pragma once

#include "common/tool_error.h"

#include <string>
#include <vector>

namespace blockpage::tool {

// Parses arguments (UTF-8, without the program name) and runs the chosen subcommand. Throws ToolError.
ExitStatus RunCommandLine(const std::vector<std::string>& arguments);

} // namespace blockpage::tool
