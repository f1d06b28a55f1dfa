// Base64 (RFC 4648) in its two alphabets: the standard one ('+', '/') with its '=' padding, as Squid encodes an
// ICAP client's user name, and the URL-safe one ('-', '_') without padding (section 5), safe in a cookie and in an
// address, as a pass is written.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace blockpage::server {

enum class Base64Alphabet {
    kStandard, // A-Z a-z 0-9 + /, padded with '=' to a multiple of 4
    kUrl,      // A-Z a-z 0-9 - _, no padding
};

std::string Base64Encode(std::span<const unsigned char> bytes, Base64Alphabet alphabet);
// The bytes of text, or none when it holds a byte outside the alphabet, padding where there is none (or missing or
// misplaced where there is), a length no encoding has, or bits set past the last byte (each byte string has one
// encoding).
std::optional<std::string> Base64Decode(std::string_view text, Base64Alphabet alphabet);
// A digit of the alphabet (not the padding).
bool IsBase64Digit(char c, Base64Alphabet alphabet) noexcept;

} // namespace blockpage::server
