/*
 * Cuts long texts and marks the cut with <...>, returning texts within the limit unchanged; byte
 * strings are cut where DigestLength finds the end of a whole UTF-8 character, 16-bit strings at a
 * fixed count of units.
 */
#include "engine/abbreviate_text.h"

#include <oru/utf.h>

namespace cf::helpers {
namespace {

std::string_view View(const oru::string8_t& text) noexcept {
    return {text.data(), text.size()};
}

template <class CharT>
oru::basic_string_t<CharT> Abbreviate(const oru::basic_string_t<CharT>& text, std::size_t cut, const CharT* marker) {
    oru::basic_string_t<CharT> result(text.allocator());
    result.reserve_extra(cut + 5);
    result.append(text.data(), cut);
    result.append(marker, 5);
    return result;
}

} // namespace

std::size_t DigestLength(std::string_view text) noexcept {
    if (text.size() <= kDigestLimit) return text.size();
    // The end of the last whole character within the limit; the rest is read only to know the text is valid.
    std::size_t cut = 0;
    // Decoding moves i behind each character: a three-byte one at 38 takes it to 41, so cut stays
    // 38 and the abbreviated text has 43 bytes.
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        // An invalid byte far behind the limit also sets the cut to 40.
        if (!oru::utf::DecodeUtf8(text.data(), text.size(), i, cp)) return kDigestLimit;
        if (i <= kDigestLimit) cut = i;
    }
    return cut;
}

oru::string8_t AbbreviateText(const oru::string8_t& text) {
    if (text.size() <= kDigestLimit) return text;
    return Abbreviate<char>(text, DigestLength(View(text)), "<...>");
}
oru::string16_t AbbreviateText(const oru::string16_t& text) {
    constexpr std::size_t kLimit = 100;
    if (text.size() <= kLimit) return text;
    return Abbreviate<char16_t>(text, kLimit, u"<...>");
}

} // namespace cf::helpers
