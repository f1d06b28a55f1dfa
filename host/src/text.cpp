/*
 * Converts text between UTF-8, UTF-16 and file system paths, and prepares it for HTML or for
 * messages. Utf8ToUtf16 rejects malformed input, whereas Utf8ToString16 has no failure result and
 * takes whatever code point the decoder yields. The functions share no state.
 */
#include <blockpage_host/text.h>

#include <algorithm>

#include <oru/utf.h>

namespace blockpage::host {

std::optional<std::u16string> Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    // UTF-16 never needs more units than UTF-8 needs bytes, so this capacity is enough.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        // The decoder moves i past the code point it read, which is why the loop has no step of
        // its own.
        if (!oru::utf::DecodeUtf8(text.data(), text.size(), i, cp)) return std::nullopt;
        oru::utf::EncodeUtf16(cp, [&out](char16_t unit) { out.push_back(unit); });
    }
    return out;
}

oru::string16_t Utf8ToString16(std::string_view text) {
    oru::string16_t result;
    for (std::size_t i = 0; i < text.size();) {
        oru::utf::EncodeUtf16(oru::utf::NextUtf8CodePoint(text.data(), text.size(), i),
                              [&result](char16_t unit) { result.push_back(unit); });
    }
    return result;
}

std::string String16ToUtf8(const oru::string16_t& text) {
    return Utf16ToUtf8(std::u16string_view(text.data(), text.size()));
}

// Works in one pass over the input, so the ampersands it inserts are not escaped again. Both kinds
// of quote are covered, which makes the result usable inside attribute values too.
std::string EscapeHtml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
    // The length is computed first because the encoder writes straight into the string.
    std::string out(oru::utf::Utf8LengthOf(text.data(), text.size()), '\0');
    oru::utf::EncodeUtf16AsUtf8(text.data(), text.size(), out.data());
    return out;
}

std::string Shorten(std::string_view quoted, std::size_t limit) {
    // Control characters as escapes, so that the message stays one line and the terminal shows what the text holds.
    std::string text;
    text.reserve(std::min(quoted.size(), limit + 1));
    for (const char c : quoted) {
        // Stops once the text is past the limit, so a huge input costs no more than a short one.
        if (text.size() > limit) break;
        // Compared as unsigned, or the bytes of non-ASCII characters could be negative and be
        // taken for control characters.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            text += c;
        } else if (c == '\n') {
            text += "\\n";
        } else if (c == '\t') {
            text += "\\t";
        } else {
            static constexpr char kHex[] = "0123456789ABCDEF";
            text += {'\\', 'x', kHex[byte >> 4], kHex[byte & 15]};
        }
    }
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    // Steps back over continuation bytes so that no UTF-8 character is cut. With limit 5 and four
    // letters followed by a two-byte character, byte 5 is a continuation, so end becomes 4 and the
    // four letters remain. The three dots come on top of the limit.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
    return text + "...";
}

std::filesystem::path PathFromUtf8(std::string_view text) {
    // The char8_t string tells the path class that the bytes are UTF-8; plain char would be read
    // in the platform's own narrow encoding.
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string PathToUtf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

} // namespace blockpage::host
