/*
 * Turns a verdict into an HTML page through the module's providers and notes what the page still
 * lacks. Compose fills the record type that belongs to the feature, and ComposeRecord hands it to
 * a provider kept per feature and language. The missing keys the session recorded meanwhile,
 * together with the template's tokens, then go to FindWhatIsNotWhole. Its findings in notWhole_
 * describe the latest composed page only, so they have to be read before the next one is composed.
 */
#include "page_composer.h"

#include "template_check.h"

#include <blockpage_host/text.h>

#include <page_tokens.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

namespace blockpage::tool {

namespace {

namespace rp = cf::response_provider;

// Passes the length along, since a string_view need not end in a null character.
void SetText(oru::string8_t& target, std::string_view text) {
    target.assign(text.data(), text.size());
}

std::string Describe(const FeatureInfo& feature, const host::Language& language) {
    return std::string(feature.name) + " (" + language.folder + ")";
}

} // namespace

PageComposer::~PageComposer() = default;

// Source is not part of the cache key, so a feature must be asked for with the same Source each
// time; otherwise the cast at the end would yield the wrong interface. The switch in Compose keeps
// that pairing.
template <class Source>
typename Source::provider_type& PageComposer::Provider(const FeatureInfo& feature, const host::Language& language) {
    using ProviderType = typename Source::provider_type;
    // The lookup creates an empty slot. If getting the provider throws, the slot stays empty and
    // the next call tries again.
    auto& slot = providers_[{feature.feature, language.code}];
    if (!slot) {
        const std::size_t records = session_.RecordCount();
        slot = session_.GetProvider<Source>(&feature, language.code, Describe(feature, language),
                                            {&feature, language.folder});
        // Keys found missing while the provider is obtained are noted only this once. They are
        // kept beside it so that later pages from the cached provider still report them.
        initialMissing_[{feature.feature, language.code}] = session_.MissingKeysSince(records);
    }
    // The slot holds the provider's own interface, stored through its IObject base.
    return *static_cast<ProviderType*>(slot.get());
}

template <class Source, class Record>
std::string PageComposer::ComposeRecord(const FeatureInfo& feature, const host::Language& language,
                                        const Record& record) {
    // Has to come before initialMissing_ is read, because the first call for a feature and
    // language fills that entry.
    auto& provider = Provider<Source>(feature, language);
    // A copy, so that keys missing from this one page do not stick to the provider's list.
    std::vector<std::string> missing = initialMissing_[{feature.feature, language.code}];
    const std::size_t records = session_.RecordCount();
    oru::string8_t page;
    session_.Require(Describe(feature, language) + ": the module composed no page",
                     [&] { return provider.ComposeNotificationHtml(&record, &page); }, {&feature, language.folder});
    std::string html(page.data(), page.size());
    // Adds this page's keys without repeats: with A known from the provider and A and B recorded
    // now, the list becomes A, B.
    for (std::string& key : session_.MissingKeysSince(records)) {
        if (std::find(missing.begin(), missing.end(), key) == missing.end()) missing.push_back(std::move(key));
    }
    FindWhatIsNotWhole(feature, language, html, std::move(missing));
    return html;
}

// strict changes only the word before each line. Nothing is thrown or returned, so the effect on
// the exit status is left to the caller.
void ReportNotWhole(const std::vector<std::string>& lines, bool strict) {
    for (const std::string& line : lines)
        std::fprintf(stderr, "%s: %s\n", strict ? "error" : "warning", line.c_str());
    std::fflush(stderr);
}

// Cached by feature alone, so pages in different languages are compared with the same text and the
// file is read once.
const std::string& PageComposer::TemplateText(const FeatureInfo& feature) {
    const auto found = templates_.find(feature.feature);
    if (found != templates_.end()) return found->second;
    std::ifstream in(session_.TemplatePath(feature.feature), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return templates_[feature.feature] = content.str();
}

// Works in two passes. The first goes through the template's tokens still on the page and names a
// missing key as the cause where one fits; the second reports the missing keys that no token
// accounted for. With Title and Body missing and only $Title left on the page, the first pass
// reports $Title with its key and the second reports Body.
void PageComposer::FindWhatIsNotWhole(const FeatureInfo& feature, const host::Language& language,
                                      const std::string& page, std::vector<std::string> missingKeys) {
    namespace tokens = blockpage::tokens;
    notWhole_.clear();
    const std::string what = Describe(feature, language) + ": ";
    // Runs parallel to missingKeys and marks the keys already reported with a token, so that the
    // second pass does not repeat them.
    std::vector<bool> named(missingKeys.size(), false);
    // The key whose missing text left token on the page, if any.
    auto keyOf = [&](std::string_view token) -> std::ptrdiff_t {
        for (std::size_t i = 0; i < missingKeys.size(); ++i) {
            const std::string& key = missingKeys[i];
            // A key matches through the token table or as its own name after a dollar sign: Title
            // matches $Title. The first matching key in list order wins.
            if (tokens::TokenOfKey(key) == token || token == "$" + key) return static_cast<std::ptrdiff_t>(i);
            // A product token has no single key of its own here: a missing key that starts with
            // "ProductName_" explains it.
            for (const tokens::TokenEntry& entry : tokens::kTokens) {
                if (entry.token == token && entry.source == tokens::Source::kProduct &&
                    key.rfind("ProductName_", 0) == 0)
                    return static_cast<std::ptrdiff_t>(i);
            }
        }
        return -1;
    };
    std::vector<std::string> seen;
    // The tokens come from the template and not from the page, so text in a verdict's URL that
    // merely looks like a token is not reported.
    for (const TokenAt& token : TokensIn(TemplateText(feature))) {
        // A token used several times in the template gets one line at most.
        if (std::find(seen.begin(), seen.end(), token.text) != seen.end()) continue;
        seen.push_back(token.text);
        if (page.find(token.text) == std::string::npos) continue;
        const bool filled = std::find(feature.fills.begin(), feature.fills.end(), token.text) != feature.fills.end();
        // The missing key is looked up before filled is considered, so even a token listed in
        // feature.fills is reported when its translation is missing.
        if (const std::ptrdiff_t key = keyOf(token.text); key >= 0) {
            named[static_cast<std::size_t>(key)] = true;
            notWhole_.push_back(what + token.text + " left on the page: the translation lacks " +
                                missingKeys[static_cast<std::size_t>(key)]);
        } else if (!filled) {
            notWhole_.push_back(what + token.text + " left on the page: " + UnfilledMessage(feature, token.text));
        }
    }
    // These keys left no template token on the page that could be tied to them, so the key alone
    // is named.
    for (std::size_t i = 0; i < missingKeys.size(); ++i) {
        if (!named[i]) notWhole_.push_back(what + "the translation lacks " + missingKeys[i]);
    }
}

// Each case starts from a value-initialised record, so fields the verdict does not supply hold
// their defaults. The record is local and passed by address, and it lives until ComposeRecord
// returns.
std::string PageComposer::Compose(const FeatureInfo& feature, const host::Language& language, const Verdict& verdict) {
    switch (feature.feature) {
    case Feature::kFileDownloadControl: {
        cf::file_download_control::FileDownloadControlVerdict record{};
        SetText(record.url, verdict.url);
        return ComposeRecord<rp::IFileDownloadControlProviderSource>(feature, language, record);
    }
    case Feature::kPersonalInfoControl: {
        cf::personal_info_control::PersonalInfoControlVerdict record{};
        SetText(record.url, verdict.url);
        return ComposeRecord<rp::IPersonalInfoControlProviderSource>(feature, language, record);
    }
    case Feature::kInternetUsageControl: {
        cf::internet_usage_control::InternetUsageControlVerdict record{};
        record.reason = verdict.internetUsageReason;
        SetText(record.url, verdict.url);
        return ComposeRecord<rp::IInternetUsageControlProviderSource>(feature, language, record);
    }
    case Feature::kAntiPhishing: {
        cf::anti_phishing::http::AntiPhishingVerdict record{};
        record.detectSource = verdict.detectSource;
        SetText(record.falsePositiveWarnUrl, verdict.falsePositiveUrl);
        SetText(record.url, verdict.url);
        return ComposeRecord<rp::IAntiPhishingProviderSource>(feature, language, record);
    }
    case Feature::kAntiMalware: {
        cf::anti_malware::AntiMalwareVerdict record{};
        record.detectType = verdict.detectType;
        SetText(record.url, verdict.url);
        SetText(record.falsePositiveWarnUrl, verdict.falsePositiveUrl);
        return ComposeRecord<rp::IAntiMalwareProviderSource>(feature, language, record);
    }
    case Feature::kWebSiteControl: {
        // The record below holds raw pointers into this vector, so it must outlive the
        // ComposeRecord call and must not grow once the pointers are taken.
        std::vector<cf::web_site_control::http::WebSiteCategoryMatch> matches;
        matches.reserve(verdict.categories.size());
        for (const CategoryMatch& category : verdict.categories)
            matches.push_back({category.reason, category.categoryId});
        cf::web_site_control::http::WebSiteControlVerdict record{};
        record.verdictReason = verdict.verdictReason;
        // The range is half-open: three categories give an end three elements past the beginning.
        // With none, both pointers are set to null explicitly, since data() of an empty vector
        // need not be null.
        record.categoriesBegin = matches.empty() ? nullptr : matches.data();
        record.categoriesEnd = matches.empty() ? nullptr : matches.data() + matches.size();
        SetText(record.url, verdict.url);
        SetText(record.falsePositiveWarnUrl, verdict.falsePositiveUrl);
        return ComposeRecord<rp::IWebSiteControlProviderSource>(feature, language, record);
    }
    }
    // Reached only by a value outside the cases above, as each of them returns. Without a default
    // label, compilers can warn when a new feature has no case.
    ThrowFailure("unknown feature");
}

} // namespace blockpage::tool
