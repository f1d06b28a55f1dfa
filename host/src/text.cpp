#include <blockpage_host/text.h>

#include <oru/utf.h>

namespace blockpage::host {

std::optional<std::u16string> Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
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
    std::string result(oru::utf::Utf8LengthOf(text.data(), text.size()), '\0');
    oru::utf::EncodeUtf16AsUtf8(text.data(), text.size(), result.data());
    return result;
}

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
    std::string out(oru::utf::Utf8LengthOf(text.data(), text.size()), '\0');
    oru::utf::EncodeUtf16AsUtf8(text.data(), text.size(), out.data());
    return out;
}

std::string Shorten(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return std::string(text.substr(0, end)) + "...";
}

std::filesystem::path PathFromUtf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string PathToUtf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

} // namespace blockpage::host
