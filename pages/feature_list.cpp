#include "pages/feature_list.h"

#include <page_tokens.h>

#include <algorithm>
#include <array>

namespace blockpage::pages {

namespace {

namespace tokens = blockpage::tokens;

// The feature table's row of feature and what the tool adds to it.
FeatureInfo Info(Feature feature, std::string_view sampleUrl, bool usesCategories) {
    const features::FeatureRow& row = features::Row(feature);
    return {feature,       row.name,     row.title, std::string(row.stem) + ".html",
            row.stem,      row.settings, sampleUrl, tokens::BitOf(feature),
            usesCategories};
}

template <class List> void AddOnce(List& list, std::string_view item) {
    if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

FeatureInfo WithTokens(FeatureInfo info) {
    for (const tokens::TokenEntry& entry : tokens::kTokens) {
        if (entry.fills & info.bit) {
            AddOnce(info.fills, entry.token);
            if (entry.optional) AddOnce(info.optional, entry.token);
            if (entry.source == tokens::Source::kKey && !entry.optional) {
                for (std::string_view key : entry.keys)
                    AddOnce(info.keys, key);
            }
        }
        if (entry.clears & info.bit) AddOnce(info.clears, entry.token);
    }
    return info;
}

// In the feature table's order.
const std::array<FeatureInfo, features::kCount>& Table() {
    static const std::array<FeatureInfo, features::kCount> table = {{
        WithTokens(Info(Feature::kFileDownloadControl, "http://downloads.example.com/tools/setup.exe", false)),
        WithTokens(Info(Feature::kAntiPhishing, "http://login.example.net/account/verify?session=8f3a", false)),
        WithTokens(Info(Feature::kPersonalInfoControl, "https://forms.example.org/contact?phone=5550100", false)),
        WithTokens(Info(Feature::kInternetUsageControl, "https://video.example.com/watch/12345", false)),
        WithTokens(Info(Feature::kAntiMalware, "http://files.example.com/invoice-2024.pdf.exe", false)),
        WithTokens(Info(Feature::kWebSiteControl, "http://games.example.com/play/online", true)),
    }};
    return table;
}

} // namespace

std::span<const FeatureInfo> Features() {
    return Table();
}

const FeatureInfo* FindFeature(std::string_view name) noexcept {
    const auto& table = Table();
    const auto it =
        std::find_if(table.begin(), table.end(), [name](const FeatureInfo& info) { return info.name == name; });
    return it == table.end() ? nullptr : &*it;
}

const FeatureInfo& InfoOf(Feature feature) noexcept {
    return Table()[static_cast<std::size_t>(feature)];
}

std::string FeatureNames() {
    std::string names;
    for (const FeatureInfo& info : Table()) {
        if (!names.empty()) names += ", ";
        names += info.name;
    }
    return names;
}

std::string ProductNameKey(std::string_view productType) {
    return "ProductName_" + std::string(productType) + "_Full";
}

} // namespace blockpage::pages
