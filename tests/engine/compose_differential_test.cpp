// Whole compositions through the exports against the literal Boost sequence: the stored template as the load
// and initialise stages leave it, then each feature's compose steps with the values the fixture's translations
// give. Verdict URLs carry tokens, pieces of tokens and markup, so that the cascade and the escaping of the URL
// and its digest (cut at 40 bytes, back to a character's start in a valid UTF-8 address) are held to the reference.
#include "../support/test_texts.h"
#include "module_fixture.h"
#include "reference_fill.h"

#include <blockpage_host/text.h>
#include <oru/feature_table.h>

#include <random>
#include <string>

namespace blockpage::test {
namespace {

using namespace cf::response_provider;
using namespace blockpage::features::short_names;
using engine_test::ReferenceFill;
using engine_test::Step;

// Every token of the three stages, next to each other and inside each other.
constexpr char kTemplate[] =
    "<html %RTL_SUPPORT_TEXT_DIRECTION%>$PRODUCT|$PRODNAME1|$PRODNAME2|$Action|$DetailsTitle|$UrlSectionTitle|"
    "$Reason|$BlockedByParentalControl|$BlockedByWebAV|<a href=\"%URLTOREPORT%\">%URLTOREPORT%</a>"
    "(%URLTOREPORTDIGEST%)%URL%URLTOREPORT%|%REA%URLTOREPORTDIGEST%SON_INFO%|%REASON_INFO%|%DETECTSOURCE%|"
    "%FALSEPOSITIVEWARNURL%$FalsePositiveWarn|$MessageGeneratedTimestamp|%TITLE_BACKGROUND%%PANEL_BACKGROUND%";

std::string Escape(const std::string& text) {
    return ReferenceEscapeHtml(text);
}

// Cuts before escaping, so the limit counts the raw bytes of the URL and no escape sequence is
// split. A URL of 39 letters and "<" has 40 bytes and stays whole, although its escaped form is
// longer.
std::string Digest(const std::string& url) {
    if (url.size() <= 40) return Escape(url);
    std::size_t cut = 40;
    // url[cut] is the first byte dropped; while it is a continuation byte, the cut lies inside a
    // character. For 38 letters and E2 82 AC it moves from 40 to 38 and drops the whole character.
    // With E2 82 FF the conversion fails and the cut stays at 40, so the digest text keeps E2 82.
    if (host::Utf8ToUtf16(url)) {
        while ((static_cast<unsigned char>(url[cut]) & 0xC0) == 0x80)
            --cut;
    }
    return Escape(url.substr(0, cut) + "<...>");
}

// The stored template of a provider: the direction, the product name and the common texts of the fixture.
std::string Stored(const char* featureToken, const char* featureText) {
    // Only the feature's own blocked-by token is filled. The other one in kTemplate has no step,
    // so it must stay on the page as literal text, as must the compose tokens until their own
    // steps run.
    return ReferenceFill(kTemplate, {{"%RTL_SUPPORT_TEXT_DIRECTION%", "dir=\"ltr\""},
                                     {"$PRODUCT", "Example Web Guard"},
                                     {"$PRODNAME1", "Example"},
                                     {"$PRODNAME2", "Web Guard"},
                                     {"$Action", "Blocked"},
                                     {"$DetailsTitle", "Details"},
                                     {"$UrlSectionTitle", "Address"},
                                     {"$Reason", "Reason"},
                                     {featureToken, featureText}});
}

// These steps come first, so tokens inside the URL or its digest are open to the later steps. An
// empty URL empties the digest too, and the template's "%REA%URLTOREPORTDIGEST%SON_INFO%" closes
// up to "%REASON_INFO%", which a later reason step then fills.
std::vector<Step> Head(const std::string& url) {
    return {{"%URLTOREPORT%", Escape(url)}, {"%URLTOREPORTDIGEST%", Digest(url)}};
}

// URLs built from the bytes of tokens, markup, multibyte text, controls and invisible format characters, around
// the digest's cut.
std::vector<std::string> Urls() {
    static const char* const kPieces[] = {
        "%REASON_INFO%",
        "SON_INFO%",
        "%REA",
        "$MessageGeneratedTimestamp",
        "$Message",
        "%URL",
        "TOREPORT%",
        "%DETECTSOURCE%",
        "$FalsePositiveWarn",
        "%FALSEPOSITIVEWARNURL%",
        "%TITLE_BACKGROUND%",
        "<b>",
        "&",
        "'",
        "\"",
        "a",
        "\xC3\xA9",
        "\xE2\x82\xAC",
        "\xF0\x9F\x8E\xB2",
        "/",
        "%",
        "$",
        "\xE2\x80\xAE",
        "\xE2\x81\xA6",
        "\xEF\xBB\xBF",
        "\x01",
        "\x7F",
    };
    // The last entry is the only malformed UTF-8 in the list, because the pieces above are whole
    // characters.
    std::vector<std::string> urls = {"",
                                     std::string(40, 'a'),
                                     std::string(39, 'a') + "<",
                                     std::string(41, 'a'),
                                     std::string(38, 'a') + "\xE2\x82\xAC",
                                     std::string(38, 'a') + "\xE2\x82\xFF"};
    // The fixed seed gives every call in a run the same list, so a failing URL comes up again.
    std::mt19937 random(20240617);
    for (int i = 0; i < 150; ++i) {
        std::string url = "http://x.example/";
        const std::size_t pieces = std::uniform_int_distribution<std::size_t>(0, 12)(random);
        for (std::size_t p = 0; p < pieces; ++p) {
            url += kPieces[std::uniform_int_distribution<std::size_t>(0, std::size(kPieces) - 1)(random)];
        }
        urls.push_back(url);
    }
    return urls;
}

class ComposeDifferentialTest : public ComponentTest {
protected:
    void SetUp() override {
        ComponentTest::SetUp();
        for (const char* file : {"fdc.html", "pic.html", "iuc.html", "ap.html", "am.html", "wsc.html"}) {
            WriteTemplate(file, kTemplate);
        }
        // A fatal failure in SetUp makes the framework skip the test body, so nothing is composed
        // with a component that failed to configure.
        ASSERT_EQ(Configure(), 0);
    }

    // Uses EXPECT because the ASSERT macros compile only in functions returning void. Source must
    // be named by the caller, while Verdict is deduced and has to match that source's provider.
    template <class Source, class Verdict> std::string Compose(const Verdict& verdict) {
        oru::objptr_t<typename Source::provider_type> provider;
        EXPECT_EQ(Get<Source>(kEnglish, provider), 0);
        oru::string8_t page;
        EXPECT_EQ(provider->ComposeNotificationHtml(&verdict, &page), 0);
        return Text(page);
    }
};

TEST_F(ComposeDifferentialTest, FileDownloadControl) {
    const std::string stored = Stored("$BlockedByParentalControl", "Parental control");
    for (const std::string& url : Urls()) {
        std::vector<Step> steps = Head(url);
        // This verdict has no false-positive URL, so both of those tokens are emptied, and only
        // after the reason step. A URL with "%REA%FALSEPOSITIVEWARNURL%SON_INFO%" therefore ends
        // up showing "%REASON_INFO%" literally.
        steps.insert(steps.end(), {{"%REASON_INFO%", "Download not allowed"},
                                   {"$MessageGeneratedTimestamp", "Generated."},
                                   {"%FALSEPOSITIVEWARNURL%", ""},
                                   {"$FalsePositiveWarn", ""}});
        const fdc::FileDownloadControlVerdict verdict{{0, 0}, oru::string8_t(url.data(), url.size(), nullptr)};
        ASSERT_EQ(Compose<IFileDownloadControlProviderSource>(verdict), ReferenceFill(stored, steps)) << url;
    }
}

TEST_F(ComposeDifferentialTest, AntiPhishing) {
    const std::string stored = Stored("$BlockedByWebAV", "Web protection");
    const std::vector<std::string> urls = Urls();
    for (std::size_t i = 0; i < urls.size(); ++i) {
        const std::string& url = urls[i];
        // Pairs the list with its own reverse, so each URL serves once in either role and the two
        // texts of a verdict come from different entries. The empty URL meets the last generated
        // one.
        const std::string& falsePositive = urls[urls.size() - 1 - i];
        std::vector<Step> steps = Head(url);
        // There is no reason step here, so "%REASON_INFO%" stays on the page wherever the template
        // or a URL spells it.
        steps.insert(steps.end(), {{"%FALSEPOSITIVEWARNURL%", Escape(falsePositive)},
                                   {"$FalsePositiveWarn", "Report a mistake"},
                                   {"%DETECTSOURCE%", "heuristics"},
                                   {"$MessageGeneratedTimestamp", "Generated."},
                                   {"%TITLE_BACKGROUND%", "#DC9C00"},
                                   {"%PANEL_BACKGROUND%", "#FFC02D"}});
        // The false-positive URL comes before the blocked URL here, the reverse of the web site
        // verdict. Both have the same type, so a swap would still compile.
        const ap::AntiPhishingVerdict verdict{0, 2, oru::string8_t(falsePositive.data(), falsePositive.size(), nullptr),
                                              oru::string8_t(url.data(), url.size(), nullptr)};
        ASSERT_EQ(Compose<IAntiPhishingProviderSource>(verdict), ReferenceFill(stored, steps)) << url;
    }
}

TEST_F(ComposeDifferentialTest, WebSiteControlWithCategories) {
    const std::string stored = Stored("$BlockedByParentalControl", "Parental control");
    const wsc::WebSiteCategoryMatch matches[] = {{2, 1}, {3, 77}};
    for (const std::string& url : Urls()) {
        std::vector<Step> steps = Head(url);
        // The URL enters again as the false-positive URL after its own step has passed, so a
        // "%URLTOREPORT%" spelled by its pieces stays literal, while a "%REASON_INFO%" in it is
        // still filled by the next steps.
        steps.insert(steps.end(), {{"%FALSEPOSITIVEWARNURL%", Escape(url)},
                                   {"$FalsePositiveWarn", "Report a mistake"},
                                   {"%REASON_INFO%", "Gambling (heur), Games \xF0\x9F\x8E\xB2 (cloud)"},
                                   {"$MessageGeneratedTimestamp", "Generated."},
                                   {"%TITLE_BACKGROUND%", "#DC9C00"},
                                   {"%PANEL_BACKGROUND%", "#FFC02D"}});
        const wsc::WebSiteControlVerdict verdict{0,
                                                 4,
                                                 matches,
                                                 matches + 2,
                                                 {0, 0, 0},
                                                 oru::string8_t(url.data(), url.size(), nullptr),
                                                 oru::string8_t(url.data(), url.size(), nullptr)};
        ASSERT_EQ(Compose<IWebSiteControlProviderSource>(verdict), ReferenceFill(stored, steps)) << url;
    }
}

} // namespace
} // namespace blockpage::test
