// UTF-16 <-> UTF-8 transcoding, header-only, shared by the module and its hosts.
// A valid surrogate pair is one character; a lone surrogate becomes U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>

namespace oru::utf {

constexpr char32_t kReplacement = 0xFFFD;

inline bool IsHighSurrogate(char32_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
inline bool IsLowSurrogate(char32_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// Reads one character at text[i] (i < n) and advances i past it.
inline char32_t NextCodePoint(const char16_t* text, std::size_t n, std::size_t& i) {
    const char32_t unit = text[i++];
    if (IsHighSurrogate(unit)) {
        if (i < n && IsLowSurrogate(text[i])) {
            const char32_t low = text[i++];
            return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        return kReplacement;
    }
    if (IsLowSurrogate(unit)) return kReplacement;
    return unit;
}

inline std::size_t Utf8Length(char32_t cp) {
    return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

// Writes the UTF-8 form of cp to out (room for 4 bytes); returns the byte count.
inline std::size_t EncodeUtf8(char32_t cp, char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

// Bytes needed for the UTF-8 form of a UTF-16 text.
inline std::size_t Utf8LengthOf(const char16_t* text, std::size_t n) {
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < n;)
        bytes += Utf8Length(NextCodePoint(text, n, i));
    return bytes;
}

// Encodes a UTF-16 text into out, which has room for Utf8LengthOf(text, n) bytes.
inline char* EncodeUtf16AsUtf8(const char16_t* text, std::size_t n, char* out) {
    for (std::size_t i = 0; i < n;)
        out += EncodeUtf8(NextCodePoint(text, n, i), out);
    return out;
}

// Decodes one UTF-8 character at text[i] (i < n) into cp, advancing i past it. False for a malformed,
// overlong, surrogate or out-of-range sequence; i then advances by one byte.
inline bool DecodeUtf8(const char* text, std::size_t n, std::size_t& i, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(text[i++]);
    if (b0 < 0x80) {
        cp = b0;
        return true;
    }
    std::size_t extra;
    char32_t minimum;
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1, cp = b0 & 0x1F, minimum = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2, cp = b0 & 0x0F, minimum = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3, cp = b0 & 0x07, minimum = 0x10000;
    } else {
        return false;
    }
    if (n - i < extra) return false;
    for (std::size_t k = 0; k < extra; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra;
    return true;
}

// The same, with U+FFFD for malformed input.
inline char32_t NextUtf8CodePoint(const char* text, std::size_t n, std::size_t& i) {
    char32_t cp = 0;
    return DecodeUtf8(text, n, i, cp) ? cp : kReplacement;
}

// Appends the UTF-16 form of cp through push(char16_t).
template <class Push> void EncodeUtf16(char32_t cp, Push&& push) {
    if (cp < 0x10000) {
        push(static_cast<char16_t>(cp));
    } else {
        cp -= 0x10000;
        push(static_cast<char16_t>(0xD800 + (cp >> 10)));
        push(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

} // namespace oru::utf
