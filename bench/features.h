// The six features as the benchmarks name them, with their sample files and the values of their verdicts.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace bench {

enum class Feature {
    FileDownloadControl,
    PersonalInfoControl,
    InternetUsageControl,
    AntiPhishing,
    AntiMalware,
    WebSiteControl
};

struct FeatureInfo {
    Feature feature;
    const char* name; // the sample files' base name and the localization name
};

inline constexpr std::array<FeatureInfo, 6> kFeatures = {{
    {Feature::FileDownloadControl, "file_download_control"},
    {Feature::PersonalInfoControl, "personal_info_control"},
    {Feature::InternetUsageControl, "internet_usage_control"},
    {Feature::AntiPhishing, "anti_phishing"},
    {Feature::AntiMalware, "anti_malware"},
    {Feature::WebSiteControl, "web_site_control"},
}};

// The benchmark verdicts: internet usage reason 1, anti-phishing source 1, anti-malware type 1, web site control
// reason 4 with these two categories (their reasons 1 and 2).
inline constexpr std::uint32_t kCategoryIds[2] = {2, 6};
inline constexpr std::uint32_t kCategoryReasons[2] = {1, 2};

} // namespace bench
