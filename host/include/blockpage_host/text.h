// UTF-8 and UTF-16 conversions of the host (file contents, paths and messages).
#pragma once

#include <oru/basic_string.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace blockpage::host {

// Strict: overlong forms, surrogates, code points beyond U+10FFFF and truncated sequences give nullopt.
std::optional<std::u16string> Utf8ToUtf16(std::string_view text);

// A valid surrogate pair becomes one 4-byte sequence; a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

// A text quoted in a message, on one line: control characters written as \n, \t or \xHH, then itself when that
// has at most limit bytes, else its first bytes up to limit (never half a UTF-8 sequence) and "...".
std::string Shorten(std::string_view text, std::size_t limit);

// The framework string of a UTF-8 text and back, lenient as the framework's decoder is (an invalid sequence reads as
// U+FFFD); the string has no allocator. For texts a host makes itself: file names, keys, settings.
oru::string16_t Utf8ToString16(std::string_view text);
std::string String16ToUtf8(const oru::string16_t& text);

// & < > " as named references, ' as &#39;, every other byte as it is: for the HTML a host writes itself.
std::string EscapeHtml(std::string_view text);

// Paths from and to UTF-8, the same on every platform.
std::filesystem::path PathFromUtf8(std::string_view text);
std::string PathToUtf8(const std::filesystem::path& path);

} // namespace blockpage::host
