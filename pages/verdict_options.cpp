#include "pages/verdict_options.h"

#include "pages/ascii_text.h"
#include "pages/page_error.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <system_error>

namespace blockpage::pages {

namespace {

constexpr NamedValue kInternetUsageReasons[] = {{"day-limit", 1}, {"forbidden-period", 2}, {"outage", 3}};
constexpr NamedValue kPhishingDetectSources[] = {{"database", 1}, {"heuristic", 2}, {"cloud", 3}};
constexpr NamedValue kMalwareDetectTypes[] = {{"undefined", 0}, {"database", 1}, {"cloud", 2}, {"user-list", 3}};
constexpr NamedValue kSiteVerdictReasons[] = {
    {"none", 0}, {"white-list", 1}, {"exclusive-white-list", 2}, {"black-list", 3}, {"category", 4}};
constexpr NamedValue kCategoryReasons[] = {{"none", 0}, {"database", 1}, {"heuristic", 2}, {"cloud", 3}};

bool SameName(std::string_view a, std::string_view b) noexcept {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

std::string Names(std::span<const NamedValue> names) {
    std::string text;
    for (const NamedValue& named : names) {
        if (!text.empty()) text += ", ";
        text += std::string(named.name) + " (" + std::to_string(named.value) + ")";
    }
    return text;
}

} // namespace

std::span<const NamedValue> InternetUsageReasons() {
    return kInternetUsageReasons;
}
std::span<const NamedValue> PhishingDetectSources() {
    return kPhishingDetectSources;
}
std::span<const NamedValue> MalwareDetectTypes() {
    return kMalwareDetectTypes;
}
std::span<const NamedValue> SiteVerdictReasons() {
    return kSiteVerdictReasons;
}
std::span<const NamedValue> CategoryReasons() {
    return kCategoryReasons;
}

host::Result<std::int64_t> ParseValue(std::string_view option, std::string_view text, std::span<const NamedValue> names,
                                      std::int64_t minimum, std::int64_t maximum) {
    for (const NamedValue& named : names) {
        if (SameName(named.name, text)) return named.value;
    }
    const std::string range = std::to_string(minimum) + ".." + std::to_string(maximum);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    const bool number = !text.empty() && end == text.data() + text.size() &&
                        (error == std::errc() || error == std::errc::result_out_of_range);
    if (!number) {
        return host::Result<std::int64_t>::Fail(std::string(option) + " " + Quoted(text) + ": expected one of " +
                                                Names(names) + " or a number " + range);
    }
    if (error == std::errc::result_out_of_range || value < minimum || value > maximum) {
        return host::Result<std::int64_t>::Fail(std::string(option) + " " + Quoted(text) + ": out of range " + range +
                                                " (the field's width)");
    }
    return value;
}

host::Result<CategoryMatch> ParseCategory(std::string_view option, std::string_view text) {
    using Result = host::Result<CategoryMatch>;
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) {
        return Result::Fail(std::string(option) + " " + Quoted(text) + ": expected ID:REASON, for example 2:heuristic");
    }
    const auto id = ParseValue(std::string(option) + " id", text.substr(0, colon), {}, 0, 0xFFFFFFFFll);
    if (!id) return Result::Fail(id.Error());
    const auto reason =
        ParseValue(std::string(option) + " reason", text.substr(colon + 1), CategoryReasons(), 0, 0xFFFFFFFFll);
    if (!reason) return Result::Fail(reason.Error());
    return CategoryMatch{static_cast<std::uint32_t>(*id), static_cast<std::uint32_t>(*reason)};
}

host::Result<Verdict> ParseVerdict(const VerdictTexts& texts, std::string_view prefix) {
    using Result = host::Result<Verdict>;
    const auto name = [prefix](std::string_view option) { return std::string(prefix) + std::string(option); };
    Verdict verdict;
    verdict.url = texts.url.value_or(std::string());
    verdict.falsePositiveUrl = texts.falsePositiveUrl.value_or(std::string());
    // The first bad value, in this order, is the one named.
    if (texts.reason) {
        const auto value = ParseValue(name("reason"), *texts.reason, InternetUsageReasons(), INT32_MIN, INT32_MAX);
        if (!value) return Result::Fail(value.Error());
        verdict.internetUsageReason = static_cast<std::int32_t>(*value);
    }
    if (texts.detectSource) {
        const auto value = ParseValue(name("detect-source"), *texts.detectSource, PhishingDetectSources(), 0, 255);
        if (!value) return Result::Fail(value.Error());
        verdict.detectSource = static_cast<std::uint8_t>(*value);
    }
    if (texts.detectType) {
        const auto value = ParseValue(name("detect-type"), *texts.detectType, MalwareDetectTypes(), 0, 255);
        if (!value) return Result::Fail(value.Error());
        verdict.detectType = static_cast<std::uint8_t>(*value);
    }
    for (const std::string& category : texts.categories) {
        auto match = ParseCategory(name("category"), category);
        if (!match) return Result::Fail(match.Error());
        verdict.categories.push_back(*match);
    }
    if (texts.verdictReason) {
        const auto value =
            ParseValue(name("verdict-reason"), *texts.verdictReason, SiteVerdictReasons(), 0, 0xFFFFFFFFll);
        if (!value) return Result::Fail(value.Error());
        verdict.verdictReason = static_cast<std::uint32_t>(*value);
    } else if (!verdict.categories.empty()) {
        verdict.verdictReason = 4;
    }
    return verdict;
}

std::string ReasonName(const FeatureInfo& feature, const Verdict& verdict) {
    const auto nameOf = [](std::span<const NamedValue> names, std::int64_t value) {
        for (const NamedValue& named : names) {
            if (named.value == value) return std::string(named.name);
        }
        return std::to_string(value);
    };
    switch (feature.feature) {
    case Feature::kInternetUsageControl:
        return nameOf(InternetUsageReasons(), verdict.internetUsageReason);
    case Feature::kAntiPhishing:
        return nameOf(PhishingDetectSources(), verdict.detectSource);
    case Feature::kAntiMalware:
        return nameOf(MalwareDetectTypes(), verdict.detectType);
    case Feature::kWebSiteControl:
        return nameOf(SiteVerdictReasons(), verdict.verdictReason);
    default:
        return {};
    }
}

} // namespace blockpage::pages
