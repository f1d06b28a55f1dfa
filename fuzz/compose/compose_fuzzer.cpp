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
// (< > " ') of its template, since every verdict text is escaped and no localized text has any; no verdict text
// is ever inserted into another one, so the page is never longer than the page of the same verdict with empty
// texts plus, for each verdict token of the template, the escaped text that belongs there.
#include "../../tests/support/test_texts.h"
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

std::size_t Count(std::string_view text, std::string_view token) {
    std::size_t count = 0;
    for (std::size_t at = text.find(token); at != std::string_view::npos; at = text.find(token, at + token.size()))
        ++count;
    return count;
}

struct State {
    FuzzHost host;
    Languages providers[2];
    // Markup characters of each feature's page: the template's, and the direction attribute's two quotes.
    std::array<std::array<std::size_t, 4>, kFeatureCount> markup{};
    // Occurrences of the URL, digest and false-positive URL tokens in each feature's template (the false-positive
    // URL only where the feature fills it).
    std::array<std::array<std::size_t, 3>, kFeatureCount> verdictTokens{};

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
            const auto feature = static_cast<Feature>(f);
            const bool reports = feature == Feature::kAntiPhishing || feature == Feature::kAntiMalware ||
                                 feature == Feature::kWebSiteControl;
            verdictTokens[f] = {Count(text, "%URLTOREPORT%"), Count(text, "%URLTOREPORTDIGEST%"),
                                reports ? Count(text, "%FALSEPOSITIVEWARNURL%") : 0};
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
    // Composes the verdict with the given URL and false-positive URL.
    const auto compose = [&](const oru::string8_t& urlText, const oru::string8_t& fpText,
                             std::string& page) -> oru::ResultCode {
        oru::ResultCode result = 0;
        switch (feature) {
        case Feature::kFileDownloadControl:
            result =
                Compose(providers.fileDownloadControl, fdc::FileDownloadControlVerdict{{number, 0}, urlText}, page);
            break;
        case Feature::kPersonalInfoControl:
            result = Compose(providers.personalInfoControl, pic::PersonalInfoControlVerdict{{number, 0, 0, 0}, urlText},
                             page);
            break;
        case Feature::kInternetUsageControl: {
            const auto reason = static_cast<std::int32_t>(number);
            refused = reason < 1 || reason > 3;
            result =
                Compose(providers.internetUsageControl, iuc::InternetUsageControlVerdict{0, reason, urlText}, page);
            break;
        }
        case Feature::kAntiPhishing: {
            const auto source = static_cast<std::uint8_t>(number);
            refused = source < 1 || source > 3;
            result = Compose(providers.antiPhishing, ap::AntiPhishingVerdict{0, source, fpText, urlText}, page);
            break;
        }
        case Feature::kAntiMalware: {
            const auto type = static_cast<std::uint8_t>(number);
            refused = type > 3;
            result = Compose(providers.antiMalware, am::AntiMalwareVerdict{0, type, urlText, fpText}, page);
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
            result = Compose(providers.webSiteControl,
                             wsc::WebSiteControlVerdict{0, number, begin, end, {0, 0, 0}, urlText, fpText}, page);
            break;
        }
        }
        return result;
    };
    std::string page;
    const oru::ResultCode result = compose(u, f, page);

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
    std::string empty;
    if (compose(oru::string8_t(), oru::string8_t(), empty) != 0) Fail("the verdict with empty texts gave no page");
    state.host.GetHost().GetTracer().Clear();
    const std::string digest = url.size() <= 40 ? std::string(url) : std::string(url.substr(0, 40)) + "<...>";
    const auto& counts = state.verdictTokens[static_cast<unsigned>(feature)];
    const std::size_t limit = empty.size() + counts[0] * blockpage::test::ReferenceEscapeHtml(url).size() +
                              counts[1] * blockpage::test::ReferenceEscapeHtml(digest).size() +
                              counts[2] * blockpage::test::ReferenceEscapeHtml(fp).size();
    if (page.size() > limit) {
        Fail("a verdict text was inserted into another (page " + std::to_string(page.size()) + " bytes, at most " +
                 std::to_string(limit) + ")",
             page);
    }
    return 0;
}
