// ComposeNotificationHtml of every feature, through the exports, with arbitrary verdict values and texts.
//
// Input: byte 0 the feature (mod 6); byte 1 bit 0 the language (English or Arabic); bytes 2-5 the feature's
// number, little-endian (usage reason, detection source or type in its low byte, verdict reason); byte 6 the web
// site control category range (low 2 bits: whole, inverted, begin null, end null) and count (bits 2-4); byte 7 the
// length of the false-positive URL, taken from the end; then the category matches (reason byte, id byte), then
// the URL.
//
// Checked beyond the sanitizers: the result is 0 or negative; a failure leaves the page as it was; values outside
// a feature's table and broken category ranges never give a page; a page has exactly the markup characters
// (< > " ') of its template, since every verdict text is escaped and no localized text has any.
#include "../common/fuzz_host.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace {

using namespace blockpage::fuzz;
using namespace blockpage::features::short_names;
using namespace cf::response_provider;

constexpr std::string_view kMarkup = "<>\"'";
constexpr char kBefore[] = "the caller's string before the call";

struct Languages {
    oru::objptr_t<fdc::IHttpResponseProvider> fileDownloadControl;
    oru::objptr_t<pic::IHttpResponseProvider> personalInfoControl;
    oru::objptr_t<iuc::IHttpResponseProvider> internetUsageControl;
    oru::objptr_t<ap::IHttpResponseProvider> antiPhishing;
    oru::objptr_t<am::IHttpResponseProvider> antiMalware;
    oru::objptr_t<wsc::IHttpResponseProvider> webSiteControl;
};

struct State {
    FuzzHost host;
    Languages providers[2];
    // Markup characters of each feature's page: the template's, and the direction attribute's two quotes.
    std::array<std::array<std::size_t, 4>, kFeatureCount> markup{};

    State() {
        for (int l = 0; l < 2; ++l) {
            const std::uint32_t language = l == 0 ? kEnglish : kArabic;
            Languages& p = providers[l];
            p.fileDownloadControl = host.Provider<IFileDownloadControlProviderSource>(language);
            p.personalInfoControl = host.Provider<IPersonalInfoControlProviderSource>(language);
            p.internetUsageControl = host.Provider<IInternetUsageControlProviderSource>(language);
            p.antiPhishing = host.Provider<IAntiPhishingProviderSource>(language);
            p.antiMalware = host.Provider<IAntiMalwareProviderSource>(language);
            p.webSiteControl = host.Provider<IWebSiteControlProviderSource>(language);
            if (!p.fileDownloadControl || !p.personalInfoControl || !p.internetUsageControl || !p.antiPhishing ||
                !p.antiMalware || !p.webSiteControl) {
                Fail("a provider could not be obtained");
            }
        }
        for (unsigned f = 0; f < kFeatureCount; ++f) {
            const std::string text = TemplateText(static_cast<Feature>(f));
            for (std::size_t m = 0; m < kMarkup.size(); ++m) {
                markup[f][m] = static_cast<std::size_t>(std::count(text.begin(), text.end(), kMarkup[m]));
            }
            markup[f][2] += 2;
        }
    }
};

State& TheState() {
    static State state;
    return state;
}

std::uint32_t Word(const std::uint8_t* data) {
    return std::uint32_t{data[0]} | std::uint32_t{data[1]} << 8 | std::uint32_t{data[2]} << 16 |
           std::uint32_t{data[3]} << 24;
}

template <class Provider, class Verdict>
oru::ResultCode Compose(const oru::objptr_t<Provider>& provider, const Verdict& verdict, std::string& page) {
    oru::string8_t out(kBefore);
    const oru::ResultCode result = provider->ComposeNotificationHtml(&verdict, &out);
    page.assign(out.data(), out.size());
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    State& state = TheState();
    if (size < 8) return 0;
    const auto feature = static_cast<Feature>(data[0] % kFeatureCount);
    const Languages& providers = state.providers[data[1] & 1];
    const std::uint32_t number = Word(data + 2);
    const unsigned rangeMode = data[6] & 3;
    const std::size_t categoryCount = std::min<std::size_t>((data[6] >> 2) & 7, (size - 8) / 2);
    std::size_t at = 8;

    wsc::WebSiteCategoryMatch categories[8] = {};
    static constexpr std::uint32_t kIds[] = {1, 2, 77, 999};
    for (std::size_t i = 0; i < categoryCount; ++i, at += 2) {
        categories[i].reason = data[at];
        categories[i].categoryId = data[at + 1] < 4 ? kIds[data[at + 1]] : data[at + 1];
    }
    const std::size_t fpLength = std::min<std::size_t>(data[7], size - at);
    const std::string_view url(reinterpret_cast<const char*>(data + at), size - at - fpLength);
    const std::string_view fp(reinterpret_cast<const char*>(data + size - fpLength), fpLength);
    const oru::string8_t u(url.data(), url.size(), nullptr);
    const oru::string8_t f(fp.data(), fp.size(), nullptr);

    // Whether the verdict lies outside the feature's table: then there must be no page.
    bool refused = false;
    std::string page;
    oru::ResultCode result = 0;
    switch (feature) {
    case Feature::kFileDownloadControl:
        result = Compose(providers.fileDownloadControl, fdc::FileDownloadControlVerdict{{number, 0}, u}, page);
        break;
    case Feature::kPersonalInfoControl:
        result = Compose(providers.personalInfoControl, pic::PersonalInfoControlVerdict{{number, 0, 0, 0}, u}, page);
        break;
    case Feature::kInternetUsageControl: {
        const auto reason = static_cast<std::int32_t>(number);
        refused = reason < 1 || reason > 3;
        result = Compose(providers.internetUsageControl, iuc::InternetUsageControlVerdict{0, reason, u}, page);
        break;
    }
    case Feature::kAntiPhishing: {
        const auto source = static_cast<std::uint8_t>(number);
        refused = source < 1 || source > 3;
        result = Compose(providers.antiPhishing, ap::AntiPhishingVerdict{0, source, f, u}, page);
        break;
    }
    case Feature::kAntiMalware: {
        const auto type = static_cast<std::uint8_t>(number);
        refused = type > 3;
        result = Compose(providers.antiMalware, am::AntiMalwareVerdict{0, type, u, f}, page);
        break;
    }
    case Feature::kWebSiteControl: {
        const wsc::WebSiteCategoryMatch* begin = categories;
        const wsc::WebSiteCategoryMatch* end = categories + categoryCount;
        if (rangeMode == 1 && categoryCount > 0) std::swap(begin, end);
        if (rangeMode == 2) begin = nullptr;
        if (rangeMode == 3) end = nullptr;
        const bool brokenRange = end < begin || (begin == nullptr) != (end == nullptr);
        refused = number > 4 || brokenRange;
        // Category reasons are only read for a category verdict.
        if (number == 4 && !brokenRange) {
            refused = refused || std::any_of(begin, end, [](const auto& m) { return m.reason > 3; });
        }
        result =
            Compose(providers.webSiteControl, wsc::WebSiteControlVerdict{0, number, begin, end, {0, 0, 0}, u, f}, page);
        break;
    }
    }

    state.host.GetHost().GetTracer().Clear();
    if (result > 0) Fail("positive result", std::to_string(result));
    if (result < 0) {
        if (page != kBefore) Fail("a failed composition changed the page", page);
        return 0;
    }
    if (refused) Fail("a verdict outside the feature's table gave a page", page);
    for (std::size_t m = 0; m < kMarkup.size(); ++m) {
        const auto count = static_cast<std::size_t>(std::count(page.begin(), page.end(), kMarkup[m]));
        if (count != state.markup[static_cast<unsigned>(feature)][m]) {
            Fail(std::string("markup from the verdict reached the page: ") + kMarkup[m], page);
        }
    }
    return 0;
}
