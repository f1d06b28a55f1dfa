#include "pages/page_parts.h"

#include <blockpage_host/text.h>

#include <cstring>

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

// The next whole marker of a known part that starts at or after from, or npos; known and length say which and how
// long. It looks for the '!' of "<!--", rare in HTML, rather than for the '<' that starts every tag.
std::size_t NextMarker(std::string_view page, std::size_t from, const PagePartInfo*& known,
                       std::size_t& length) noexcept {
    for (std::size_t bang = page.find('!', from + 1); bang != std::string_view::npos; bang = page.find('!', bang + 1)) {
        if (page[bang - 1] != '<') continue;
        known = MarkerAt(page.substr(bang - 1), length);
        if (known) return bang - 1;
    }
    return std::string_view::npos;
}

// The part of that name in parts, or nullptr.
const PagePart* PartNamed(std::span<const PagePart> parts, std::string_view name) noexcept {
    for (const PagePart& part : parts) {
        if (part.name == name) return &part;
    }
    return nullptr;
}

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

std::size_t FindMarkers(std::string_view page, std::span<const PagePart> parts, std::span<MarkerPlace> places,
                        PageFill& fill) {
    fill = {};
    std::size_t count = 0;
    const PagePartInfo* known = nullptr;
    std::size_t length = 0;
    for (std::size_t at = NextMarker(page, 0, known, length); at != std::string_view::npos;
         at = NextMarker(page, at + length, known, length)) {
        ++fill.markers;
        const PagePart* part = PartNamed(parts, known->name);
        if (part) {
            ++fill.filled;
            fill.forms = fill.forms || part->form;
        }
        if (count < places.size()) places[count++] = {at, length, part ? part->html : std::string_view()};
    }
    return count;
}

bool FillInPlace(char* text, std::size_t size, std::size_t filledSize, std::span<const MarkerPlace> places) noexcept {
    // Each place moves the text after it by how much longer the page is up to its end once filled: forward when
    // that is never more than nothing, backward when it is never less, so that nothing is written over text not
    // yet moved.
    long long grown = 0;
    bool forward = true;
    bool backward = true;
    for (const MarkerPlace& place : places) {
        grown += static_cast<long long>(place.html.size()) - static_cast<long long>(place.length);
        forward = forward && grown <= 0;
        backward = backward && grown >= 0;
    }
    if (!forward && !backward) return false;
    if (forward) {
        std::size_t from = 0;
        std::size_t to = 0;
        for (const MarkerPlace& place : places) {
            std::memmove(text + to, text + from, place.at - from);
            to += place.at - from;
            if (!place.html.empty()) std::memcpy(text + to, place.html.data(), place.html.size());
            to += place.html.size();
            from = place.at + place.length;
        }
        std::memmove(text + to, text + from, size - from);
        return true;
    }
    std::size_t end = size;
    std::size_t to = filledSize;
    for (std::size_t i = places.size(); i-- > 0;) {
        const MarkerPlace& place = places[i];
        const std::size_t after = place.at + place.length;
        to -= end - after;
        std::memmove(text + to, text + after, end - after);
        to -= place.html.size();
        if (!place.html.empty()) std::memcpy(text + to, place.html.data(), place.html.size());
        end = place.at;
    }
    return true;
}

PageFill FillPageParts(std::string_view page, std::span<const PagePart> parts, std::string& out) {
    PageFill fill;
    out.clear();
    out.reserve(page.size());
    std::size_t from = 0;
    const PagePartInfo* known = nullptr;
    std::size_t length = 0;
    for (std::size_t at = NextMarker(page, 0, known, length); at != std::string_view::npos;
         at = NextMarker(page, from, known, length)) {
        out.append(page.substr(from, at - from));
        ++fill.markers;
        if (const PagePart* part = PartNamed(parts, known->name)) {
            out.append(part->html);
            ++fill.filled;
            fill.forms = fill.forms || part->form;
        }
        from = at + length;
    }
    out.append(page.substr(from));
    return fill;
}

} // namespace blockpage::pages
