#include "features.h"

#include <page_tokens.h>

#include <algorithm>
#include <array>

namespace blockpage::tool {

namespace {

using cf::response_provider::Settings;

namespace tokens = blockpage::tokens;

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

const std::array<FeatureInfo, 6> kFeatures = {{
    {Feature::kFileDownloadControl, "file-download-control", "File download control", "file_download_control.html",
     "file_download_control", &Settings::fileDownloadControl, "http://downloads.example.com/tools/setup.exe",
     tokens::kFileDownloadControl, false},
    {Feature::kAntiPhishing, "anti-phishing", "Anti-phishing", "anti_phishing.html", "anti_phishing",
     &Settings::antiPhishing, "http://login.example.net/account/verify?session=8f3a", tokens::kAntiPhishing, false},
    {Feature::kPersonalInfoControl, "personal-info-control", "Personal info control", "personal_info_control.html",
     "personal_info_control", &Settings::personalInfoControl, "https://forms.example.org/contact?phone=5550100",
     tokens::kPersonalInfoControl, false},
    {Feature::kInternetUsageControl, "internet-usage-control", "Internet usage control", "internet_usage_control.html",
     "internet_usage_control", &Settings::internetUsageControl, "https://video.example.com/watch/12345",
     tokens::kInternetUsageControl, false},
    {Feature::kAntiMalware, "anti-malware", "Anti-malware", "anti_malware.html", "anti_malware", &Settings::antiMalware,
     "http://files.example.com/invoice-2024.pdf.exe", tokens::kAntiMalware, false},
    {Feature::kWebSiteControl, "web-site-control", "Web site control", "web_site_control.html", "web_site_control",
     &Settings::webSiteControl, "http://games.example.com/play/online", tokens::kWebSiteControl, true},
}};

const std::array<FeatureInfo, 6>& Table() {
    static const std::array<FeatureInfo, 6> table = [] {
        std::array<FeatureInfo, 6> filled;
        for (std::size_t i = 0; i < filled.size(); ++i)
            filled[i] = WithTokens(kFeatures[i]);
        return filled;
    }();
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
    const auto& table = Table();
    return *std::find_if(table.begin(), table.end(),
                         [feature](const FeatureInfo& info) { return info.feature == feature; });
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

} // namespace blockpage::tool
