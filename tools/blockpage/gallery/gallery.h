// The gallery: representative verdicts of every feature, composed in every sample language, and the index
// page that links them.
#pragma once

#include "pages/feature_list.h"
#include "pages/verdict_options.h"

#include <blockpage_host/language_table.h>

#include <optional>
#include <string>
#include <vector>

namespace blockpage::tool {

struct GalleryVariant {
    const pages::FeatureInfo* feature = nullptr;
    std::string id;    // part of the file names: "heuristic"
    std::string label; // for people: "Heuristic detection"
    pages::Verdict verdict;
};

// The verdicts the gallery shows, feature by feature.
std::vector<GalleryVariant> GalleryVariants();

struct GalleryPage {
    const GalleryVariant* variant = nullptr;
    const host::Language* language = nullptr;
    std::string file;                 // the page's file name in the gallery folder
    std::optional<std::string> image; // its screenshot's file name
    std::optional<std::string> error; // why it has no page
};

// The gallery's own index.html.
std::string GalleryIndexHtml(const std::vector<GalleryVariant>& variants,
                             const std::vector<const host::Language*>& languages,
                             const std::vector<GalleryPage>& pages);

} // namespace blockpage::tool
