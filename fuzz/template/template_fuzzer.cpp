// Arbitrary template files, composed through the exports as a host would: the bytes are written to the feature's
// template file, a provider is obtained (the module reads the file), and one page is composed.
//
// Input: byte 0 the feature (mod 6) and, in bit 7, the language (Arabic when set); the rest is the template.
//
// Checked beyond the sanitizers: results are 0 or negative and a failed request gives no provider; a page has
// exactly the < and > of its template and its quotes plus the two of each direction attribute, since every
// inserted verdict text is escaped and no localized text has any markup.
#include "../common/fuzz_host.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using namespace blockpage::fuzz;
using namespace cf::response_provider;

constexpr char kUrl[] = "http://a.example/<b x=\"1\" y='2'>%REASON_INFO%$Reason&amp;";

FuzzHost& TheHost() {
    static FuzzHost host;
    return host;
}

// Occurrences of token as replace-all finds them: left to right, never overlapping.
std::size_t Occurrences(std::string_view text, std::string_view token) {
    std::size_t count = 0;
    for (std::size_t at = text.find(token); at != std::string_view::npos; at = text.find(token, at + token.size())) {
        ++count;
    }
    return count;
}

template <class Source, class Verdict>
void ComposeWith(FuzzHost& host, std::uint32_t language, const Verdict& verdict, std::string_view bytes) {
    oru::ResultCode obtained = 0;
    const auto provider = host.Provider<Source>(language, &obtained);
    if (obtained > 0) Fail("positive result of GetResponseProvider", std::to_string(obtained));
    if ((obtained == 0) != bool(provider)) Fail("GetResponseProvider's result and provider disagree");
    if (!provider) return;
    oru::string8_t out;
    const oru::ResultCode result = provider->ComposeNotificationHtml(&verdict, &out);
    if (result > 0) Fail("positive result of ComposeNotificationHtml", std::to_string(result));
    if (result < 0) return;
    const std::string_view page(out.data(), out.size());
    const auto count = [](std::string_view text, char c) {
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), c));
    };
    const std::size_t directions = Occurrences(bytes, "%RTL_SUPPORT_TEXT_DIRECTION%");
    if (count(page, '<') != count(bytes, '<') || count(page, '>') != count(bytes, '>') ||
        count(page, '\'') != count(bytes, '\'') || count(page, '"') != count(bytes, '"') + 2 * directions) {
        Fail("markup from a verdict reached the page", std::string(page));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    FuzzHost& host = TheHost();
    const auto feature = static_cast<Feature>((data[0] & 0x7F) % kFeatureCount);
    const std::uint32_t language = data[0] & 0x80 ? kArabic : kEnglish;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    host.WriteTemplate(TemplateFile(feature), bytes);

    const oru::string8_t url(kUrl);
    const oru::string8_t fp("https://report.example/?u=<i>&q=\"'");
    static constexpr cf::web_site_control::http::WebSiteCategoryMatch kCategories[] = {{1, 1}, {3, 77}};
    switch (feature) {
    case Feature::kFileDownloadControl:
        ComposeWith<IFileDownloadControlProviderSource>(
            host, language, cf::file_download_control::FileDownloadControlVerdict{{0, 0}, url}, bytes);
        break;
    case Feature::kPersonalInfoControl:
        ComposeWith<IPersonalInfoControlProviderSource>(
            host, language, cf::personal_info_control::PersonalInfoControlVerdict{{0, 0, 0, 0}, url}, bytes);
        break;
    case Feature::kInternetUsageControl:
        ComposeWith<IInternetUsageControlProviderSource>(
            host, language, cf::internet_usage_control::InternetUsageControlVerdict{0, 2, url}, bytes);
        break;
    case Feature::kAntiPhishing:
        ComposeWith<IAntiPhishingProviderSource>(host, language,
                                                 cf::anti_phishing::http::AntiPhishingVerdict{0, 2, fp, url}, bytes);
        break;
    case Feature::kAntiMalware:
        ComposeWith<IAntiMalwareProviderSource>(host, language, cf::anti_malware::AntiMalwareVerdict{0, 1, url, fp},
                                                bytes);
        break;
    case Feature::kWebSiteControl:
        ComposeWith<IWebSiteControlProviderSource>(
            host, language,
            cf::web_site_control::http::WebSiteControlVerdict{
                0, 4, std::begin(kCategories), std::end(kCategories), {0, 0, 0}, url, fp},
            bytes);
        break;
    }
    host.GetHost().GetTracer().Clear();
    return 0;
}
