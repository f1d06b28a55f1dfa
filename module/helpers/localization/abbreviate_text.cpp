/*
 * Cuts long text to a fixed prefix plus a five-unit marker, for 8-bit and 16-bit strings alike.
 */
#include "abbreviate_text.h"

namespace cf::helpers {
namespace {

template <class CharT, std::uint32_t kLimit>
oru::basic_string_t<CharT> Abbreviate(const oru::basic_string_t<CharT>& text, const CharT* marker) {
    if (text.size() <= kLimit) return text;
    oru::basic_string_t<CharT> result(text.allocator());
    // Room for prefix and marker at once; 41 bytes in give 40 + 5 = 45 out.
    result.reserve_extra(kLimit + 5);
    result.append(text.data(), kLimit);
    result.append(marker, 5);
    return result;
}

} // namespace

oru::string8_t AbbreviateText(const oru::string8_t& text) {
    return Abbreviate<char, 40>(text, "<...>");
}
oru::string16_t AbbreviateText(const oru::string16_t& text) {
    return Abbreviate<char16_t, 100>(text, u"<...>");
}

} // namespace cf::helpers
