// Base64url without padding (RFC 4648 section 5): the alphabet of a pass, safe in a cookie and in an address.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace blockpage::server::passes {

std::string Base64UrlEncode(std::span<const unsigned char> bytes);
// The bytes of text, or none when it holds a byte outside the alphabet, padding, or a length no encoding has.
std::optional<std::vector<unsigned char>> Base64UrlDecode(std::string_view text);
bool IsBase64UrlChar(char c) noexcept;

} // namespace blockpage::server::passes
