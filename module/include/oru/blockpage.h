// The module's interface as a host sees it: class and interface identifiers, the settings record, the
// component's interfaces, the per-feature providers with their verdict records, and the placeholder provider.
// Rules a host follows (allocators, threads, language values, paths): docs/host.md.
#pragma once

#include <oru/basic_string.h>
#include <oru/byte_buffer.h>
#include <oru/call.h>
#include <oru/interfaces.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace cf::response_provider {

constexpr std::uint32_t kClassId = 0xDB26EDA2u;

// The template's path: htmlTemplatesPath, one backslash unless it ends in a backslash or '/', then templateFile as it
// is (an absolute-looking name stays inside the folder). On Linux the path goes to the file system in UTF-8 and a
// backslash separates folders.
struct FeatureTemplateSettings {
    oru::string16_t templateFile;     // relative to htmlTemplatesPath
    oru::string16_t localizationName; // handed unchanged to the localization manager
};

// Thirteen consecutive 16-bit framework strings.
struct Settings {
    oru::string16_t htmlTemplatesPath;
    FeatureTemplateSettings antiPhishing;
    FeatureTemplateSettings antiMalware;
    FeatureTemplateSettings webSiteControl;
    FeatureTemplateSettings internetUsageControl;
    FeatureTemplateSettings personalInfoControl;
    FeatureTemplateSettings fileDownloadControl;
};
static_assert(std::is_standard_layout_v<Settings>);
static_assert(sizeof(Settings) == 13 * sizeof(oru::string16_t));
static_assert(offsetof(Settings, antiPhishing) == 1 * sizeof(oru::string16_t));
static_assert(offsetof(Settings, antiMalware) == 3 * sizeof(oru::string16_t));
static_assert(offsetof(Settings, webSiteControl) == 5 * sizeof(oru::string16_t));
static_assert(offsetof(Settings, internetUsageControl) == 7 * sizeof(oru::string16_t));
static_assert(offsetof(Settings, personalInfoControl) == 9 * sizeof(oru::string16_t));
static_assert(offsetof(Settings, fileDownloadControl) == 11 * sizeof(oru::string16_t));

// One provider interface shape; each feature has its own identifier and verdict record. ComposeNotificationHtml may
// run on one provider from many threads at once. On success the page comes back carrying no allocator (the
// process heap) and what it held before is freed with the allocator it carried; on failure it is unchanged.
template <class Verdict, oru::iid_t Iid> struct IHttpResponseProviderT : IObject {
    static constexpr oru::iid_t kIid = Iid;
    using verdict_type = Verdict;
    virtual oru::ResultCode ORU_CALL ComposeNotificationHtml(const Verdict* verdict, oru::string8_t* page) = 0;

protected:
    ~IHttpResponseProviderT() = default;
};

// Hands out a new provider; language points to the host's language value (first 32-bit word: the code; 0 and 9
// give right-to-left pages), read during the call only. *provider must be null on entry; the host releases the
// provider, which outlives the component.
template <class Provider, oru::iid_t Iid> struct IProviderSourceT : IObject {
    static constexpr oru::iid_t kIid = Iid;
    using provider_type = Provider;
    virtual oru::ResultCode ORU_CALL GetResponseProvider(const void* language, Provider** provider) = 0;

protected:
    ~IProviderSourceT() = default;
};

// Construct copies the settings; htmlTemplatesPath must not be empty. Providers made earlier keep theirs.
struct IResponseProviderSetup : IObject {
    static constexpr oru::iid_t kIid = 0x225EE19Cu;
    virtual oru::ResultCode ORU_CALL Construct(const Settings* settings) = 0;

protected:
    ~IResponseProviderSetup() = default;
};

} // namespace cf::response_provider

namespace cf::file_download_control {
struct FileDownloadControlVerdict {
    std::uint32_t hostData[2];
    oru::string8_t url;
};
using IHttpResponseProvider = response_provider::IHttpResponseProviderT<FileDownloadControlVerdict, 0xB5AC6FCAu>;
} // namespace cf::file_download_control

namespace cf::personal_info_control {
struct PersonalInfoControlVerdict {
    std::uint32_t hostData[4];
    oru::string8_t url;
};
using IHttpResponseProvider = response_provider::IHttpResponseProviderT<PersonalInfoControlVerdict, 0x79F0AF4Au>;
} // namespace cf::personal_info_control

namespace cf::internet_usage_control {
enum InternetUsageControlReason : std::int32_t { DayLimitExhausted = 1, ForbiddenDayPeriod = 2, OutagePeriod = 3 };
struct InternetUsageControlVerdict {
    std::uint32_t hostField;
    std::int32_t reason; // an InternetUsageControlReason
    oru::string8_t url;
};
using IHttpResponseProvider = response_provider::IHttpResponseProviderT<InternetUsageControlVerdict, 0xB2104368u>;
} // namespace cf::internet_usage_control

namespace cf::anti_phishing::http {
struct AntiPhishingVerdict {
    std::uint8_t hostField;
    std::uint8_t detectSource; // 1 database, 2 heuristic, 3 cloud
    oru::string8_t falsePositiveWarnUrl;
    oru::string8_t url;
};
using IHttpResponseProvider = response_provider::IHttpResponseProviderT<AntiPhishingVerdict, 0xD512C017u>;
} // namespace cf::anti_phishing::http

namespace cf::anti_malware {
struct AntiMalwareVerdict {
    std::uint8_t hostField;
    std::uint8_t detectType; // 0 undefined, 1 database, 2 cloud, 3 user list
    oru::string8_t url;
    oru::string8_t falsePositiveWarnUrl;
};
using IHttpResponseProvider = response_provider::IHttpResponseProviderT<AntiMalwareVerdict, 0xB740C3C1u>;
} // namespace cf::anti_malware

namespace cf::web_site_control::http {
struct WebSiteCategoryMatch {
    std::uint32_t reason; // 0 none, 1 database, 2 heuristic, 3 cloud
    std::uint32_t categoryId;
};
struct WebSiteControlVerdict {
    std::uint32_t hostField;
    std::uint32_t verdictReason; // 0 none, 1 white list, 2 exclusive white list, 3 black list, 4 category
    const WebSiteCategoryMatch* categoriesBegin;
    const WebSiteCategoryMatch* categoriesEnd;
    std::uint32_t hostData[3];
    oru::string8_t url;
    oru::string8_t falsePositiveWarnUrl;
};
using IHttpResponseProvider = response_provider::IHttpResponseProviderT<WebSiteControlVerdict, 0x1B8317A9u>;
} // namespace cf::web_site_control::http

struct IBlockedResourceProvider : IObject {
    static constexpr oru::iid_t kIid = 0x3621D292u;
    virtual oru::ResultCode ORU_CALL ComposeBlockedResource(const oru::string16_t* resource, std::uint32_t reserved,
                                                            oru::ByteBuffer* body, oru::string16_t* contentType) = 0;

protected:
    ~IBlockedResourceProvider() = default;
};

namespace cf::response_provider {
using IWebSiteControlProviderSource = IProviderSourceT<web_site_control::http::IHttpResponseProvider, 0x665DD2D2u>;
using IAntiPhishingProviderSource = IProviderSourceT<anti_phishing::http::IHttpResponseProvider, 0xC6479785u>;
using IInternetUsageControlProviderSource =
    IProviderSourceT<internet_usage_control::IHttpResponseProvider, 0x41E174A2u>;
using IPersonalInfoControlProviderSource = IProviderSourceT<personal_info_control::IHttpResponseProvider, 0x284E907Fu>;
using IAntiMalwareProviderSource = IProviderSourceT<anti_malware::IHttpResponseProvider, 0x5B3C7077u>;
using IFileDownloadControlProviderSource = IProviderSourceT<file_download_control::IHttpResponseProvider, 0x60FB69A2u>;
using IBlockedResourceProviderSource = IProviderSourceT<IBlockedResourceProvider, 0x703CDDC0u>;
} // namespace cf::response_provider

// Verdict layouts cross the boundary; pin them on both targets.
namespace cf::response_provider::layout {
constexpr std::size_t P = sizeof(void*);
constexpr std::size_t S = sizeof(oru::string8_t);
static_assert(offsetof(file_download_control::FileDownloadControlVerdict, url) == 8);
static_assert(offsetof(personal_info_control::PersonalInfoControlVerdict, url) == 16);
static_assert(offsetof(internet_usage_control::InternetUsageControlVerdict, reason) == 4);
static_assert(offsetof(internet_usage_control::InternetUsageControlVerdict, url) == 8);
static_assert(offsetof(anti_phishing::http::AntiPhishingVerdict, detectSource) == 1);
static_assert(offsetof(anti_phishing::http::AntiPhishingVerdict, falsePositiveWarnUrl) == P);
static_assert(offsetof(anti_phishing::http::AntiPhishingVerdict, url) == P + S);
static_assert(offsetof(anti_malware::AntiMalwareVerdict, detectType) == 1);
static_assert(offsetof(anti_malware::AntiMalwareVerdict, url) == P);
static_assert(offsetof(anti_malware::AntiMalwareVerdict, falsePositiveWarnUrl) == P + S);
static_assert(offsetof(web_site_control::http::WebSiteControlVerdict, verdictReason) == 4);
static_assert(offsetof(web_site_control::http::WebSiteControlVerdict, categoriesBegin) == 8);
static_assert(offsetof(web_site_control::http::WebSiteControlVerdict, categoriesEnd) == 8 + P);
static_assert(offsetof(web_site_control::http::WebSiteControlVerdict, hostData) == 8 + 2 * P);
static_assert(offsetof(web_site_control::http::WebSiteControlVerdict, url) == (P == 4 ? 28 : 40));
static_assert(offsetof(web_site_control::http::WebSiteControlVerdict, falsePositiveWarnUrl) == (P == 4 ? 28 : 40) + S);
static_assert(sizeof(web_site_control::http::WebSiteCategoryMatch) == 8);
} // namespace cf::response_provider::layout
