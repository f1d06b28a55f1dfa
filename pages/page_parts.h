// The parts the server adds to a composed page (a Continue button, a request form), at markers of the template
// that the module leaves as they are: "<!--blockpage:NAME-->", an HTML comment. No text from a request can make
// one: the module writes '<' of every verdict text as "&lt;". A second step over the composed page fills each
// marker with its part, or removes it when the server adds nothing there; nothing it fills is read again.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace blockpage::pages {

inline constexpr std::string_view kPartMarkerStart = "<!--blockpage:";
inline constexpr std::string_view kPartMarkerEnd = "-->";

struct PagePartInfo {
    std::string_view name; // of its marker: "<!--blockpage:" name "-->"
    std::string_view what; // for designers and check
};

// The markers there are; a comment that starts as a marker with another name is left as it is (check says so).
inline constexpr std::array<PagePartInfo, 5> kPageParts = {{
    {"continue", "the Continue button of a warn page: a form that posts to the page's own host"},
    {"request-access", "the form that asks the administrator for access, where the server takes such requests"},
    {"reason", "the rule, list and filter group the filter named, where it named them, and the page's reference id"},
    {"logo", "the logo of the branding file, an image from the page's own host, where the file names one"},
    {"contact", "the contact sentence of the branding file, a paragraph, where the file gives one"},
}};

// The known part whose whole marker starts text (text begins with kPartMarkerStart), and the marker's length;
// nullptr when text starts no whole marker of a known part.
const PagePartInfo* MarkerAt(std::string_view text, std::size_t& length) noexcept;

// A part to fill in: its marker's name, its HTML (the server's own markup, any text from a request in it already
// escaped), and whether it holds a form (the answer's policy then allows posting to the page's own origin).
struct PagePart {
    std::string_view name;
    std::string_view html;
    bool form = false;
};

struct PageFill {
    std::size_t markers = 0; // markers of known parts found (filled or removed)
    std::size_t filled = 0;  // of them, filled with a part given
    bool forms = false;      // a part filled holds a form
};

// Appends a form's hidden field: <input type="hidden" name="NAME" value="VALUE">, the value escaped (name is the
// server's own).
void AppendHiddenInput(std::string& html, std::string_view name, std::string_view value);

// A marker of a known part found in a page: where it starts, its length, and the HTML that takes its place (empty
// where the server adds nothing there).
struct MarkerPlace {
    std::size_t at = 0;
    std::size_t length = 0;
    std::string_view html;
};

// The markers a fill in place keeps track of; a page with more is filled through a copy.
inline constexpr std::size_t kMarkersInPlace = 8;

// Finds the markers of known parts in page, in order, each with its part from parts, and writes the first
// places.size() of them to places; fill counts them all. Returns how many it wrote.
std::size_t FindMarkers(std::string_view page, std::span<const PagePart> parts, std::span<MarkerPlace> places,
                        PageFill& fill);

// Fills a page in place: text holds the page's size bytes and room for filledSize, the page's size with every
// place filled. Moves the text forward when the page up to the end of each place is never longer once filled,
// backward when it is never shorter; false, and nothing changed, when neither holds (the page is then filled
// through a copy).
bool FillInPlace(char* text, std::size_t size, std::size_t filledSize, std::span<const MarkerPlace> places) noexcept;

// Writes page to out with each marker of a known part replaced by the part of that name in parts, or by nothing;
// the rest byte for byte. out is replaced (its room reused).
PageFill FillPageParts(std::string_view page, std::span<const PagePart> parts, std::string& out);

// Fills the parts in page in place (a std::string or the module's string): unchanged, and nothing copied, when it
// holds no marker; moved within its own room (grown first where the parts make it longer) when it can be.
template <class Text> PageFill FillPageParts(Text& page, std::span<const PagePart> parts) {
    const std::string_view view(page.data(), page.size());
    std::array<MarkerPlace, kMarkersInPlace> places;
    PageFill fill;
    const std::size_t count = FindMarkers(view, parts, places, fill);
    if (!fill.markers) return fill;
    const std::span<const MarkerPlace> found(places.data(), count);
    std::size_t filledSize = view.size();
    for (const MarkerPlace& place : found)
        filledSize = filledSize - place.length + place.html.size();
    if (count == fill.markers) {
        const std::size_t size = page.size();
        if (filledSize > size) page.resize(filledSize);
        if (FillInPlace(page.data(), size, filledSize, found)) {
            page.resize(filledSize);
            return fill;
        }
        page.resize(size);
    }
    thread_local std::string filled;
    FillPageParts(std::string_view(page.data(), page.size()), parts, filled);
    page.assign(filled.data(), filled.size());
    return fill;
}

} // namespace blockpage::pages
