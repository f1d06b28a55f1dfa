// Personal info control: the reason text is the localized PICReason; no false-positive warning.
#pragma once

#include "providers/http_response_provider.h"

namespace cf::personal_info_control {

// Static policy for HttpResponseProvider, with the same steps as file download control; it differs
// in the verdict type, feature value, prefix, sites and reason key.
struct Traits {
    static constexpr blockpage::features::Feature kFeature = blockpage::features::Feature::kPersonalInfoControl;
    using Interface = IHttpResponseProvider;
    static constexpr oru::Memory kMemory = oru::Memory::HostAllocator;
    static constexpr response_provider::CreationStyle kStyle = response_provider::CreationStyle::Family;
    static constexpr const char* kPrefix = "CF\tPICResponseProvider";
    static constexpr oru::ProviderSites kSites = oru::site::kPersonalInfoControl;

    // Hands out the verdict's own string by reference, so the verdict has to outlive the result.
    static const oru::string8_t& Url(const PersonalInfoControlVerdict& verdict) { return verdict.url; }
    static void CommonInfo(oru::string8_t& page, const helpers::ExceptionDispatcher& dispatcher,
                           const oru::objptr_t<ILocalizer>& localizer) {
        response_provider::FillOutParentalControlCommonInfo(page, dispatcher, localizer);
    }
    // A template, so the provider's type is left open; neither the provider nor the verdict is
    // read.
    template <class Provider>
    static void FeatureSteps(const Provider&, helpers::PageComposition& page, const PersonalInfoControlVerdict&,
                             const localization::Utf8LocalizerWrapper& wrapper) {
        // Index 0 is fixed, so the reason does not vary with the verdict; the text is requested in
        // the page's arena.
        page.Replace(blockpage::tokens::Token("%REASON_INFO%"),
                     wrapper.LocalizeTo(page.Arena(), blockpage::tokens::keys::kPersonalInfoReason[0]));
    }
    static void Closing(helpers::PageComposition& page, const PersonalInfoControlVerdict&) {
        response_provider::ClearFalsePositiveWarning(page);
    }
};

using ResponseProvider = response_provider::HttpResponseProvider<Traits>;

} // namespace cf::personal_info_control
