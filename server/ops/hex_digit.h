// The value of a hexadecimal digit, in either case: for %XX escapes, ICAP's chunk sizes and IPv6 groups.
#pragma once

namespace blockpage::server {

// 0..15, or -1 for any other byte.
constexpr int HexDigitValue(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace blockpage::server
