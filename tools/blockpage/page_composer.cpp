#include "page_composer.h"

#include <string_view>
#include <vector>

namespace blockpage::tool {

namespace {

namespace rp = cf::response_provider;

void SetText(oru::string8_t& target, std::string_view text) {
    target.assign(text.data(), text.size());
}

std::string Describe(const FeatureInfo& feature, const host::Language& language) {
    return std::string(feature.name) + " (" + language.folder + ")";
}

} // namespace

PageComposer::~PageComposer() = default;

template <class Source>
typename Source::provider_type& PageComposer::Provider(const FeatureInfo& feature, const host::Language& language) {
    using ProviderType = typename Source::provider_type;
    auto& slot = providers_[{feature.feature, language.code}];
    if (!slot) {
        slot = session_.GetProvider<Source>(&feature, language.code, Describe(feature, language));
    }
    // The slot holds the provider's own interface, stored through its IObject base.
    return *static_cast<ProviderType*>(slot.get());
}

template <class Source, class Record>
std::string PageComposer::ComposeRecord(const FeatureInfo& feature, const host::Language& language,
                                        const Record& record) {
    auto& provider = Provider<Source>(feature, language);
    oru::string8_t page;
    session_.Require(Describe(feature, language) + ": the module composed no page",
                     [&] { return provider.ComposeNotificationHtml(&record, &page); });
    return std::string(page.data(), page.size());
}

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
        std::vector<cf::web_site_control::http::WebSiteCategoryMatch> matches;
        matches.reserve(verdict.categories.size());
        for (const CategoryMatch& category : verdict.categories)
            matches.push_back({category.reason, category.categoryId});
        cf::web_site_control::http::WebSiteControlVerdict record{};
        record.verdictReason = verdict.verdictReason;
        record.categoriesBegin = matches.empty() ? nullptr : matches.data();
        record.categoriesEnd = matches.empty() ? nullptr : matches.data() + matches.size();
        SetText(record.url, verdict.url);
        SetText(record.falsePositiveWarnUrl, verdict.falsePositiveUrl);
        return ComposeRecord<rp::IWebSiteControlProviderSource>(feature, language, record);
    }
    }
    ThrowFailure("unknown feature");
}

} // namespace blockpage::tool
