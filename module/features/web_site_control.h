// Web site control: the reason text from the verdict's reason or the matched categories (named by the host's
// category view), colours by the verdict.
#pragma once

#include "providers/http_response_provider.h"

namespace cf::web_site_control::http {

// Static policy for HttpResponseProvider. It has a false-positive link like anti-phishing and
// parental control common fields like the family features, and its reason text has two sources:
// the verdict's reason number or the list of matched categories.
struct Traits {
    static constexpr blockpage::features::Feature kFeature = blockpage::features::Feature::kWebSiteControl;
    using Interface = IHttpResponseProvider;
    static constexpr oru::Memory kMemory = oru::Memory::HostAllocator;
    static constexpr response_provider::CreationStyle kStyle = response_provider::CreationStyle::WebSiteControl;
    static constexpr const char* kPrefix = "WSCResponseProvider";
    static constexpr oru::ProviderSites kSites = oru::site::kWebSiteControl;

    // The reference stays valid as long as the verdict.
    static const oru::string8_t& Url(const WebSiteControlVerdict& verdict) { return verdict.url; }
    static void CommonInfo(oru::string8_t& page, const helpers::ExceptionDispatcher& dispatcher,
                           const oru::objptr_t<ILocalizer>& localizer) {
        response_provider::FillOutParentalControlCommonInfo(page, dispatcher, localizer);
    }

    // Texts in arena memory.
    static std::string_view CreateVerdictReasonDescription(std::uint32_t verdictReason,
                                                           const localization::Utf8LocalizerWrapper& wrapper,
                                                           helpers::ScratchArena& arena);
    // reason here belongs to one matched category and has its own key table, separate from the one
    // for the verdict's reason; a number beyond that table throws LogicError.
    static std::string_view CreateCategoryReasonDescription(std::uint32_t reason,
                                                            const localization::Utf8LocalizerWrapper& wrapper,
                                                            helpers::ScratchArena& arena);
    // "name (reason), name (reason)", joined by separator; a category the view cannot name fails the composition.
    static std::string_view CreateCategoriesDescription(const WebSiteControlVerdict& verdict, ICategoryView* view,
                                                        std::string_view separator,
                                                        const localization::Utf8LocalizerWrapper& wrapper,
                                                        oru::ITracer* tracer, helpers::ScratchArena& arena);
    // A range that is inverted or null at one end is refused before it is read.
    static void CheckCategories(const WebSiteControlVerdict& verdict);

    // provider must offer Dispatcher(), CategoryView(), CategorySeparator() and Tracer(); the last
    // three are used just for verdict reason 4.
    template <class Provider>
    static void FeatureSteps(const Provider& provider, helpers::PageComposition& page,
                             const WebSiteControlVerdict& verdict, const localization::Utf8LocalizerWrapper& wrapper) {
        // Done whatever the verdict reason, because Closing walks the category range too, even
        // when the reason text does not use it.
        CheckCategories(verdict);
        // Escaped because the link lands in HTML; the result may be a view of the verdict's text
        // rather than a copy.
        page.Replace(blockpage::tokens::Token("%FALSEPOSITIVEWARNURL%"),
                     helpers::EscapeHtml(page.Arena(), helpers::View(verdict.falsePositiveWarnUrl)));
        localization::TryResolveLocalizedString(wrapper, page, blockpage::tokens::keys::kFalsePositiveWarn[0],
                                                provider.Dispatcher());
        // Reason 4 lists the categories; with no categories the text is empty. Other values index
        // the key table, and one past its end throws before the token is replaced.
        const std::string_view reason =
            verdict.verdictReason == 4
                ? CreateCategoriesDescription(verdict, provider.CategoryView(), provider.CategorySeparator(), wrapper,
                                              provider.Tracer(), page.Arena())
                : CreateVerdictReasonDescription(verdict.verdictReason, wrapper, page.Arena());
        page.Replace(blockpage::tokens::Token("%REASON_INFO%"), reason);
    }
    // Expects a range that CheckCategories has accepted, as it does not test the pointers itself.
    static void Closing(helpers::PageComposition& page, const WebSiteControlVerdict& verdict);
};

using ResponseProvider = response_provider::HttpResponseProvider<Traits>;

} // namespace cf::web_site_control::http
