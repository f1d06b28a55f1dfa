// The one way a subcommand reports failure: a message for one line of standard error and an exit status.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace blockpage::tool {

enum class ExitStatus : int {
    kOk = 0,
    kFailed = 1, // the work itself failed: the module refused, a check found problems, a file could not be written
    kUsage = 2,  // the command line asked for something that does not exist or is out of range
};

class ToolError : public std::runtime_error {
public:
    ToolError(ExitStatus status, const std::string& message) : std::runtime_error(message), status_(status) {}
    ExitStatus Status() const noexcept { return status_; }

private:
    ExitStatus status_;
};

[[noreturn]] inline void ThrowUsage(const std::string& message) {
    throw ToolError(ExitStatus::kUsage, message);
}
[[noreturn]] inline void ThrowFailure(const std::string& message) {
    throw ToolError(ExitStatus::kFailed, message);
}

} // namespace blockpage::tool
