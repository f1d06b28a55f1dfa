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

template <class Source>
oru::objptr_t<IObject> ProviderOf(ModuleSession& session, const FeatureInfo& feature, const host::Language& language) {
    // The provider's own interface, stored through its IObject base.
    return oru::objptr_t<IObject>(session.GetProvider<Source>(&feature, language.code, Describe(feature, language)));
}

template <class Source, class Record>
oru::ResultCode Compose(IObject& provider, const Record& record, oru::string8_t& page) {
    return static_cast<typename Source::provider_type&>(provider).ComposeNotificationHtml(&record, &page);
}

} // namespace

oru::objptr_t<IObject> GetFeatureProvider(ModuleSession& session, const FeatureInfo& feature,
                                          const host::Language& language) {
    switch (feature.feature) {
    case Feature::kFileDownloadControl:
        return ProviderOf<rp::IFileDownloadControlProviderSource>(session, feature, language);
    case Feature::kPersonalInfoControl:
        return ProviderOf<rp::IPersonalInfoControlProviderSource>(session, feature, language);
    case Feature::kInternetUsageControl:
        return ProviderOf<rp::IInternetUsageControlProviderSource>(session, feature, language);
    case Feature::kAntiPhishing:
        return ProviderOf<rp::IAntiPhishingProviderSource>(session, feature, language);
    case Feature::kAntiMalware:
        return ProviderOf<rp::IAntiMalwareProviderSource>(session, feature, language);
    case Feature::kWebSiteControl:
        return ProviderOf<rp::IWebSiteControlProviderSource>(session, feature, language);
    }
    ThrowFailure("unknown feature");
}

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
        return Compose<rp::IWebSiteControlProviderSource>(provider, record, page);
    }
    }
    return oru::rc::kUnexpected;
}

PageComposer::~PageComposer() = default;

std::string PageComposer::Compose(const FeatureInfo& feature, const host::Language& language, const Verdict& verdict) {
    auto& slot = providers_[{feature.feature, language.code}];
    if (!slot) slot = GetFeatureProvider(session_, feature, language);
    oru::string8_t page;
    session_.Require(Describe(feature, language) + ": the module composed no page",
                     [&] { return ComposeWithProvider(*slot, feature, verdict, page); });
    return std::string(page.data(), page.size());
}

} // namespace blockpage::tool
