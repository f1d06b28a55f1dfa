// Web site control: the reason text from the verdict's reason or the matched categories (named by the host's
// category view), colours by the verdict.
#pragma once

#include "../response_provider/http_response_provider.h"

namespace cf::web_site_control::http {

// A set of compile-time choices and static steps that HttpResponseProvider takes as its template
// argument. It has no data members, so whatever a step needs arrives as a parameter.
struct Traits {
    using Interface = IHttpResponseProvider;
    static constexpr oru::Memory kMemory = oru::Memory::HostAllocator;
    static constexpr response_provider::CreationStyle kStyle = response_provider::CreationStyle::WebSiteControl;
    static constexpr const char* kPrefix = "WSCResponseProvider";
    // Passed as the source file in the logic errors and in the failed category lookup, so it
    // identifies this feature in error reports.
    static constexpr const char* kSourceFile = "web_site_control\\web_site_control_http_response_provider";
    BLOCKPAGE_PROVIDER_NAMES("cf::web_site_control::http::ResponseProvider")

    static const oru::string8_t& Url(const WebSiteControlVerdict& verdict) { return verdict.url; }
    static void CommonInfo(oru::string8_t& page, const helpers::ExceptionDispatcher& dispatcher,
                           const oru::objptr_t<ILocalizer>& localizer) {
        response_provider::FillOutParentalControlCommonInfo(page, dispatcher, localizer);
    }

    static oru::string8_t CreateVerdictReasonDescription(std::uint32_t verdictReason,
                                                         localization::Utf8LocalizerWrapper wrapper);
    // Called once per matched category with that match's own reason, which is numbered separately
    // from the verdict reason: 1 means WSCCategoryReasonDatabase here but
    // WSCVerdictReasonWhiteList there.
    static oru::string8_t CreateCategoryReasonDescription(std::uint32_t reason,
                                                          localization::Utf8LocalizerWrapper wrapper);
    // "name (reason), name (reason)"; a category the view cannot name fails the composition.
    static oru::string8_t CreateCategoriesDescription(const WebSiteControlVerdict& verdict, ICategoryView* view,
                                                      const localization::Utf8LocalizerWrapper& wrapper,
                                                      oru::ITracer* tracer);
    // A range that is inverted or null at one end is refused before it is read.
    static void CheckCategories(const WebSiteControlVerdict& verdict);

    // The range check runs first, so a bad verdict is refused before the page is touched. Failures
    // are treated in two ways: a missing FalsePositiveWarn text goes to the dispatcher and the
    // steps continue, while an exception from the reason text leaves this function with the
    // earlier replacements already made.
    template <class Provider>
    static void FeatureSteps(const Provider& provider, oru::string8_t& page, const WebSiteControlVerdict& verdict,
                             const localization::Utf8LocalizerWrapper& wrapper) {
        CheckCategories(verdict);
        // The address comes from the verdict and lands in markup, so it is escaped before it is
        // inserted.
        helpers::ReplaceAll(page, "%FALSEPOSITIVEWARNURL%",
                            helpers::View(helpers::EscapeHtml(helpers::View(verdict.falsePositiveWarnUrl))));
        localization::TryResolveLocalizedString(wrapper, page, "FalsePositiveWarn", provider.Dispatcher());
        // Reason 4 selects the category list; other values go to the key table, which rejects
        // those out of range. The text is complete before the replacement, so a throw here leaves
        // %REASON_INFO% in the page.
        const oru::string8_t reason =
            verdict.verdictReason == 4
                ? CreateCategoriesDescription(verdict, provider.CategoryView(), wrapper, provider.Tracer())
                : CreateVerdictReasonDescription(verdict.verdictReason, wrapper);
        helpers::ReplaceAll(page, "%REASON_INFO%", helpers::View(reason));
    }
    // Reads the category range without checking it, so the verdict must already satisfy
    // CheckCategories.
    static void Closing(oru::string8_t& page, const WebSiteControlVerdict& verdict);
};

using ResponseProvider = response_provider::HttpResponseProvider<Traits>;

} // namespace cf::web_site_control::http
