// Internet usage control: the reason text is chosen by the verdict's reason; no false-positive warning.
#pragma once

#include "providers/http_response_provider.h"

namespace cf::internet_usage_control {

// Static policy for HttpResponseProvider. Here the verdict also decides the reason text, so a
// verdict with an unexpected reason makes the feature step throw.
struct Traits {
    static constexpr blockpage::features::Feature kFeature = blockpage::features::Feature::kInternetUsageControl;
    using Interface = IHttpResponseProvider;
    static constexpr oru::Memory kMemory = oru::Memory::HostAllocator;
    static constexpr response_provider::CreationStyle kStyle = response_provider::CreationStyle::Family;
    static constexpr const char* kPrefix = "CF\tICUResponseProvider";
    static constexpr oru::ProviderSites kSites = oru::site::kInternetUsageControl;

    // The reference points into the verdict and must not be kept beyond it.
    static const oru::string8_t& Url(const InternetUsageControlVerdict& verdict) { return verdict.url; }
    // Same parental control fields as the file download and personal info features.
    static void CommonInfo(oru::string8_t& page, const helpers::ExceptionDispatcher& dispatcher,
                           const oru::objptr_t<ILocalizer>& localizer) {
        response_provider::FillOutParentalControlCommonInfo(page, dispatcher, localizer);
    }
    // The localized text for the verdict's reason, in arena memory; LogicError without a result code for any
    // other reason.
    static std::string_view CreateReasonDescription(const localization::Utf8LocalizerWrapper& wrapper,
                                                    const InternetUsageControlVerdict& verdict,
                                                    helpers::ScratchArena& arena);
    // Provider is a template parameter to keep the shape shared by the features' Traits; it is not
    // used here.
    template <class Provider>
    static void FeatureSteps(const Provider&, helpers::PageComposition& page,
                             const InternetUsageControlVerdict& verdict,
                             const localization::Utf8LocalizerWrapper& wrapper) {
        // The text is built before Replace runs, so when the reason is invalid the exception
        // leaves with the token still unreplaced.
        page.Replace(blockpage::tokens::Token("%REASON_INFO%"),
                     CreateReasonDescription(wrapper, verdict, page.Arena()));
    }
    // The verdict has no influence here: the false-positive warning is cleared whatever the
    // reason.
    static void Closing(helpers::PageComposition& page, const InternetUsageControlVerdict&) {
        response_provider::ClearFalsePositiveWarning(page);
    }
};

using ResponseProvider = response_provider::HttpResponseProvider<Traits>;

} // namespace cf::internet_usage_control
