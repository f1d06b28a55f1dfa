/*
 * Turns a verdict into the bytes of a notification page and notes what stayed unfilled on it.
 * Compose takes the provider for the feature and language, creating it on first use, and
 * ComposeWithProvider copies the verdict into the record which that provider expects. The page
 * then loses its part markers and goes to FindWhatIsNotWhole, which sets it against the template's
 * tokens and the translation keys missing according to the session's trace. Those keys are told
 * apart by a count of trace records, so the count must be taken before the module call it belongs
 * to.
 */
#include "pages/page_composer.h"

#include "pages/page_parts.h"
#include "pages/template_tokens.h"

#include <blockpage_host/regular_file.h>
#include <blockpage_host/text.h>

#include <page_tokens.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <limits>
#include <string_view>
#include <vector>

namespace blockpage::pages {

namespace {

namespace rp = cf::response_provider;

// Pointer and length go together because a string_view need not end in a zero byte.
void SetText(oru::string8_t& target, std::string_view text) {
    target.assign(text.data(), text.size());
}

std::string Describe(const FeatureInfo& feature, const host::Language& language) {
    return std::string(feature.name) + " (" + language.folder + ")";
}

// The language goes in twice: its code for the module, its folder in the call context, from which
// the session builds the translation paths its failure messages name.
template <class Source>
oru::objptr_t<IObject> ProviderOf(ModuleSession& session, const FeatureInfo& feature, const host::Language& language) {
    // The provider's own interface, stored through its IObject base.
    return oru::objptr_t<IObject>(
        session.GetProvider<Source>(&feature, language.code, Describe(feature, language), {&feature, language.folder}));
}

// The static_cast undoes the conversion to IObject made in ProviderOf and checks nothing. Source
// must be the one the provider was created with, so the cases of ComposeWithProvider have to agree
// with the table behind features::Visit; a mismatch is undefined behaviour.
template <class Source, class Record>
oru::ResultCode Compose(IObject& provider, const Record& record, oru::string8_t& page) {
    return static_cast<typename Source::provider_type&>(provider).ComposeNotificationHtml(&record, &page);
}

} // namespace

oru::objptr_t<IObject> GetFeatureProvider(ModuleSession& session, const FeatureInfo& feature,
                                          const host::Language& language) {
    // The feature table names the feature's source interface.
    return features::Visit(feature.feature, [&](auto types) {
        // Only the type of the argument matters: it turns the feature known at run time into a
        // template argument.
        return ProviderOf<typename decltype(types)::Source>(session, feature, language);
    });
}

// Records start value-initialised, so a field that a case does not set keeps its default. The
// result code is returned as it is; Compose turns a failure into an exception.
oru::ResultCode ComposeWithProvider(IObject& provider, const FeatureInfo& feature, const Verdict& verdict,
                                    oru::string8_t& page) {
    switch (feature.feature) {
    case Feature::kFileDownloadControl: {
        cf::file_download_control::FileDownloadControlVerdict record{};
        SetText(record.url, verdict.url);
        return Compose<rp::IFileDownloadControlProviderSource>(provider, record, page);
    }
    case Feature::kPersonalInfoControl: {
        cf::personal_info_control::PersonalInfoControlVerdict record{};
        SetText(record.url, verdict.url);
        return Compose<rp::IPersonalInfoControlProviderSource>(provider, record, page);
    }
    case Feature::kInternetUsageControl: {
        cf::internet_usage_control::InternetUsageControlVerdict record{};
        record.reason = verdict.internetUsageReason;
        SetText(record.url, verdict.url);
        return Compose<rp::IInternetUsageControlProviderSource>(provider, record, page);
    }
    case Feature::kAntiPhishing: {
        cf::anti_phishing::http::AntiPhishingVerdict record{};
        record.detectSource = verdict.detectSource;
        SetText(record.falsePositiveWarnUrl, verdict.falsePositiveUrl);
        SetText(record.url, verdict.url);
        return Compose<rp::IAntiPhishingProviderSource>(provider, record, page);
    }
    case Feature::kAntiMalware: {
        cf::anti_malware::AntiMalwareVerdict record{};
        record.detectType = verdict.detectType;
        SetText(record.url, verdict.url);
        SetText(record.falsePositiveWarnUrl, verdict.falsePositiveUrl);
        return Compose<rp::IAntiMalwareProviderSource>(provider, record, page);
    }
    case Feature::kWebSiteControl: {
        // The record holds bare pointers into this vector, so it must live until the module call
        // returns.
        std::vector<cf::web_site_control::http::WebSiteCategoryMatch> matches;
        matches.reserve(verdict.categories.size());
        for (const CategoryMatch& category : verdict.categories)
            matches.push_back({category.reason, category.categoryId});
        cf::web_site_control::http::WebSiteControlVerdict record{};
        record.verdictReason = verdict.verdictReason;
        // Taken after the last push_back, since growth could move the elements. The range is half
        // open: two categories give data() and data() + 2, none gives two null pointers.
        record.categoriesBegin = matches.empty() ? nullptr : matches.data();
        record.categoriesEnd = matches.empty() ? nullptr : matches.data() + matches.size();
        SetText(record.url, verdict.url);
        SetText(record.falsePositiveWarnUrl, verdict.falsePositiveUrl);
        return Compose<rp::IWebSiteControlProviderSource>(provider, record, page);
    }
    }
    // Reached only when the feature matches no case; page is then untouched.
    return oru::rc::kUnexpected;
}

PageComposer::~PageComposer() = default;

bool ReportNotWhole(const std::vector<std::string>& lines, bool strict) {
    for (const std::string& line : lines)
        std::fprintf(stderr, "%s: %s\n", strict ? "error" : "warning", line.c_str());
    std::fflush(stderr);
    return strict && !lines.empty();
}

// Cached by feature alone, as the template does not depend on the language. A later change to the
// file goes unnoticed once it is cached. The returned reference stays valid because a std::map
// does not move its entries. The read is evaluated before the map entry is made, so a read that
// throws leaves no empty text behind. The path comes from the session, which must be configured by
// then.
const std::string& PageComposer::TemplateText(const FeatureInfo& feature) {
    const auto found = templates_.find(feature.feature);
    if (found != templates_.end()) return found->second;
    // The module has read the template already: no size limit of the tool's own.
    return templates_[feature.feature] =
               host::ReadRegularFile(session_.TemplatePath(feature.feature), std::numeric_limits<std::uintmax_t>::max())
                   .bytes;
}

void PageComposer::FindWhatIsNotWhole(const FeatureInfo& feature, const host::Language& language,
                                      const std::string& page, std::vector<std::string> missingKeys) {
    namespace tokens = blockpage::tokens;
    notWhole_.clear();
    const std::string what = Describe(feature, language) + ": ";
    // Marks the keys already reported together with a token, so that the last loop adds just the
    // others.
    std::vector<bool> named(missingKeys.size(), false);
    // The key whose missing text left token on the page, if any.
    auto keyOf = [&](std::string_view token) -> std::ptrdiff_t {
        const bool productToken =
            std::any_of(std::begin(tokens::kTokens), std::end(tokens::kTokens), [&](const tokens::TokenEntry& entry) {
                return entry.token == token && entry.source == tokens::Source::kProduct;
            });
        for (std::size_t i = 0; i < missingKeys.size(); ++i) {
            const std::string& key = missingKeys[i];
            // A key UrlSectionTitle accounts for the token "$UrlSectionTitle"; TokenOfKey covers
            // keys whose token is spelled otherwise.
            if (tokens::TokenOfKey(key) == token || token == "$" + key) return static_cast<std::ptrdiff_t>(i);
            // A product token is put down to the first missing key that begins with ProductName_,
            // whatever follows the prefix.
            if (productToken && key.rfind("ProductName_", 0) == 0) return static_cast<std::ptrdiff_t>(i);
        }
        return -1;
    };
    std::vector<std::string> seen;
    for (const TokenAt& token : TokensIn(TemplateText(feature))) {
        // A token used several times in the template gets one line.
        if (std::find(seen.begin(), seen.end(), token.text) != seen.end()) continue;
        seen.push_back(token.text);
        if (page.find(token.text) == std::string::npos) continue;
        const bool filled = std::find(feature.fills.begin(), feature.fills.end(), token.text) != feature.fills.end();
        // The missing key is looked for before filled is considered, so a token the feature fills
        // is still reported when the translation is the cause. Without such a key, a token listed
        // in fills yields no line.
        if (const std::ptrdiff_t key = keyOf(token.text); key >= 0) {
            named[static_cast<std::size_t>(key)] = true;
            notWhole_.push_back(what + token.text + " left on the page: the translation lacks " +
                                missingKeys[static_cast<std::size_t>(key)]);
        } else if (!filled) {
            notWhole_.push_back(what + token.text + " left on the page: " + UnfilledMessage(feature, token.text));
        }
    }
    for (std::size_t i = 0; i < missingKeys.size(); ++i) {
        if (!named[i]) notWhole_.push_back(what + "the translation lacks " + missingKeys[i]);
    }
}

std::string PageComposer::Compose(const FeatureInfo& feature, const host::Language& language, const Verdict& verdict) {
    const std::pair<Feature, std::uint32_t> key{feature.feature, language.code};
    // Creates an empty slot on first use. If creating the provider throws, the slot stays empty
    // and the next call tries again.
    auto& slot = providers_[key];
    if (!slot) {
        const std::size_t records = session_.RecordCount();
        slot = GetFeatureProvider(session_, feature, language);
        // Keys missed while the provider was created are logged at that time, not when a cached
        // provider composes again, so they are kept for its later pages.
        initialMissing_[key] = session_.MissingKeysSince(records);
    }
    // A copy, because the keys of this one page are added to it and must not reach the next.
    std::vector<std::string> missing = initialMissing_[key];
    const std::size_t records = session_.RecordCount();
    oru::string8_t page;
    session_.Require(Describe(feature, language) + ": the module composed no page",
                     [&] { return ComposeWithProvider(*slot, feature, verdict, page); }, {&feature, language.folder});
    std::string html(page.data(), page.size());
    // The command adds no page parts: their markers are removed, as the server does where it adds nothing.
    FillPageParts(html, {});
    for (std::string& missingKey : session_.MissingKeysSince(records)) {
        // A key missed both at creation and while composing is listed once.
        if (std::find(missing.begin(), missing.end(), missingKey) == missing.end())
            missing.push_back(std::move(missingKey));
    }
    FindWhatIsNotWhole(feature, language, html, std::move(missing));
    return html;
}

} // namespace blockpage::pages
