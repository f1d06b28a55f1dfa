/*
 * Converts between bytes and unpadded base64url text. Both directions pass the data through an
 * integer, 24 bits at a time when encoding and as a running bit buffer when decoding. Decoding is
 * strict, so two different texts do not yield the same bytes.
 */
#include "base64url.h"

#include <array>
#include <cstdint>

namespace blockpage::server::passes {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Must stay the inverse of kAlphabet: the value is the character's index there, and -1 marks any
// other character, '=' included.
int ValueOf(char c) noexcept {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

} // namespace

bool IsBase64UrlChar(char c) noexcept {
    return ValueOf(c) >= 0;
}

std::string Base64UrlEncode(std::span<const unsigned char> bytes) {
    std::string text;
    // Four thirds of the size, rounded up: 1 byte needs 2 characters, 2 need 3, 3 need 4.
    text.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6)
            text += kAlphabet[(group >> shift) & 63];
    }
    const std::size_t rest = bytes.size() - i;
    // One byte left gives two characters, two give three, with the missing low bits zero. The byte
    // 77 becomes indexes 19 and 16, "TQ".
    if (rest > 0) {
        std::uint32_t group = std::uint32_t{bytes[i]} << 16;
        if (rest == 2) group |= std::uint32_t{bytes[i + 1]} << 8;
        text += kAlphabet[(group >> 18) & 63];
        text += kAlphabet[(group >> 12) & 63];
        if (rest == 2) text += kAlphabet[(group >> 6) & 63];
    }
    return text;
}

std::optional<std::vector<unsigned char>> Base64UrlDecode(std::string_view text) {
    // A lone last character carries 6 bits, too few for a byte.
    if (text.size() % 4 == 1) return std::nullopt;
    std::vector<unsigned char> bytes;
    bytes.reserve(text.size() * 3 / 4);
    std::uint32_t group = 0;
    int bits = 0;
    for (const char c : text) {
        const int value = ValueOf(c);
        if (value < 0) return std::nullopt;
        // Old bits run off the top of the unsigned value harmlessly, as fewer than 8 are pending
        // before each step. "TQ" gives 1232 with 12 bits: the byte 77 and four zero bits. "TR"
        // leaves a 1 over and is refused.
        group = (group << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<unsigned char>((group >> bits) & 0xFF));
        }
    }
    // The bits left over must be zero, so that each byte string has one encoding.
    if ((group & ((1U << bits) - 1)) != 0) return std::nullopt;
    return bytes;
}

} // namespace blockpage::server::passes
