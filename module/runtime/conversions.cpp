/*
 * Converts text both ways between UTF-16 and the multibyte encoding of the current C locale. Each
 * direction goes over its input twice: the first pass validates and counts the output, the second
 * fills a string of that size, which replaces out only at the end. Single characters go through
 * one decoder and one encoder, which handle zero and the default locale themselves and leave the
 * rest to the C library.
 */
#include "runtime/conversions.h"

#include <oru/utf.h>

#include <clocale>
#include <cstring>
#include <cwchar>
#include <new>

namespace oru {
namespace {

// The runtime's default locale maps every byte to the code point of the same value, whatever the C library
// itself does there, so that both targets agree.
bool DefaultLocale() noexcept {
    // A null second argument only queries the locale; nothing is changed.
    const char* name = std::setlocale(LC_CTYPE, nullptr);
    return !name || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0;
}

// Decodes one multibyte character at [p, last): its length, or -1 when invalid or cut short.
int DecodeMultibyteCharacter(const char* p, const char* last, bool defaultLocale, char32_t& cp) noexcept {
    // Reads *p at once, so p must be before last. Zero is handled here because mbrtowc reports it
    // as length 0, which is refused below.
    if (*p == '\0') {
        cp = 0;
        return 1;
    }
    if (defaultLocale) {
        cp = static_cast<unsigned char>(*p);
        return 1;
    }
    std::mbstate_t state{};
    wchar_t wide = 0;
    const std::size_t length = std::mbrtowc(&wide, p, static_cast<std::size_t>(last - p), &state);
    // A length of 0 would leave the callers' loops standing still, so it counts as invalid too.
    if (length == static_cast<std::size_t>(-1) || length == static_cast<std::size_t>(-2) || length == 0) return -1;
    cp = static_cast<char32_t>(wide);
    return static_cast<int>(length);
}

} // namespace

int EncodeMultibyteCharacter(char32_t codePoint, char* out) noexcept {
    if (codePoint == 0) {
        out[0] = '\0';
        return 1;
    }
    if (DefaultLocale()) {
        // 0xE9 becomes the byte E9, while 0x20AC has no form here.
        if (codePoint > 0xFF) return -1;
        out[0] = static_cast<char>(codePoint);
        return 1;
    }
    if constexpr (sizeof(wchar_t) == 2) {
        // Without this test the cast to a 16-bit wchar_t would cut 0x1F600 down to 0xF600 and
        // encode another character.
        if (codePoint > 0xFFFF) return -1;
    }
    std::mbstate_t state{};
    const std::size_t length = std::wcrtomb(out, static_cast<wchar_t>(codePoint), &state);
    return length == static_cast<std::size_t>(-1) ? -1 : static_cast<int>(length);
}

ResultCode MultibyteToWide(const char* first, const char* last, string16_t& out) {
    const bool defaultLocale = DefaultLocale();
    std::size_t units = 0;
    for (const char* p = first; p < last;) {
        char32_t cp = 0;
        const int length = DecodeMultibyteCharacter(p, last, defaultLocale, cp);
        if (length < 0) return rc::kInvalidArgument;
        // Counts UTF-16 units, not characters: code points above 0xFFFF take a surrogate pair.
        units += cp > 0xFFFF ? 2 : 1;
        p += length;
    }
    try {
        string16_t result(out.allocator());
        result.resize(units);
        char16_t* target = result.data();
        for (const char* p = first; p < last;) {
            char32_t cp = 0;
            // The length is added unchecked because the first pass accepted the same bytes; text
            // and locale must stay the same between the passes.
            p += DecodeMultibyteCharacter(p, last, defaultLocale, cp);
            utf::EncodeUtf16(cp, [&target](char16_t unit) { *target++ = unit; });
        }
        out = std::move(result);
    } catch (const std::bad_alloc&) {
        return rc::kOutOfMemory;
    } catch (const std::length_error&) {
        return rc::kOutOfMemory;
    }
    return rc::kOk;
}

ResultCode MultibyteToWide(const char* text, string16_t& out) {
    // The terminating zero is not converted, and text must not be null.
    return MultibyteToWide(text, text + std::strlen(text), out);
}

ResultCode WideToMultibyte(const char16_t* first, const char16_t* last, string8_t& out) {
    const auto count = static_cast<std::size_t>(last - first);
    char buffer[MB_LEN_MAX > 4 ? MB_LEN_MAX : 4];
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < count;) {
        // NextCodePoint moves i on, so the first unit's place is kept to tell a real 0xFFFD in the
        // text from a replacement for bad input.
        const std::size_t start = i;
        const char32_t cp = utf::NextCodePoint(first, count, i);
        // A lone surrogate has no multibyte form.
        if (cp == utf::kReplacement && first[start] != 0xFFFD) return rc::kInvalidArgument;
        const int length = EncodeMultibyteCharacter(cp, buffer);
        if (length < 0) return rc::kInvalidArgument;
        bytes += static_cast<std::size_t>(length);
    }
    try {
        string8_t result(out.allocator());
        result.resize(bytes);
        char* target = result.data();
        for (std::size_t i = 0; i < count;) {
            // Every character was measured above; the locale does not change in between for this thread.
            const int length = EncodeMultibyteCharacter(utf::NextCodePoint(first, count, i), buffer);
            // Tested before the copy, so a character that no longer fits the measured size ends
            // the call with out untouched.
            if (length <= 0 || target + length > result.data() + bytes) return rc::kInvalidArgument;
            std::memcpy(target, buffer, static_cast<std::size_t>(length));
            target += length;
        }
        out = std::move(result);
    } catch (const std::bad_alloc&) {
        return rc::kOutOfMemory;
    } catch (const std::length_error&) {
        return rc::kOutOfMemory;
    }
    return rc::kOk;
}

} // namespace oru
