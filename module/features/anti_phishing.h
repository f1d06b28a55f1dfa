// Anti-phishing: false-positive link from the verdict, detection-source text, colours by detection source.
#pragma once

#include "providers/http_response_provider.h"

namespace cf::anti_phishing::http {

// Compile-time policy that HttpResponseProvider takes as its template argument; it has static
// members only, so no instance or state is needed.
struct Traits {
    static constexpr blockpage::features::Feature kFeature = blockpage::features::Feature::kAntiPhishing;
    using Interface = IHttpResponseProvider;
    static constexpr oru::Memory kMemory = oru::Memory::ModuleNew;
    static constexpr response_provider::CreationStyle kStyle = response_provider::CreationStyle::AntiPhishing;
    static constexpr const char* kPrefix = "AntiphishingResponseProvider";
    static constexpr oru::ProviderSites kSites = oru::site::kAntiPhishing;

    // Returns a reference into the verdict, so it stays valid just as long as the verdict does.
    static const oru::string8_t& Url(const AntiPhishingVerdict& verdict) { return verdict.url; }
    static void CommonInfo(oru::string8_t& page, const helpers::ExceptionDispatcher& dispatcher,
                           const oru::objptr_t<ILocalizer>& localizer) {
        response_provider::FillOutWebAVCommonInfo(page, dispatcher, localizer);
    }
    // The key for a detection source; empty (and a trace note from the caller) for an unknown one.
    static std::string_view DetectSourceKey(std::uint8_t detectSource) noexcept;

    // Provider is a template parameter since the provider type is itself instantiated with this
    // struct; it must offer Dispatcher() and TraceNote().
    template <class Provider>
    static void FeatureSteps(const Provider& provider, helpers::PageComposition& page,
                             const AntiPhishingVerdict& verdict, const localization::Utf8LocalizerWrapper& wrapper) {
        // The link goes into HTML and is escaped first; when nothing needs escaping the result is
        // a view of the verdict's own text, so the verdict must outlive its use in page.
        page.Replace(blockpage::tokens::Token("%FALSEPOSITIVEWARNURL%"),
                     helpers::EscapeHtml(page.Arena(), helpers::View(verdict.falsePositiveWarnUrl)));
        localization::TryResolveLocalizedString(wrapper, page, blockpage::tokens::keys::kFalsePositiveWarn[0],
                                                provider.Dispatcher());
        const std::string_view key = DetectSourceKey(verdict.detectSource);
        // An unknown source, such as 0 or 4, does not stop the page: the raw value is traced and
        // the empty key still goes to LocalizeTo below.
        if (key.empty()) {
            provider.TraceNote([&](oru::TraceWriter& w) {
                w.WriteWideString(u"Unknown detect source, raw value: ");
                w.WriteSigned(verdict.detectSource);
            });
        }
        page.Replace(blockpage::tokens::Token("%DETECTSOURCE%"), wrapper.LocalizeTo(page.Arena(), key));
    }
    // Source 2 gets the amber colours; 1, 3 and unknown values get red.
    static void Closing(helpers::PageComposition& page, const AntiPhishingVerdict& verdict) {
        response_provider::FillColours(page, verdict.detectSource == 2 ? response_provider::kAmberColours
                                                                       : response_provider::kRedColours);
    }
};

using ResponseProvider = response_provider::HttpResponseProvider<Traits>;

} // namespace cf::anti_phishing::http
