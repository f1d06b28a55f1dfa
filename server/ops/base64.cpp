/*
 * Base64 coding and decoding by hand, with the alphabet as a parameter of each step. Encoding
 * takes three bytes at a time as one 24-bit number and cuts it into four 6-bit digits. Decoding
 * goes the other way through a running bit buffer and gives back no bytes at all when it meets a
 * fault. Both directions keep no state between calls, and they share the digit order of the two
 * tables.
 */
#include "server/ops/base64.h"

#include <cstdint>

namespace blockpage::server {

namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string_view Digits(Base64Alphabet alphabet) noexcept {
    return alphabet == Base64Alphabet::kStandard ? kStandard : kUrl;
}

// The value of a digit of the alphabet, or -1.
int ValueOf(char c, Base64Alphabet alphabet) noexcept {
    // Relies on an ASCII-ordered character set; 'b' gives 27 and '0' gives 52 in both alphabets.
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    // The alphabets differ only in their last two digits, so these are read from the table in use.
    const std::string_view digits = Digits(alphabet);
    if (c == digits[62]) return 62;
    if (c == digits[63]) return 63;
    return -1;
}

} // namespace

bool IsBase64Digit(char c, Base64Alphabet alphabet) noexcept {
    return ValueOf(c, alphabet) >= 0;
}

std::string Base64Encode(std::span<const unsigned char> bytes, Base64Alphabet alphabet) {
    const std::string_view digits = Digits(alphabet);
    std::string text;
    // Rounds up to whole groups: 4 bytes reserve (4 + 2) / 3 * 4 = 8. Without padding this may be
    // slightly more than is used.
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6)
            text += digits[(group >> shift) & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // One byte left makes two digits and two bytes make three. The low bits of the last digit
        // stay zero, which Base64Decode requires.
        std::uint32_t group = std::uint32_t{bytes[i]} << 16;
        if (rest == 2) group |= std::uint32_t{bytes[i + 1]} << 8;
        text += digits[(group >> 18) & 63];
        text += digits[(group >> 12) & 63];
        if (rest == 2) text += digits[(group >> 6) & 63];
        if (alphabet == Base64Alphabet::kStandard) text.append(3 - rest, '=');
    }
    return text;
}

std::optional<std::string> Base64Decode(std::string_view text, Base64Alphabet alphabet) {
    if (alphabet == Base64Alphabet::kStandard) {
        // Whole groups of 4, the last ending in at most two '='.
        if (text.size() % 4 != 0) return std::nullopt;
        for (int padding = 0; padding < 2 && !text.empty() && text.back() == '='; ++padding)
            text.remove_suffix(1);
    }
    // A single digit left over carries 6 bits, too few for a byte. Unpadded text reaches this
    // check with any length.
    if (text.size() % 4 == 1) return std::nullopt;
    std::string bytes;
    bytes.reserve(text.size() * 3 / 4);
    std::uint32_t group = 0;
    int bits = 0;
    for (const char c : text) {
        const int value = ValueOf(c, alphabet);
        if (value < 0) return std::nullopt;
        // Old bits fall off the top of the unsigned value harmlessly: only the low bits not yet
        // written out are read again.
        group = (group << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            // After "QQ" there are 12 bits: the upper 8 are 65 ('A'), and the 4 left over wait for
            // the next digit or the final check.
            bits -= 8;
            bytes.push_back(static_cast<char>((group >> bits) & 0xFF));
        }
    }
    // The bits left over must be zero, so that each byte string has one encoding.
    if ((group & ((1U << bits) - 1)) != 0) return std::nullopt;
    return bytes;
}

} // namespace blockpage::server
