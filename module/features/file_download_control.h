// File download control: the reason text is the localized FDKReason; no false-positive warning.
#pragma once

#include "providers/http_response_provider.h"

namespace cf::file_download_control {

// Static policy for HttpResponseProvider; the verdict contributes its URL, while the reason text
// and the closing step are the same for each verdict.
struct Traits {
    static constexpr blockpage::features::Feature kFeature = blockpage::features::Feature::kFileDownloadControl;
    using Interface = IHttpResponseProvider;
    static constexpr oru::Memory kMemory = oru::Memory::HostAllocator;
    static constexpr response_provider::CreationStyle kStyle = response_provider::CreationStyle::Family;
    static constexpr const char* kPrefix = "CF\tFDCResponseProvider";
    static constexpr oru::ProviderSites kSites = oru::site::kFileDownloadControl;

    static const oru::string8_t& Url(const FileDownloadControlVerdict& verdict) { return verdict.url; }
    // Uses the parental control variant of the common fields, unlike anti-phishing, which fills in
    // the web AV one.
    static void CommonInfo(oru::string8_t& page, const helpers::ExceptionDispatcher& dispatcher,
                           const oru::objptr_t<ILocalizer>& localizer) {
        response_provider::FillOutParentalControlCommonInfo(page, dispatcher, localizer);
    }
    // Provider and verdict are unnamed because neither affects the text; the parameters keep the
    // shape shared with the other features' Traits.
    template <class Provider>
    static void FeatureSteps(const Provider&, helpers::PageComposition& page, const FileDownloadControlVerdict&,
                             const localization::Utf8LocalizerWrapper& wrapper) {
        // The key is a constant, and the localized text is requested in the page's own arena.
        page.Replace(blockpage::tokens::Token("%REASON_INFO%"),
                     wrapper.LocalizeTo(page.Arena(), blockpage::tokens::keys::kFileDownloadReason[0]));
    }
    static void Closing(helpers::PageComposition& page, const FileDownloadControlVerdict&) {
        response_provider::ClearFalsePositiveWarning(page);
    }
};

using ResponseProvider = response_provider::HttpResponseProvider<Traits>;

} // namespace cf::file_download_control
