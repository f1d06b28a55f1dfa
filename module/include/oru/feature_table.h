// The six notification features, listed once: their names, where their settings sit, the interfaces that serve
// them and the verdict each composes. The component, the blockpage tool, the benchmarks, the fuzzers and the tests
// take their lists of features from this table.
#pragma once

#include <oru/blockpage.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

namespace blockpage::features {

// In table order, which is the order the tool lists the features in.
enum class Feature : std::uint8_t {
    kFileDownloadControl,
    kAntiPhishing,
    kPersonalInfoControl,
    kInternetUsageControl,
    kAntiMalware,
    kWebSiteControl,
};
inline constexpr std::size_t kCount = 6;

using cf::response_provider::FeatureTemplateSettings;
using cf::response_provider::Settings;

struct FeatureRow {
    Feature feature;
    std::string_view name;  // "anti-phishing": on the command line, in test and benchmark names
    std::string_view title; // "Anti-phishing": for people
    std::string_view stem;  // "anti_phishing": the sample template's and translation file's base name
    FeatureTemplateSettings Settings::*settings;
    oru::iid_t sourceIid;   // the component's interface that hands out the feature's providers
    oru::iid_t providerIid; // the provider's interface
};

// The types of a feature: Source (the component's interface), Provider (what it hands out), Verdict.
template <Feature> struct FeatureTypes;

namespace detail {
template <Feature kF, class SourceT> struct TypesOf {
    static constexpr Feature kFeature = kF;
    using Source = SourceT;
    using Provider = typename Source::provider_type;
    using Verdict = typename Provider::verdict_type;
};
} // namespace detail

template <>
struct FeatureTypes<Feature::kFileDownloadControl>
    : detail::TypesOf<Feature::kFileDownloadControl, cf::response_provider::IFileDownloadControlProviderSource> {};
template <>
struct FeatureTypes<Feature::kAntiPhishing>
    : detail::TypesOf<Feature::kAntiPhishing, cf::response_provider::IAntiPhishingProviderSource> {};
template <>
struct FeatureTypes<Feature::kPersonalInfoControl>
    : detail::TypesOf<Feature::kPersonalInfoControl, cf::response_provider::IPersonalInfoControlProviderSource> {};
template <>
struct FeatureTypes<Feature::kInternetUsageControl>
    : detail::TypesOf<Feature::kInternetUsageControl, cf::response_provider::IInternetUsageControlProviderSource> {};
template <>
struct FeatureTypes<Feature::kAntiMalware>
    : detail::TypesOf<Feature::kAntiMalware, cf::response_provider::IAntiMalwareProviderSource> {};
template <>
struct FeatureTypes<Feature::kWebSiteControl>
    : detail::TypesOf<Feature::kWebSiteControl, cf::response_provider::IWebSiteControlProviderSource> {};

namespace detail {
template <Feature kF>
constexpr FeatureRow MakeRow(std::string_view name, std::string_view title, std::string_view stem,
                             FeatureTemplateSettings Settings::*settings) {
    using Types = FeatureTypes<kF>;
    return {kF, name, title, stem, settings, Types::Source::kIid, Types::Provider::kIid};
}
} // namespace detail

inline constexpr FeatureRow kFeatures[kCount] = {
    detail::MakeRow<Feature::kFileDownloadControl>("file-download-control", "File download control",
                                                   "file_download_control", &Settings::fileDownloadControl),
    detail::MakeRow<Feature::kAntiPhishing>("anti-phishing", "Anti-phishing", "anti_phishing", &Settings::antiPhishing),
    detail::MakeRow<Feature::kPersonalInfoControl>("personal-info-control", "Personal info control",
                                                   "personal_info_control", &Settings::personalInfoControl),
    detail::MakeRow<Feature::kInternetUsageControl>("internet-usage-control", "Internet usage control",
                                                    "internet_usage_control", &Settings::internetUsageControl),
    detail::MakeRow<Feature::kAntiMalware>("anti-malware", "Anti-malware", "anti_malware", &Settings::antiMalware),
    detail::MakeRow<Feature::kWebSiteControl>("web-site-control", "Web site control", "web_site_control",
                                              &Settings::webSiteControl),
};

constexpr const FeatureRow& Row(Feature feature) noexcept {
    return kFeatures[static_cast<std::size_t>(feature)];
}

// The row named name ("anti-phishing"); null for none.
constexpr const FeatureRow* Find(std::string_view name) noexcept {
    for (const FeatureRow& row : kFeatures) {
        if (row.name == name) return &row;
    }
    return nullptr;
}

// visit(FeatureTypes<feature>{}) for a feature known at run time; its result.
template <class Visitor> decltype(auto) Visit(Feature feature, Visitor&& visit) {
    switch (feature) {
    case Feature::kFileDownloadControl:
        return visit(FeatureTypes<Feature::kFileDownloadControl>{});
    case Feature::kAntiPhishing:
        return visit(FeatureTypes<Feature::kAntiPhishing>{});
    case Feature::kPersonalInfoControl:
        return visit(FeatureTypes<Feature::kPersonalInfoControl>{});
    case Feature::kInternetUsageControl:
        return visit(FeatureTypes<Feature::kInternetUsageControl>{});
    case Feature::kAntiMalware:
        return visit(FeatureTypes<Feature::kAntiMalware>{});
    case Feature::kWebSiteControl:
        break;
    }
    return visit(FeatureTypes<Feature::kWebSiteControl>{});
}

// visit(FeatureTypes<feature>{}) for every feature, in table order.
template <class Visitor> void ForEach(Visitor&& visit) {
    for (const FeatureRow& row : kFeatures)
        Visit(row.feature, visit);
}

// Short names of the features' namespaces, for code that spells the verdicts and interfaces of several features:
// `using namespace blockpage::features::short_names;`.
namespace short_names {
namespace fdc = cf::file_download_control;
namespace pic = cf::personal_info_control;
namespace iuc = cf::internet_usage_control;
namespace ap = cf::anti_phishing::http;
namespace am = cf::anti_malware;
namespace wsc = cf::web_site_control::http;
} // namespace short_names

} // namespace blockpage::features
