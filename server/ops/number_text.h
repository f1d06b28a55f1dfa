// A whole number appended to a text as it is built, without a locale or a temporary string: decimal, or in another
// base (ICAP's chunk sizes in hexadecimal, lower-case).
#pragma once

#include <charconv>
#include <concepts>
#include <string>

namespace blockpage::server {

template <std::integral Number> void AppendNumber(std::string& out, Number value, int base = 10) {
    char digits[66]; // 64 binary digits of the widest number, a sign
    const auto end = std::to_chars(digits, digits + sizeof digits, value, base).ptr;
    out.append(digits, static_cast<std::size_t>(end - digits));
}

} // namespace blockpage::server
