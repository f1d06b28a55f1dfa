// What the fault sweeps and the thread stress drive through the exports: templates that use every token of
// their feature, translations with every key the features ask for, and a table of verdicts of every feature,
// each marked with the result the module gives for it when nothing fails.
#pragma once

#include "../integration/module_fixture.h"

#include <oru/blockpage.h>
#include <oru/feature_table.h>
#include <oru/objptr.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace blockpage::test::scenario {

using blockpage::features::Feature;

// Every feature of the module's table, in its order.
inline constexpr auto kFeatures = [] {
    std::array<Feature, blockpage::features::kCount> all{};
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = blockpage::features::kFeatures[i].feature;
    return all;
}();

inline constexpr std::uint32_t kEnglish = 1;
inline constexpr std::uint32_t kArabic = 0;

std::string_view FeatureName(Feature feature) noexcept;
// The template's file name in the templates folder.
std::string_view TemplateFile(Feature feature) noexcept;
// A template with every token the feature fills, the direction token, and a token it never fills.
std::string TemplateText(Feature feature);

// Writes the six templates into templates and English and Arabic translations into translations.
void WriteFiles(const ScratchFolder& templates, const ScratchFolder& translations);
// Settings naming the six templates of WriteFiles in the folder, localization name "common".
cf::response_provider::Settings MakeSettings(const fs::path& templates);
// The feature's template file name in settings.
oru::string16_t& TemplateFileOf(cf::response_provider::Settings& settings, Feature feature) noexcept;

// One provider of each feature and the placeholder provider.
struct Providers {
    oru::objptr_t<cf::file_download_control::IHttpResponseProvider> fileDownloadControl;
    oru::objptr_t<cf::personal_info_control::IHttpResponseProvider> personalInfoControl;
    oru::objptr_t<cf::internet_usage_control::IHttpResponseProvider> internetUsageControl;
    oru::objptr_t<cf::anti_phishing::http::IHttpResponseProvider> antiPhishing;
    oru::objptr_t<cf::anti_malware::IHttpResponseProvider> antiMalware;
    oru::objptr_t<cf::web_site_control::http::IHttpResponseProvider> webSiteControl;
    oru::objptr_t<IBlockedResourceProvider> placeholders;

    bool Has(Feature feature) const noexcept;
    void Reset() noexcept;
};

// Asks the component's source of a feature for a provider into providers (its slot stays null on failure).
oru::ResultCode Obtain(IObject* component, Feature feature, std::uint32_t language, Providers& providers);
oru::ResultCode ObtainPlaceholders(IObject* component, Providers& providers);

// A verdict of one feature, composed on a provider set.
struct VerdictCase {
    std::string name;
    Feature feature;
    // The result without faults: 0 or the failure the verdict itself causes.
    oru::ResultCode expected;
    std::function<oru::ResultCode(const Providers&, oru::string8_t*)> compose;
};

// Verdicts of every feature, the URL (and false-positive URL) in each of them being url; both valid verdicts of
// each feature's table rows and verdicts the feature refuses.
std::vector<VerdictCase> VerdictCases(const std::string& url);

// The page with every "HH:MM:SS" time of day as "hh:mm:ss": the only part that changes between compositions.
std::string WithoutTime(std::string page);

// The %NAME% placeholders left in a page, in order.
std::vector<std::string> Placeholders(std::string_view page);

// The placeholder answers.
inline constexpr std::size_t kGifSize = 43;
inline constexpr std::size_t kSwfSize = 37;

} // namespace blockpage::test::scenario
