// The tokens the module fills into a feature's template: for each, the stage that fills it, where its value
// comes from (a localization key, a verdict field or the module itself) and the features that fill or remove
// it. The module's fillers take their keys and tokens from this table; the blockpage tool compiles it too, for
// its template check and its token list, so that there is one list to keep.
#pragma once

#include <oru/feature_table.h>

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace blockpage::tokens {

enum class Stage {
    kLoad,       // when the template file has been read
    kInitialise, // once per provider, into its stored template
    kCompose,    // per page
};

enum class Source {
    kModule,  // a value the module produces (direction attribute, colours)
    kProduct, // the product name, from the key ProductName_<%ProductType%>_Full
    kKey,     // the localized text of a key
    kVerdict, // a verdict field, HTML-escaped
};

// One bit per feature: its place in the feature table.
constexpr unsigned BitOf(features::Feature feature) noexcept {
    return 1u << static_cast<unsigned>(feature);
}
inline constexpr unsigned kFileDownloadControl = BitOf(features::Feature::kFileDownloadControl);
inline constexpr unsigned kAntiPhishing = BitOf(features::Feature::kAntiPhishing);
inline constexpr unsigned kPersonalInfoControl = BitOf(features::Feature::kPersonalInfoControl);
inline constexpr unsigned kInternetUsageControl = BitOf(features::Feature::kInternetUsageControl);
inline constexpr unsigned kAntiMalware = BitOf(features::Feature::kAntiMalware);
inline constexpr unsigned kWebSiteControl = BitOf(features::Feature::kWebSiteControl);
inline constexpr unsigned kAllFeatures = (1u << features::kCount) - 1;
inline constexpr unsigned kParental =
    kFileDownloadControl | kPersonalInfoControl | kInternetUsageControl | kWebSiteControl;
inline constexpr unsigned kWebAV = kAntiPhishing | kAntiMalware;
inline constexpr unsigned kFalsePositive = kAntiPhishing | kAntiMalware | kWebSiteControl;

struct TokenEntry {
    std::string_view token;
    Stage stage;
    Source source;
    std::span<const std::string_view> keys; // the localization keys asked for the value (kKey), in order
    std::string_view value;                 // what the value is, for people
    unsigned fills;                         // features that fill the token
    unsigned clears = 0;                    // features that remove it
    bool optional = false;                  // filled when a template holds it; its key is asked only then
};

namespace keys {
inline constexpr std::string_view kAction[] = {"Action"};
inline constexpr std::string_view kDetailsTitle[] = {"DetailsTitle"};
inline constexpr std::string_view kUrlSectionTitle[] = {"UrlSectionTitle"};
inline constexpr std::string_view kReason[] = {"Reason"};
inline constexpr std::string_view kParentalText[] = {"BlockedByParentalControl"};
inline constexpr std::string_view kWebAVText[] = {"BlockedByWebAV"};
inline constexpr std::string_view kLanguageTag[] = {"LanguageTag"};
inline constexpr std::string_view kFileDownloadReason[] = {"FDKReason"};
inline constexpr std::string_view kPersonalInfoReason[] = {"PICReason"};
inline constexpr std::string_view kInternetUsageReasons[] = {"IUCDayLimitExhausted", "IUCForbiddenDayPeriod",
                                                             "IUCOutagePeriod"};
// By the verdict's reason (none, white list, exclusive white list, black list), and by a category's reason (none,
// database, heuristic, cloud); the token asks for both.
inline constexpr std::string_view kWebSiteControlVerdictReasons[] = {
    "WSCVerdictReasonNoReason", "WSCVerdictReasonWhiteList", "WSCVerdictReasonExclusiveWhiteList",
    "WSCVerdictReasonBlackList"};
inline constexpr std::string_view kWebSiteControlCategoryReasons[] = {
    "WSCCategoryReasonNoReason", "WSCCategoryReasonDatabase", "WSCCategoryReasonHeuristic", "WSCCategoryReasonCloud"};
inline constexpr auto kWebSiteControlReasons = [] {
    std::array<std::string_view, std::size(kWebSiteControlVerdictReasons) + std::size(kWebSiteControlCategoryReasons)>
        all{};
    std::size_t n = 0;
    for (std::string_view key : kWebSiteControlVerdictReasons)
        all[n++] = key;
    for (std::string_view key : kWebSiteControlCategoryReasons)
        all[n++] = key;
    return all;
}();
inline constexpr std::string_view kPhishingSources[] = {"DetectDatabase", "DetectHeuristic", "DetectCloud"};
inline constexpr std::string_view kMalwareSources[] = {"SourceUndefined", "SourceDatabase", "SourceCloud",
                                                       "SourceUserList"};
inline constexpr std::string_view kFalsePositiveWarn[] = {"FalsePositiveWarn"};
inline constexpr std::string_view kTimestamp[] = {"MessageGeneratedTimestamp"};
inline constexpr std::string_view kCategorySeparator = "CategorySeparator";
} // namespace keys

inline constexpr std::span<const std::string_view> kNone{};

// In the order the steps run.
inline constexpr TokenEntry kTokens[] = {
    {"%RTL_SUPPORT_TEXT_DIRECTION%", Stage::kLoad, Source::kModule, kNone,
     "dir=\"rtl\" for the language codes 0 and 9, else dir=\"ltr\"", kAllFeatures},
    {"$PRODUCT", Stage::kInitialise, Source::kProduct, kNone, "the product's full name", kAllFeatures},
    {"$PRODNAME1", Stage::kInitialise, Source::kProduct, kNone, "the product name up to its first space", kAllFeatures},
    {"$PRODNAME2", Stage::kInitialise, Source::kProduct, kNone, "the product name after its first space", kAllFeatures},
    {"$Action", Stage::kInitialise, Source::kKey, keys::kAction, "translated text", kAllFeatures},
    {"$DetailsTitle", Stage::kInitialise, Source::kKey, keys::kDetailsTitle, "translated text", kAllFeatures},
    {"$UrlSectionTitle", Stage::kInitialise, Source::kKey, keys::kUrlSectionTitle, "translated text", kAllFeatures},
    {"$Reason", Stage::kInitialise, Source::kKey, keys::kReason, "translated text", kAllFeatures},
    {"$BlockedByParentalControl", Stage::kInitialise, Source::kKey, keys::kParentalText, "translated text", kParental},
    {"$BlockedByWebAV", Stage::kInitialise, Source::kKey, keys::kWebAVText, "translated text", kWebAV},
    {"$LanguageTag", Stage::kInitialise, Source::kKey, keys::kLanguageTag,
     "the translation's BCP 47 language tag (for <html lang>)", kAllFeatures, 0, true},
    {"%URLTOREPORT%", Stage::kCompose, Source::kVerdict, kNone, "the blocked address (url)", kAllFeatures},
    {"%URLTOREPORTDIGEST%", Stage::kCompose, Source::kVerdict, kNone,
     "the blocked address cut to its first 40 bytes of whole characters, then \"<...>\" (url)", kAllFeatures},
    {"%REASON_INFO%", Stage::kCompose, Source::kKey, keys::kFileDownloadReason, "translated reason",
     kFileDownloadControl},
    {"%REASON_INFO%", Stage::kCompose, Source::kKey, keys::kPersonalInfoReason, "translated reason",
     kPersonalInfoControl},
    {"%REASON_INFO%", Stage::kCompose, Source::kKey, keys::kInternetUsageReasons,
     "translated reason, by the verdict's reason", kInternetUsageControl},
    {"%REASON_INFO%", Stage::kCompose, Source::kKey, keys::kWebSiteControlReasons,
     "translated verdict reason, or the matched categories (categories.json) each with its translated reason, "
     "joined by CategorySeparator",
     kWebSiteControl},
    {"%DETECTSOURCE%", Stage::kCompose, Source::kKey, keys::kPhishingSources,
     "translated detection source, by the verdict's source", kAntiPhishing},
    {"%DETECTSOURCE%", Stage::kCompose, Source::kKey, keys::kMalwareSources,
     "translated detection type, by the verdict's type", kAntiMalware},
    {"%FALSEPOSITIVEWARNURL%", Stage::kCompose, Source::kVerdict, kNone,
     "the false-alarm report address (falsePositiveWarnUrl)", kFalsePositive, kAllFeatures & ~kFalsePositive},
    {"$FalsePositiveWarn", Stage::kCompose, Source::kKey, keys::kFalsePositiveWarn,
     "translated text of the report link", kFalsePositive, kAllFeatures & ~kFalsePositive},
    {"$MessageGeneratedTimestamp", Stage::kCompose, Source::kKey, keys::kTimestamp,
     "translated text with {Timestamp}, the page's local time", kAllFeatures},
    {"%TITLE_BACKGROUND%", Stage::kCompose, Source::kModule, kNone,
     "#BF0A0A (red), or #DC9C00 (amber) for a mild verdict", kAntiPhishing | kWebSiteControl},
    {"%PANEL_BACKGROUND%", Stage::kCompose, Source::kModule, kNone,
     "#E33630 (red), or #FFC02D (amber) for a mild verdict", kAntiPhishing | kWebSiteControl},
};

namespace detail {
// Never defined: a compile-time lookup that reaches it is no constant expression, so the name that was looked up
// fails to compile where it is written.
void NotATokenOfTheTable();
} // namespace detail

// A token the module writes, by its text, looked up in the table at compile time: a text that is no token of the
// table does not compile, so no filler can fill a token the table does not list.
consteval std::string_view Token(std::string_view text) {
    for (const TokenEntry& entry : kTokens) {
        if (entry.token == text) return entry.token;
    }
    detail::NotATokenOfTheTable();
    return {};
}

// Keys a translation may define to change a page without a token of their own.
struct OptionalKey {
    std::string_view key;
    unsigned features;
    std::string_view use;
};
inline constexpr OptionalKey kOptionalKeys[] = {
    {keys::kCategorySeparator, kWebSiteControl, "joins the categories of %REASON_INFO% (default \", \")"},
};

constexpr bool HasKey(const TokenEntry& entry, std::string_view key) noexcept {
    for (std::string_view k : entry.keys) {
        if (k == key) return true;
    }
    return false;
}

// The token whose value is the text of key (the first row that asks for it); empty for none.
constexpr std::string_view TokenOfKey(std::string_view key) noexcept {
    for (const TokenEntry& entry : kTokens) {
        if (entry.source == Source::kKey && HasKey(entry, key)) return entry.token;
    }
    return {};
}

namespace detail {
constexpr bool SeenBefore(std::size_t i) noexcept {
    for (std::size_t j = 0; j < i; ++j) {
        if (kTokens[j].token == kTokens[i].token) return true;
    }
    return false;
}
constexpr std::size_t CountStage(Stage stage) noexcept {
    std::size_t count = 0;
    for (std::size_t i = 0; i < std::size(kTokens); ++i)
        count += kTokens[i].stage == stage && !SeenBefore(i);
    return count;
}
} // namespace detail

// Every distinct token of a stage, in table order.
template <Stage kStage> constexpr auto TokensOfStage() noexcept {
    std::array<std::string_view, detail::CountStage(kStage)> tokens{};
    std::size_t n = 0;
    for (std::size_t i = 0; i < std::size(kTokens); ++i) {
        if (kTokens[i].stage == kStage && !detail::SeenBefore(i)) tokens[n++] = kTokens[i].token;
    }
    return tokens;
}

// The keys of the initialise stage's texts that every feature asks for ("Action", ...), in order.
namespace detail {
constexpr bool IsCommonText(const TokenEntry& entry) noexcept {
    return entry.stage == Stage::kInitialise && entry.source == Source::kKey && entry.fills == kAllFeatures &&
           !entry.optional;
}
constexpr std::size_t CountCommonTexts() noexcept {
    std::size_t count = 0;
    for (const TokenEntry& entry : kTokens)
        count += IsCommonText(entry);
    return count;
}
} // namespace detail
constexpr auto CommonTextKeys() noexcept {
    std::array<std::string_view, detail::CountCommonTexts()> result{};
    std::size_t n = 0;
    for (const TokenEntry& entry : kTokens) {
        if (detail::IsCommonText(entry)) result[n++] = entry.keys[0];
    }
    return result;
}

} // namespace blockpage::tokens
