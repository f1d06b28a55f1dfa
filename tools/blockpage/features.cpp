/*
 * Holds the tool's fixed description of each feature and the lookups over it. Info joins a row of
 * the shared feature table with a sample address, the tokens a page fills or clears and its
 * translation keys. The results sit in one constant array, and the functions below hand out views
 * of it or search it by name or by enumerator.
 */
#include "features.h"

#include <algorithm>
#include <array>

namespace blockpage::tool {

namespace {

// The table's row of feature and what the tool adds to it.
FeatureInfo Info(Feature feature, std::string_view sampleUrl, std::span<const std::string_view> fills,
                 std::span<const std::string_view> clears, std::span<const std::string_view> keys,
                 bool usesCategories) {
    // The template's file name is derived from the stem: a stem "abc" gives "abc.html".
    const features::FeatureRow& row = features::Row(feature);
    return {feature, row.name, row.title,     std::string(row.stem) + ".html", row.stem, row.settings, sampleUrl, fills,
            clears,  keys,     usesCategories};
}

// Tokens filled at loading and initialisation, and the page's URL, digest and timestamp: every feature.
#define BLOCKPAGE_COMMON_TOKENS                                                                                        \
    "%RTL_SUPPORT_TEXT_DIRECTION%", "$PRODUCT", "$PRODNAME1", "$PRODNAME2", "$Action", "$DetailsTitle",                \
        "$UrlSectionTitle", "$Reason", "%URLTOREPORT%", "%URLTOREPORTDIGEST%", "$MessageGeneratedTimestamp"
// Each of these keys also appears with a "$" among the common tokens. Both lists are macros
// because an array cannot be spliced into the initialiser of another one.
#define BLOCKPAGE_COMMON_KEYS "Action", "DetailsTitle", "UrlSectionTitle", "Reason", "MessageGeneratedTimestamp"

// Shared by file download, personal info and internet usage control. These three have no report
// link, so its two tokens are listed as cleared; the other features list the same two as filled.
constexpr std::string_view kParentalFills[] = {BLOCKPAGE_COMMON_TOKENS, "$BlockedByParentalControl", "%REASON_INFO%"};
constexpr std::string_view kParentalClears[] = {"%FALSEPOSITIVEWARNURL%", "$FalsePositiveWarn"};
constexpr std::string_view kAntiPhishingFills[] = {BLOCKPAGE_COMMON_TOKENS,  "$BlockedByWebAV",    "%DETECTSOURCE%",
                                                   "%FALSEPOSITIVEWARNURL%", "$FalsePositiveWarn", "%TITLE_BACKGROUND%",
                                                   "%PANEL_BACKGROUND%"};
// Differs from the anti-phishing list in lacking the two background tokens.
constexpr std::string_view kAntiMalwareFills[] = {BLOCKPAGE_COMMON_TOKENS, "$BlockedByWebAV", "%DETECTSOURCE%",
                                                  "%FALSEPOSITIVEWARNURL%", "$FalsePositiveWarn"};
constexpr std::string_view kWebSiteControlFills[] = {
    BLOCKPAGE_COMMON_TOKENS, "$BlockedByParentalControl", "%REASON_INFO%",     "%FALSEPOSITIVEWARNURL%",
    "$FalsePositiveWarn",    "%TITLE_BACKGROUND%",        "%PANEL_BACKGROUND%"};

constexpr std::string_view kFileDownloadKeys[] = {BLOCKPAGE_COMMON_KEYS, "BlockedByParentalControl", "FDKReason"};
constexpr std::string_view kPersonalInfoKeys[] = {BLOCKPAGE_COMMON_KEYS, "BlockedByParentalControl", "PICReason"};
// Beyond the common keys there is one text for each of the three internet usage reasons.
constexpr std::string_view kInternetUsageKeys[] = {BLOCKPAGE_COMMON_KEYS, "BlockedByParentalControl",
                                                   "IUCDayLimitExhausted", "IUCForbiddenDayPeriod", "IUCOutagePeriod"};
constexpr std::string_view kAntiPhishingKeys[] = {BLOCKPAGE_COMMON_KEYS, "BlockedByWebAV",  "FalsePositiveWarn",
                                                  "DetectDatabase",      "DetectHeuristic", "DetectCloud"};
constexpr std::string_view kAntiMalwareKeys[] = {BLOCKPAGE_COMMON_KEYS, "BlockedByWebAV", "FalsePositiveWarn",
                                                 "SourceUndefined",     "SourceDatabase", "SourceCloud",
                                                 "SourceUserList"};
// Four keys cover the verdict reasons from none to black list and four cover the category reasons.
// There is no key for the category verdict itself.
constexpr std::string_view kWebSiteControlKeys[] = {
    BLOCKPAGE_COMMON_KEYS,        "BlockedByParentalControl",  "FalsePositiveWarn",
    "WSCVerdictReasonNoReason",   "WSCVerdictReasonWhiteList", "WSCVerdictReasonExclusiveWhiteList",
    "WSCVerdictReasonBlackList",  "WSCCategoryReasonNoReason", "WSCCategoryReasonDatabase",
    "WSCCategoryReasonHeuristic", "WSCCategoryReasonCloud"};

#undef BLOCKPAGE_COMMON_TOKENS
#undef BLOCKPAGE_COMMON_KEYS

// Indexed by the table's order.
const std::array<FeatureInfo, features::kCount> kFeatures = {{
    Info(Feature::kFileDownloadControl, "http://downloads.example.com/tools/setup.exe", kParentalFills, kParentalClears,
         kFileDownloadKeys, false),
    Info(Feature::kAntiPhishing, "http://login.example.net/account/verify?session=8f3a", kAntiPhishingFills, {},
         kAntiPhishingKeys, false),
    Info(Feature::kPersonalInfoControl, "https://forms.example.org/contact?phone=5550100", kParentalFills,
         kParentalClears, kPersonalInfoKeys, false),
    Info(Feature::kInternetUsageControl, "https://video.example.com/watch/12345", kParentalFills, kParentalClears,
         kInternetUsageKeys, false),
    Info(Feature::kAntiMalware, "http://files.example.com/invoice-2024.pdf.exe", kAntiMalwareFills, {},
         kAntiMalwareKeys, false),
    Info(Feature::kWebSiteControl, "http://games.example.com/play/online", kWebSiteControlFills, {},
         kWebSiteControlKeys, true),
}};

} // namespace

// The array lives as long as the program, so the span and pointers to its elements stay valid. It
// is filled during static initialisation, so initialisers in other source files must not rely on
// it.
std::span<const FeatureInfo> Features() {
    return kFeatures;
}

// The match is exact and case-sensitive; an unknown or empty name that no row carries gives null,
// which the caller has to test.
const FeatureInfo* FindFeature(std::string_view name) noexcept {
    const auto it =
        std::find_if(kFeatures.begin(), kFeatures.end(), [name](const FeatureInfo& info) { return info.name == name; });
    return it == kFeatures.end() ? nullptr : &*it;
}

// Uses the enumerator's number as the index without a bounds check, so the rows of kFeatures must
// stand in the order of the enumerators. Swapping two rows would silently return the wrong
// feature.
const FeatureInfo& InfoOf(Feature feature) noexcept {
    return kFeatures[static_cast<std::size_t>(feature)];
}

// Joins the names in table order with ", " between them, for help and error messages.
std::string FeatureNames() {
    std::string names;
    for (const FeatureInfo& info : kFeatures) {
        if (!names.empty()) names += ", ";
        names += info.name;
    }
    return names;
}

// A product type "Abc" gives the key "ProductName_Abc_Full". The type is inserted as it is, so its
// letter case matters.
std::string ProductNameKey(std::string_view productType) {
    return "ProductName_" + std::string(productType) + "_Full";
}

} // namespace blockpage::tool
