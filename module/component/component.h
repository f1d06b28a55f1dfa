// cf::response_provider::ResponseProvider: the module's component. It keeps the host's settings and, per
// request, reads a feature's template, creates its localizer (and for web site control its category view) and
// builds the feature's provider.
#pragma once

#include "component/locked_object.h"
#include "runtime/objbase.h"

#include <oru/blockpage.h>
#include <oru/objptr.h>

namespace cf::response_provider {

// Answers the variable "Timestamp" with the local time of day for the localizers the component creates.
class TimestampResolver final
    : public oru::CountedObject<TimestampResolver, oru::Memory::HostAllocator, IVariableResolver>,
      public oru::ObjectBase {
public:
    explicit TimestampResolver(IServiceLocator* locator) : ObjectBase(locator) {}

    // A failing clock or time zone gives its result code and leaves value unchanged.
    oru::ResultCode ORU_CALL Resolve(const oru::string16_t* name, oru::string16_t* value) override;
};

class ResponseProvider final
    : public oru::CountedObject<
          ResponseProvider, oru::Memory::HostAllocator, IWebSiteControlProviderSource, IAntiPhishingProviderSource,
          IInternetUsageControlProviderSource, IPersonalInfoControlProviderSource, IAntiMalwareProviderSource,
          IFileDownloadControlProviderSource, IBlockedResourceProviderSource, IResponseProviderSetup>,
      public oru::ObjectBase {
public:
    // A constructor has no result code to give back, so the lookup that can fail is left to
    // FinalConstruct; the object is not ready for requests until that has succeeded.
    explicit ResponseProvider(IServiceLocator* hostLocator);
    ~ResponseProvider();

    // Looks up the localization manager; called once by the factory after construction.
    oru::ResultCode FinalConstruct() noexcept;

    oru::ResultCode ORU_CALL GetResponseProvider(const void* language,
                                                 web_site_control::http::IHttpResponseProvider** provider) override;
    oru::ResultCode ORU_CALL GetResponseProvider(const void* language,
                                                 anti_phishing::http::IHttpResponseProvider** provider) override;
    oru::ResultCode ORU_CALL GetResponseProvider(const void* language,
                                                 internet_usage_control::IHttpResponseProvider** provider) override;
    oru::ResultCode ORU_CALL GetResponseProvider(const void* language,
                                                 personal_info_control::IHttpResponseProvider** provider) override;
    oru::ResultCode ORU_CALL GetResponseProvider(const void* language,
                                                 anti_malware::IHttpResponseProvider** provider) override;
    oru::ResultCode ORU_CALL GetResponseProvider(const void* language,
                                                 file_download_control::IHttpResponseProvider** provider) override;
    oru::ResultCode ORU_CALL GetResponseProvider(const void* language, IBlockedResourceProvider** provider) override;
    oru::ResultCode ORU_CALL Construct(const Settings* settings) override;

    // Request steps, raising on failure.
    oru::string8_t LoadHtmlTemplate(const FeatureTemplateSettings& feature, const void* language);
    // These steps raise while the overridden interface methods return codes, so a call from one of
    // those needs the exception turned into a result before control goes back to the host.
    oru::objptr_t<ILocalizer> CreateFeatureLocalizer(const oru::string16_t& localizationName, const void* language);
    // Returned by value as a counted pointer, so the caller's reference stays good without holding
    // the lock of categoryViewFactory_.
    oru::objptr_t<cf::categorization::wcc_view::ICategoryViewFactory> GetCategoryViewFactory();
    oru::objptr_t<ICategoryView> CreateCategoryView(const void* language);

private:
    // Traits cannot be deduced and is named at each call; Interface follows from the provider
    // argument.
    template <class Traits, class Interface> oru::ResultCode Serve(const void* language, Interface** provider);
    void ApplySettings(const Settings* settings);

    helpers::LockedObject<Settings> settings_;
    oru::string16_t templatesFolder_; // under the lock of settings_: the templates folder, every link resolved
    // Has no lock, unlike settings_: FinalConstruct fills it before the class factory hands the
    // object to anyone, and it must not be reassigned once requests can run.
    oru::objptr_t<localization_manager::ILocalizationManager> localizationManager_;
    oru::objptr_t<IVariableResolver> variableResolver_;
    // The lock covers the pointer, which starts null, and not calls made through a copy of it.
    helpers::LockedObject<oru::objptr_t<cf::categorization::wcc_view::ICategoryViewFactory>> categoryViewFactory_;
};

} // namespace cf::response_provider

namespace cf::helpers::detail {
// The primary template is only declared, so -> or * on a guard compiles only with a specialization
// for the guarded type, visible before the first such use.
template <> struct AccessNames<response_provider::Settings> {
    static constexpr const char* kArrow = "cf::helpers::detail::AccessImpl<struct cf::response_provider::Settings,"
                                          "class oru::CriticalSection>::operator ->";
    static constexpr const char* kStar = "cf::helpers::detail::AccessImpl<struct cf::response_provider::Settings,"
                                         "class oru::CriticalSection>::operator *";
};
template <> struct AccessNames<oru::objptr_t<cf::categorization::wcc_view::ICategoryViewFactory>> {
    static constexpr const char* kArrow =
        "cf::helpers::detail::AccessImpl<class oru::objptr_t<struct "
        "cf::categorization::wcc_view::ICategoryViewFactory>,class oru::CriticalSection>::operator ->";
    static constexpr const char* kStar =
        "cf::helpers::detail::AccessImpl<class oru::objptr_t<struct "
        "cf::categorization::wcc_view::ICategoryViewFactory>,class oru::CriticalSection>::operator *";
};
} // namespace cf::helpers::detail
