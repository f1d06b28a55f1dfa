#include "gallery/gallery.h"

#include "gallery/html_text.h"

#include <algorithm>

namespace blockpage::tool {

namespace {

// Ends inside the open main element, which GalleryIndexHtml closes after the last section.
constexpr const char* kHead = R"(<!DOCTYPE html>
<html lang="en" dir="ltr">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>blockpage gallery</title>
<style>
body{margin:0;font:16px/1.5 system-ui,"Noto Sans",sans-serif;color:#1b1f24;background:#f4f6f8}
main{max-width:90rem;margin:0 auto;padding:1.5rem}
h1{font-size:1.75rem;margin:0 0 .25rem}
h2{font-size:1.5rem;margin:2.5rem 0 .5rem}
h3{font-size:1.125rem;margin:1.5rem 0 .5rem}
p.lead{margin:0 0 1rem;color:#4a525c}
ul.pages{list-style:none;margin:0;padding:0;display:grid;gap:1rem;grid-template-columns:repeat(auto-fill,minmax(20rem,1fr))}
ul.pages li{background:#fff;border:1px solid #d5dbe1;border-radius:.5rem;padding:.5rem}
ul.pages a{color:#0a4fb5;font-weight:600}
ul.pages a:focus-visible{outline:3px solid #0a4fb5;outline-offset:2px}
ul.pages img{display:block;width:100%;height:auto;border:1px solid #d5dbe1;margin-top:.5rem}
.error{color:#a3001b}
</style>
</head>
<body>
<main>
<h1>blockpage gallery</h1>
)";

// Matches by address, not by content, so the pages must point into the very variants and languages
// that the caller passes to GalleryIndexHtml.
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
    // Languages by their English names, the order a reader looks for them in.
    std::vector<const host::Language*> ordered = languages;
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const host::Language* a, const host::Language* b) { return a->englishName < b->englishName; });
    std::string html = kHead;
    html += "<p class=\"lead\">Every feature's notification page, composed by the module from the sample "
            "templates and translations, for representative verdicts in " +
            std::to_string(languages.size()) + " languages.</p>\n";
    const pages::FeatureInfo* section = nullptr;
    for (const GalleryVariant& variant : variants) {
        if (variant.feature != section) {
            if (section) html += "</section>\n";
            section = variant.feature;
            const std::string id = std::string(section->name);
            html += "<section aria-labelledby=\"" + id + "\">\n<h2 id=\"" + id + "\">" + EscapeHtml(section->title) +
                    "</h2>\n";
        }
        html += "<h3>" + EscapeHtml(variant.label) + "</h3>\n<ul class=\"pages\">\n";
        for (const host::Language* language : ordered) {
            const GalleryPage* page = PageOf(pages, variant, *language);
            if (!page) continue;
            const std::string name =
                EscapeHtml(std::string(section->title) + ", " + variant.label + ", " + language->englishName);
            html += "<li>";
            if (page->error) {
                html += name + ": <span class=\"error\">" + EscapeHtml(*page->error) + "</span>";
            } else {
                html += "<a href=\"" + LinkTo(page->file) + "\" hreflang=\"" + language->folder + "\">" + name;
                if (page->image) html += "<img src=\"" + LinkTo(*page->image) + "\" alt=\"\">";
                html += "</a>";
            }
            html += "</li>\n";
        }
        html += "</ul>\n";
    }
    if (section) html += "</section>\n";
    html += "</main>\n</body>\n</html>\n";
    return html;
}

} // namespace blockpage::tool
