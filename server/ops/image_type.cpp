/*
 * Compares the leading bytes with the binary formats' signatures, and reads them as SVG text only
 * when none fits. For SVG, SkipProlog advances a view past what precedes the root element, and
 * IsSvg then checks the tag's name. The helpers shrink views and copy nothing.
 */
#include "server/ops/image_type.h"

namespace blockpage::ops {

namespace {

bool IsSpace(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

void SkipSpace(std::string_view& text) noexcept {
    while (!text.empty() && IsSpace(text.front()))
        text.remove_prefix(1);
}

// Past what may come before an SVG's root element: "<?xml ...?>", "<!-- ... -->", "<!DOCTYPE ...>" and blanks.
// False when one of them does not end.
bool SkipProlog(std::string_view& text) noexcept {
    for (;;) {
        SkipSpace(text);
        std::string_view end;
        if (text.starts_with("<?")) {
            end = "?>";
        } else if (text.starts_with("<!--")) {
            end = "-->";
        } else if (text.starts_with("<!DOCTYPE") || text.starts_with("<!doctype")) {
            end = ">";
        } else {
            return true;
        }
        // The search starts after the two opening characters, so that in "<?>" the opening
        // question mark is not taken as part of the end.
        const std::size_t at = text.find(end, 2);
        if (at == std::string_view::npos) return false;
        text.remove_prefix(at + end.size());
    }
}

bool IsSvg(std::string_view text) noexcept {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    if (!SkipProlog(text) || !text.starts_with("<svg") || text.size() < 5) return false;
    // The byte after the name must end it: "<svg>" passes, "<svgx" does not. The size check above
    // makes index 4 readable.
    const char after = text[4];
    return IsSpace(after) || after == '>' || after == '/';
}

} // namespace

std::string_view SniffImageType(std::string_view bytes) noexcept {
    if (bytes.starts_with("\x89PNG\r\n\x1A\n")) return "image/png";
    if (bytes.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
    if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return "image/gif";
    // Bytes 4 to 7 are the RIFF size, which varies, so they are not compared.
    if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";
    if (IsSvg(bytes)) return "image/svg+xml";
    return {};
}

} // namespace blockpage::ops
