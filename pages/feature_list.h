// The six notification features of the module's feature table, with what the tool adds: a sample address, what
// the module fills into their templates and the localization keys it asks for.
#pragma once

#include <oru/blockpage.h>
#include <oru/feature_table.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace blockpage::pages {

using blockpage::features::Feature;

struct FeatureInfo {
    Feature feature;
    std::string_view name;             // on the command line: "anti-phishing"
    std::string_view title;            // for people: "Anti-phishing"
    std::string templateFile;          // in the templates folder: the table's stem and ".html"
    std::string_view localizationName; // <translations>/<language>/<localizationName>.json: the table's stem
    cf::response_provider::FeatureTemplateSettings cf::response_provider::Settings::*settings;
    std::string_view sampleUrl; // the --url default
    unsigned bit;               // the feature's bit in the module's token table
    bool usesCategories;        // category names from categories.json
    // From the module's token table:
    std::vector<std::string_view> fills = {};    // tokens the module replaces by a value
    std::vector<std::string_view> optional = {}; // of those, the ones a template need not hold ("$LanguageTag")
    std::vector<std::string_view> clears = {};   // tokens the module removes (allowed, never needed)
    std::vector<std::string_view> keys = {};     // keys asked for, besides the product name and optional ones
};

// In table order, which is the order the tool lists them in.
std::span<const FeatureInfo> Features();
const FeatureInfo* FindFeature(std::string_view name) noexcept;
const FeatureInfo& InfoOf(Feature feature) noexcept;
// "file-download-control, anti-phishing, ..."
std::string FeatureNames();

// The key of the product's full name for a product type ("Home" -> "ProductName_Home_Full").
std::string ProductNameKey(std::string_view productType);

} // namespace blockpage::pages
