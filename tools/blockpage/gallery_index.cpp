/*
 * Builds the gallery's index page as one HTML string, with a section per feature that holds a
 * table of verdicts against languages. Header cells and body cells come from the same language
 * list in the same order, which is what lines up the columns. A change of feature between
 * neighbouring variants closes one table and opens the next, so variants must arrive grouped by
 * feature.
 */
#include "gallery.h"

#include "html_text.h"

namespace blockpage::tool {

namespace {

// Leaves the main element open for the sections; GalleryIndexHtml appends the closing tags.
constexpr const char* kHead = R"(<!DOCTYPE html>
<html lang="en" dir="ltr">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>blockpage gallery</title>
<style>
body{margin:0;font:16px/1.5 system-ui,"Noto Sans",sans-serif;color:#1b1f24;background:#f4f6f8}
main{max-width:72rem;margin:0 auto;padding:1.5rem}
h1{font-size:1.75rem;margin:0 0 .25rem}
h2{font-size:1.25rem;margin:2rem 0 .5rem}
p.lead{margin:0 0 1rem;color:#4a525c}
.table{overflow-x:auto}
table{border-collapse:collapse;background:#fff;width:100%}
th,td{border:1px solid #d5dbe1;padding:.5rem;text-align:start;vertical-align:top}
th[scope=col]{background:#e9edf1}
td a{display:block}
td img{display:block;width:100%;max-width:12rem;height:auto;border:1px solid #d5dbe1;margin-top:.25rem}
.error{color:#a3001b}
</style>
</head>
<body>
<main>
<h1>blockpage gallery</h1>
)";

// Compares addresses, so a copy of a variant or language would find nothing. Returns null when the
// pairing has no record.
const GalleryPage* PageOf(const std::vector<GalleryPage>& pages, const GalleryVariant& variant,
                          const host::Language& language) {
    for (const GalleryPage& page : pages) {
        if (page.variant == &variant && page.language == &language) return &page;
    }
    return nullptr;
}

} // namespace

std::string GalleryIndexHtml(const std::vector<GalleryVariant>& variants,
                             const std::vector<const host::Language*>& languages,
                             const std::vector<GalleryPage>& pages) {
    std::string html = kHead;
    html += "<p class=\"lead\">Every feature's notification page, composed by the module from the sample "
            "templates and translations, for representative verdicts in " +
            std::to_string(languages.size()) + " languages.</p>\n";
    const FeatureInfo* section = nullptr;
    for (const GalleryVariant& variant : variants) {
        // Neighbours of the same feature share a table. Sixteen variants in six groups give six
        // tables, each with its own header row.
        if (variant.feature != section) {
            if (section) html += "</tbody></table></div>\n</section>\n";
            section = variant.feature;
            const std::string id = std::string(section->name);
            html += "<section aria-labelledby=\"" + id + "\">\n<h2 id=\"" + id + "\">" + EscapeHtml(section->title) +
                    "</h2>\n<div class=\"table\"><table>\n<thead><tr><th scope=\"col\">"
                    "Verdict</th>";
            // One column per language after the verdict column; the row loop below must walk the
            // same list.
            for (const host::Language* language : languages) {
                html += "<th scope=\"col\">" + EscapeHtml(language->englishName) + " (" + language->folder + ")</th>";
            }
            html += "</tr></thead>\n<tbody>\n";
        }
        html += "<tr><th scope=\"row\">" + EscapeHtml(variant.label) + "</th>";
        for (const host::Language* language : languages) {
            // The cell is written even when no page is found, since a missing cell would shift the
            // later languages one column to the left.
            html += "<td>";
            if (const GalleryPage* page = PageOf(pages, variant, *language)) {
                if (page->error) {
                    html += "<span class=\"error\">" + EscapeHtml(*page->error) + "</span>";
                } else {
                    // The visible link text is just "page" in every cell, so the label names the
                    // verdict and the language for screen readers, as in "Cloud, German".
                    const std::string label = EscapeHtml(variant.label + ", " + language->englishName);
                    html += "<a href=\"" + LinkTo(page->file) + "\" hreflang=\"" + language->folder +
                            "\" aria-label=\"" + label + "\">page";
                    // The image sits inside the link and has an empty alt text, as the label
                    // already describes the target.
                    if (page->image) html += "<img src=\"" + LinkTo(*page->image) + "\" alt=\"\">";
                    html += "</a>";
                }
            }
            html += "</td>";
        }
        html += "</tr>\n";
    }
    // Closes the last table and section, if there was a variant at all.
    if (section) html += "</tbody></table></div>\n</section>\n";
    html += "</main>\n</body>\n</html>\n";
    return html;
}

} // namespace blockpage::tool
