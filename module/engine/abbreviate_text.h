// Shortening of texts: the URL digest (40 bytes) and texts quoted in diagnostics (100 units).
#pragma once

#include <oru/basic_string.h>

#include <cstddef>
#include <string_view>

namespace cf::helpers {

inline constexpr std::size_t kDigestLimit = 40;

// Where a text longer than 40 bytes is cut: at 40, or, when byte 40 falls inside a character of a text that is
// valid UTF-8, at the start of that character, so that the digest holds whole characters only. A text that is
// not valid UTF-8 is cut at 40 bytes.
std::size_t DigestLength(std::string_view text) noexcept;

// The text itself up to 40 bytes, else its first DigestLength bytes and "<...>".
oru::string8_t AbbreviateText(const oru::string8_t& text);
// The text itself up to 100 units, else its first 100 units and "<...>".
oru::string16_t AbbreviateText(const oru::string16_t& text);

} // namespace cf::helpers
