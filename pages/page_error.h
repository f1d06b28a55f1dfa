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

// Whether a character is one that changes how the text around it shows rather than showing itself: a C1 control
// (U+009B is CSI to many terminals), the marks and overrides of bidirectional text, zero-width and invisible
// characters, the line and paragraph separators, the byte order mark.
inline bool IsInvisibleControl(char32_t point) noexcept {
    return (point >= 0x80 && point <= 0x9F) || point == 0x61C || (point >= 0x200B && point <= 0x200F) ||
           (point >= 0x2028 && point <= 0x202E) || (point >= 0x2060 && point <= 0x2069) || point == 0xFEFF;
}

// A value as a message quotes it, 'de': control bytes, the bytes of invisible controls (IsInvisibleControl) and
// bytes that are not UTF-8 as %XX, so that the message stays one whole line (a zero byte would end it, a line
// break split it), drives no terminal and shows what it holds, whatever a command line or a request holds.
inline std::string Quoted(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string quoted = "'";
    const auto escape = [&quoted](std::string_view bytes) {
        for (const char c : bytes) {
            const auto byte = static_cast<unsigned char>(c);
            quoted += '%';
            quoted += kHex[byte >> 4];
            quoted += kHex[byte & 15];
        }
    };
    std::size_t at = 0;
    while (at < value.size()) {
        const auto lead = static_cast<unsigned char>(value[at]);
        if (lead < 0x80) {
            if (lead < 0x20 || lead == 0x7F)
                escape(value.substr(at, 1));
            else
                quoted += value[at];
            ++at;
            continue;
        }
        // A UTF-8 sequence: 2 to 4 bytes, no overlong form, no surrogate, nothing past U+10FFFF.
        std::size_t length = 0;
        if (lead >= 0xC2 && lead <= 0xDF)
            length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF)
            length = 3;
        else if (lead >= 0xF0 && lead <= 0xF4)
            length = 4;
        char32_t point = length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        bool valid = length != 0 && at + length <= value.size();
        for (std::size_t i = 1; valid && i < length; ++i) {
            const auto next = static_cast<unsigned char>(value[at + i]);
            valid = (next & 0xC0) == 0x80;
            point = (point << 6) | (next & 0x3F);
        }
        valid = valid && !(length == 3 && (point < 0x800 || (point >= 0xD800 && point <= 0xDFFF))) &&
                !(length == 4 && (point < 0x10000 || point > 0x10FFFF));
        if (!valid) {
            escape(value.substr(at, 1));
            ++at;
            continue;
        }
        if (IsInvisibleControl(point))
            escape(value.substr(at, length));
        else
            quoted.append(value.substr(at, length));
        at += length;
    }
    return quoted + "'";
}

} // namespace blockpage::pages
