// UTF-16 Windows paths to UTF-8 Linux paths.
#include <oru_platform/utf16_path.h>

namespace oru_platform {

// Converts a null-terminated UTF-16 string to UTF-8 one code point at a time, writing each
// backslash as a slash. An unpaired surrogate makes the whole result nullopt, and an empty input
// gives an empty string.
std::optional<std::string> Utf8PathFromWide(const char16_t* path) {
    std::string out;
    for (const char16_t* p = path; *p != 0; ++p) {
        char32_t code = *p;
        if (code >= 0xD800 && code <= 0xDBFF) {
            // At the end of the string p[1] is the terminating zero, which fails this test, so
            // nothing past it is read.
            if (p[1] < 0xDC00 || p[1] > 0xDFFF) return std::nullopt;
            // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            code = 0x10000 + ((code - 0xD800) << 10) + (p[1] - 0xDC00);
            ++p;
        } else if (code >= 0xDC00 && code <= 0xDFFF) {
            return std::nullopt;
        }
        if (code == u'\\') code = u'/';
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return out;
}

} // namespace oru_platform
