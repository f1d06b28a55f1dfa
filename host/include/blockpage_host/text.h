// UTF-8 and UTF-16 conversions of the host (file contents, paths and messages).
#pragma once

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

// A text quoted in a message: itself when it has at most limit bytes, else its first bytes up to limit (never
// half a UTF-8 sequence) and "...".
std::string Shorten(std::string_view text, std::size_t limit);

// Paths from and to UTF-8, the same on every platform.
std::filesystem::path PathFromUtf8(std::string_view text);
std::string PathToUtf8(const std::filesystem::path& path);

} // namespace blockpage::host
