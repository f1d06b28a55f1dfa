// Every place the module raises a failure that carries a location. A host sees these in its trace records: a
// LogicError as "file(line): Throw in function name", a framework exception as "... . At file(line)". The file
// names, functions and lines below are therefore part of the host contract, not of the source layout: they stay
// as they are when code moves or is renamed, and every throw names its site from this table.
#pragma once

#include <cstdint>

namespace oru {

struct ThrowSite {
    const char* file;
    const char* function; // null where the trace text names no function (framework exceptions)
    std::int32_t line;

    // The same site for one instantiation of a template, which names its own function.
    constexpr ThrowSite In(const char* name) const noexcept { return {file, name, line}; }
};

// The sites of one feature's provider: the provider template raises the same checks at the same lines in every
// feature's file, under the feature's class name.
struct ProviderSites {
    const char* file;
    const char* create;
    const char* initialize;
    const char* compose;
    const char* tryProduct; // the dispatcher's name for a failed product name
    const char* tryCommon;  // the dispatcher's name for failed common texts

    // Create and Initialize of the checked family (file download, personal info, internet usage, anti-malware).
    constexpr ThrowSite SocksLocator() const noexcept {
        return {file, "`anonymous-namespace'::GetSocksServiceLocator", 18};
    }
    constexpr ThrowSite CreateLocator() const noexcept { return {file, create, 37}; }
    constexpr ThrowSite CreateFailed() const noexcept { return {file, create, 37}; }
    constexpr ThrowSite InitializeTemplate() const noexcept { return {file, initialize, 56}; }
    constexpr ThrowSite InitializeLocalizer() const noexcept { return {file, initialize, 60}; }
    // Create of anti-phishing, which checks its own arguments.
    constexpr ThrowSite CheckedCreateLocator() const noexcept { return {file, create, 25}; }
    constexpr ThrowSite CheckedCreateTemplate() const noexcept { return {file, create, 28}; }
    constexpr ThrowSite CheckedCreateLocalizer() const noexcept { return {file, create, 31}; }
    constexpr ThrowSite CheckedCreateFailed() const noexcept { return {file, create, 38}; }
    // Create of web site control, which checks nothing.
    constexpr ThrowSite UncheckedCreateFailed() const noexcept { return {file, create, 56}; }
    // ComposeNotificationHtml's argument checks, every feature.
    constexpr ThrowSite VerdictMandatory() const noexcept { return {file, compose, 93}; }
    constexpr ThrowSite PageMandatory() const noexcept { return {file, compose, 95}; }
};

#define ORU_PROVIDER_SITES(file, cls)                                                                                  \
    ::oru::ProviderSites {                                                                                             \
        file, cls "::Create", cls "::Initialize", cls "::ComposeNotificationHtml", cls "::TryFillOutProductName",      \
            cls "::TryFillOutCommonInfo"                                                                               \
    }

namespace site {

// The framework.
inline constexpr ThrowSite kObjectBaseAllocator{"include/oru/rtl/objbase", nullptr, 130};
inline constexpr ThrowSite kObjectBaseTracer{"include/oru/rtl/objbase", nullptr, 138};
inline constexpr ThrowSite kGetInterfaceChecked{"include/oru/rtl/objclient", nullptr, 15};
inline constexpr ThrowSite kCreateInstanceChecked{"include/oru/rtl/objclient", nullptr, 24};
inline constexpr ThrowSite kToFileTime{"include/oru/system/datetime/windows/datetime", nullptr, 26};
inline constexpr ThrowSite kToSystemTime{"include/oru/system/datetime/windows/datetime", nullptr, 32};
inline constexpr ThrowSite kTimeZone{"include/oru/system/datetime/windows/datetime", nullptr, 93};

// The errors, services and engine code, under the folder names a trace has always shown.
inline constexpr ThrowSite kEnvironmentMandatory{"helpers/environment/environment_wrapper",
                                                 "cf::EnvironmentWrapper::EnvironmentWrapper", 15};
inline constexpr ThrowSite kEnvironmentExpand{"helpers/environment/environment_wrapper", nullptr, 25};
inline constexpr ThrowSite kDispatcherTracer{"helpers/exception/exception_dispatcher",
                                             "cf::helpers::ExceptionDispatcher::ExceptionDispatcher", 30};
inline constexpr ThrowSite kLocalizerWrapperNull{"helpers/localization/localizer_wrapper_impl", nullptr, 34};
inline constexpr ThrowSite kLocalizeFailed{"helpers/localization/localizer_wrapper_impl", nullptr, 44};
inline constexpr ThrowSite kGetNamedInterfaceLocator{"helpers/service_locator/get_interface", nullptr, 20};
inline constexpr ThrowSite kGetNamedInterfaceFailed{"helpers/service_locator/get_interface", nullptr, 26};
inline constexpr ThrowSite kLocatorSocksLocator{"helpers/service_locator/service_locator_socks", nullptr, 34};
inline constexpr ThrowSite kLocatorSocksSubstitute{"helpers/service_locator/service_locator_socks", nullptr, 38};
inline constexpr ThrowSite kLocatorSocksCreate{"helpers/service_locator/service_locator_socks", nullptr, 45};
inline constexpr ThrowSite kLockedObjectReleased{"helpers/sync/locked_object", nullptr, 46};
inline constexpr ThrowSite kUtf8Conversion{"helpers/text/conversions", nullptr, 21};
inline constexpr ThrowSite kTracerSocksPrefix{"helpers/tracer/tracer_socks", "cf::TracerSocks::Create", 20};
inline constexpr ThrowSite kTracerSocksCreate{"helpers/tracer/tracer_socks", nullptr, 26};

// The template fillers.
inline constexpr ThrowSite kCommonInfoLocalizer{"helpers\\html_template_fillers",
                                                "`anonymous-namespace'::FillOutCommonInfo", 40};
inline constexpr ThrowSite kParentalCommonInfoLocalizer{"helpers\\html_template_fillers",
                                                        "cf::response_provider::FillOutParentalControlCommonInfo", 50};
inline constexpr ThrowSite kWebAVCommonInfoLocalizer{"helpers\\html_template_fillers",
                                                     "cf::response_provider::FillOutWebAVCommonInfo", 50};
inline constexpr ThrowSite kProductInfoLocator{"helpers\\html_template_fillers",
                                               "cf::response_provider::FillOutProductInfo", 61};
inline constexpr ThrowSite kProductInfoLocalizer{"helpers\\html_template_fillers",
                                                 "cf::response_provider::FillOutProductInfo", 62};

// The placeholder provider.
inline constexpr ThrowSite kBlockedResourceArguments{"web_site_control\\blocked_resource_provider", nullptr, 36};

// The component.
inline constexpr const char* kComponentFile = "response_provider_impl";
inline constexpr const char* kGetResponseProvider = "cf::response_provider::ResponseProvider::GetResponseProvider";
inline constexpr const char* kApplySettings = "cf::response_provider::ResponseProvider::ApplySettings";
inline constexpr ThrowSite kProviderOutMandatory{kComponentFile, kGetResponseProvider, 53};
inline constexpr ThrowSite kResolverCreate{kComponentFile, nullptr, 83};
inline constexpr ThrowSite kSettingsMandatory{kComponentFile, kApplySettings, 111};
inline constexpr ThrowSite kTemplatesPathRequired{kComponentFile, kApplySettings, 113};
inline constexpr ThrowSite kLanguageMandatory{kComponentFile, kGetResponseProvider, 141};
inline constexpr ThrowSite kPlaceholdersQuery{kComponentFile, nullptr, 194};
inline constexpr ThrowSite kTemplateOpen{kComponentFile, nullptr, 215};
inline constexpr ThrowSite kTemplateSize{kComponentFile, nullptr, 219};
inline constexpr ThrowSite kTemplateRead{kComponentFile, nullptr, 229};
inline constexpr ThrowSite kLocalizerCreate{kComponentFile, nullptr, 248};
inline constexpr ThrowSite kCategoryViewCreate{kComponentFile, nullptr, 272};

// The feature providers.
inline constexpr ProviderSites kFileDownloadControl =
    ORU_PROVIDER_SITES("file_download_control\\file_download_control_http_response_provider_impl",
                       "cf::file_download_control::ResponseProvider");
inline constexpr ProviderSites kAntiPhishing = ORU_PROVIDER_SITES("anti_phishing\\anti_phishing_http_response_provider",
                                                                  "cf::anti_phishing::http::ResponseProvider");
inline constexpr ProviderSites kPersonalInfoControl = ORU_PROVIDER_SITES(
    "personal_info_control\\personal_info_http_response_provider_impl", "cf::personal_info_control::ResponseProvider");
inline constexpr ProviderSites kInternetUsageControl = ORU_PROVIDER_SITES(
    "internet_usage_control\\internet_control_http_response_provider", "cf::internet_usage_control::ResponseProvider");
inline constexpr ProviderSites kAntiMalware =
    ORU_PROVIDER_SITES("anti_malware\\anti_malware_http_response_provider_impl", "cf::anti_malware::ResponseProvider");
inline constexpr ProviderSites kWebSiteControl = ORU_PROVIDER_SITES(
    "web_site_control\\web_site_control_http_response_provider", "cf::web_site_control::http::ResponseProvider");

inline constexpr ThrowSite kInvalidReason{kInternetUsageControl.file,
                                          "cf::internet_usage_control::ResponseProvider::CreateReasonDescription", 17};
inline constexpr ThrowSite kInvalidDetectType{kAntiMalware.file,
                                              "cf::anti_malware::ResponseProvider::CreateDetectSource", 112};
inline constexpr ThrowSite kInvalidCategoryRange{kWebSiteControl.file, kWebSiteControl.compose, 46};
inline constexpr ThrowSite kCategoryNotNamed{kWebSiteControl.file, nullptr, 167};
inline constexpr ThrowSite kInvalidVerdictReason{
    kWebSiteControl.file, "cf::web_site_control::http::ResponseProvider::CreateVerdictReasonDescription", 196};
inline constexpr ThrowSite kInvalidCategoryReason{
    kWebSiteControl.file, "cf::web_site_control::http::ResponseProvider::CreateCategoryReasonDescription", 219};

} // namespace site

} // namespace oru
