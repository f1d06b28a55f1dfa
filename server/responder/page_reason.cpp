/*
 * Checks or repairs the rule, list and group that a filter names for a block. ParseReason refuses
 * a value with a fault, while CleanReasonValue mends it and returns something that can be shown.
 * Both walk the text with EachCodePoint and judge it with Hidden, and both make sure of valid
 * UTF-8 before the walk. OverlayReason then merges two sets of values.
 */
#include "server/responder/page_reason.h"

#include "pages/ascii_text.h"

#include <blockpage_host/text.h>

namespace blockpage::server {

namespace {

// Control characters, and the characters that reorder or hide what the user reads (as the module percent-encodes
// them in an address).
bool Hidden(char32_t c) noexcept {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2069) || c == 0xFEFF;
}

// The code points of a valid UTF-8 text, one at a time: each with the bytes it takes.
template <class Visit> void EachCodePoint(std::string_view text, Visit visit) {
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        // The lead byte alone gives the length and nothing here checks the bounds, so text that is
        // not valid UTF-8 could be read past its end. For E2 82 AC the length is 3, the mask 0x0F
        // leaves 2, and the two further bytes make it 0x20AC.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t i = 1; i < length; ++i)
            c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
        visit(c, text.substr(at, length));
        at += length;
    }
}

bool ValidUtf8(std::string_view text) {
    return host::Utf8ToUtf16(text).has_value();
}

// The reason to refuse a value of ours, empty for none.
std::string Fault(std::string_view value) {
    // Measured before the blanks are trimmed, so blanks around a value count towards the limit.
    if (value.size() > kReasonValueLimit) return "longer than " + std::to_string(kReasonValueLimit) + " bytes";
    if (!ValidUtf8(value)) return "not UTF-8";
    bool hidden = false;
    EachCodePoint(value, [&](char32_t c, std::string_view) { hidden = hidden || Hidden(c); });
    return hidden ? "holds a control character or one that reorders or hides text" : std::string();
}

} // namespace

host::Result<PageReason> ParseReason(const ReasonParameters& parameters) {
    PageReason reason;
    const struct {
        std::string_view name;
        const std::optional<std::string>& given;
        std::string& value;
    } fields[] = {{"rule", parameters.rule, reason.rule},
                  {"list", parameters.list, reason.list},
                  {"group", parameters.group, reason.group}};
    for (const auto& field : fields) {
        if (!field.given) continue;
        // The first fault ends the parse, in the order rule, list, group.
        if (const std::string fault = Fault(*field.given); !fault.empty())
            return host::Result<PageReason>::Fail(std::string(field.name) + ": " + fault);
        field.value = std::string(pages::TrimBlanks(*field.given));
    }
    return reason;
}

std::string CleanReasonValue(std::string_view value) {
    // The way through UTF-16 and back turns invalid bytes into text that EachCodePoint can walk.
    const std::string valid = ValidUtf8(value) ? std::string(value) : host::String16ToUtf8(host::Utf8ToString16(value));
    std::string clean;
    EachCodePoint(valid, [&](char32_t c, std::string_view bytes) {
        if (!Hidden(c)) clean += bytes;
    });
    // Trimmed after the hidden characters are gone, since dropping one can leave a blank at the
    // end.
    std::string_view trimmed = pages::TrimBlanks(clean);
    if (trimmed.size() > kReasonValueLimit) {
        // trimmed[end] is the first byte left out. If it continues a character, the cut moves back
        // to that character's lead byte: a three-byte character at bytes 255 to 257 gives a cut at
        // 255.
        std::size_t end = kReasonValueLimit;
        while (end > 0 && (static_cast<unsigned char>(trimmed[end]) & 0xC0) == 0x80)
            --end;
        trimmed = pages::TrimBlanks(trimmed.substr(0, end));
    }
    return std::string(trimmed);
}

void OverlayReason(PageReason& into, const PageReason& over) {
    // An empty value means not given, so it does not erase the one already there.
    if (!over.rule.empty()) into.rule = over.rule;
    if (!over.list.empty()) into.list = over.list;
    if (!over.group.empty()) into.group = over.group;
}

} // namespace blockpage::server
