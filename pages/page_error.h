// How the page library reports a failure it cannot return as a value: the module refused, gave nothing or could
// not be loaded, or a name given for the module (a folder, a file) cannot be handed to it. The command turns the
// error into its exit status, the server into a line of its log; neither the line nor the cause names either.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace blockpage::pages {

class PageError : public std::runtime_error {
public:
    enum class Cause {
        kWork,  // the module or a file failed
        kInput, // a value someone gave cannot be used as given
    };
    PageError(Cause cause, const std::string& message) : std::runtime_error(message), cause_(cause) {}
    Cause GetCause() const noexcept { return cause_; }

private:
    Cause cause_;
};

[[noreturn]] inline void ThrowFailure(const std::string& message) {
    throw PageError(PageError::Cause::kWork, message);
}
[[noreturn]] inline void ThrowBadInput(const std::string& message) {
    throw PageError(PageError::Cause::kInput, message);
}

// A value as a message quotes it, 'de': control bytes as %XX, so that the message stays one whole line (a
// zero byte would end it, a line break split it) whatever a command line or a request holds.
inline std::string Quoted(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string quoted = "'";
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            quoted += '%';
            quoted += kHex[byte >> 4];
            quoted += kHex[byte & 15];
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

} // namespace blockpage::pages
