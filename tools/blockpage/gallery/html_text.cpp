/*
 * Percent-encodes file names and paths so that they can stand in links and browser arguments.
 */
#include "gallery/html_text.h"

#include <blockpage_host/text.h>

namespace blockpage::tool {

namespace {

bool Unreserved(unsigned char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

std::string PercentEncode(std::string_view text, std::string_view keep) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        // The shift and mask below need an unsigned value: a negative char would index outside
        // kHex.
        const auto byte = static_cast<unsigned char>(c);
        if (Unreserved(byte) || keep.find(c) != std::string_view::npos) {
            out.push_back(c);
        } else {
            // A space, byte 0x20, becomes "%20"; a character of several UTF-8 bytes gives one such
            // group per byte.
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 15]);
        }
    }
    return out;
}

} // namespace

std::string LinkTo(std::string_view fileName) {
    return PercentEncode(fileName, "");
}

std::string FileUrl(const std::filesystem::path& path) {
    std::string text = host::PathToUtf8(path);
    for (char& c : text) {
        if (c == '\\') c = '/';
    }
    if (!text.empty() && text.front() != '/') text.insert(text.begin(), '/');
    return "file://" + PercentEncode(text, "/:");
}

} // namespace blockpage::tool
