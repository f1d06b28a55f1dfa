#include "pages/page_parts.h"

#include <blockpage_host/text.h>

namespace blockpage::pages {

void AppendHiddenInput(std::string& html, std::string_view name, std::string_view value) {
    html += "<input type=\"hidden\" name=\"";
    html += name;
    html += "\" value=\"";
    html += host::EscapeHtml(value);
    html += "\">";
}

namespace {

// The longest name of a part: a marker is looked for no further.
constexpr std::size_t kLongestName = 32;

} // namespace

const PagePartInfo* MarkerAt(std::string_view text, std::size_t& length) noexcept {
    if (!text.starts_with(kPartMarkerStart)) return nullptr;
    const std::string_view rest = text.substr(kPartMarkerStart.size());
    const std::size_t end = rest.substr(0, kLongestName + kPartMarkerEnd.size()).find(kPartMarkerEnd);
    if (end == std::string_view::npos) return nullptr;
    const std::string_view name = rest.substr(0, end);
    for (const PagePartInfo& part : kPageParts) {
        if (part.name == name) {
            length = kPartMarkerStart.size() + end + kPartMarkerEnd.size();
            return &part;
        }
    }
    return nullptr;
}

PageFill FillPageParts(std::string_view page, std::span<const PagePart> parts, std::string& out) {
    PageFill fill;
    out.clear();
    out.reserve(page.size());
    std::size_t from = 0;
    for (std::size_t at = page.find(kPartMarkerStart); at != std::string_view::npos;
         at = page.find(kPartMarkerStart, at + 1)) {
        std::size_t length = 0;
        const PagePartInfo* known = MarkerAt(page.substr(at), length);
        if (!known) continue;
        out.append(page.substr(from, at - from));
        ++fill.markers;
        for (const PagePart& part : parts) {
            if (part.name != known->name) continue;
            out.append(part.html);
            ++fill.filled;
            fill.forms = fill.forms || part.form;
            break;
        }
        from = at + length;
        at = from - 1; // the search goes on after the marker
    }
    out.append(page.substr(from));
    return fill;
}

} // namespace blockpage::pages
