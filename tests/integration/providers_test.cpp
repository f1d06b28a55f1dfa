// Whole pages of every feature through the exports, byte for byte.
#include "module_fixture.h"

#include "../support/test_texts.h"

#include <oru/feature_table.h>

#include <regex>

namespace blockpage::test {
namespace {

using namespace cf::response_provider;
using namespace blockpage::features::short_names;

// Renders notification pages for six features and compares them, whole or in part, with exact
// expected text. The fixture writes small templates that put the tokens into bracketed blocks, so
// a wrong or swapped value shows up in its own slot. Compose then creates a provider for the
// requested language, hands it a verdict and returns the result code and the output string. Tests
// that need other texts write a translation, point a feature's localization name at it and
// construct the setup object again before asking for a provider. Refused verdicts are judged by
// result code, output and trace records.
constexpr char kParentalTemplate[] =
    "<html %RTL_SUPPORT_TEXT_DIRECTION%>[$PRODUCT|$PRODNAME1|$PRODNAME2]"
    "[$Action|$DetailsTitle|$UrlSectionTitle|$Reason|$BlockedByParentalControl]"
    "[%URLTOREPORT%|%URLTOREPORTDIGEST%][%REASON_INFO%][%FALSEPOSITIVEWARNURL%|$FalsePositiveWarn]"
    "[$MessageGeneratedTimestamp]";
// The part of the page that does not depend on the verdict, so a test appends only the verdict's
// own blocks. The product name appears whole and then in two parts, Example and Web Guard.
constexpr char kParentalHead[] =
    "<html dir=\"ltr\">[Example Web Guard|Example|Web Guard][Blocked|Details|Address|Reason|Parental control]";

// Differs from the parental template in three places: the protection label, %DETECTSOURCE% where
// the reason stood, and the two colour tokens at the end.
constexpr char kWebAvTemplate[] =
    "<html %RTL_SUPPORT_TEXT_DIRECTION%>[$PRODUCT|$PRODNAME1|$PRODNAME2]"
    "[$Action|$DetailsTitle|$UrlSectionTitle|$Reason|$BlockedByWebAV]"
    "[%URLTOREPORT%|%URLTOREPORTDIGEST%][%DETECTSOURCE%][%FALSEPOSITIVEWARNURL%|$FalsePositiveWarn]"
    "[$MessageGeneratedTimestamp][%TITLE_BACKGROUND%|%PANEL_BACKGROUND%]";
// Only the last label differs from the parental head, so a provider that fills the wrong
// protection token fails the comparison.
constexpr char kWebAvHead[] =
    "<html dir=\"ltr\">[Example Web Guard|Example|Web Guard][Blocked|Details|Address|Reason|Web protection]";

// Title colour first, panel colour second, as in the template's last block. The brackets belong to
// the template and are included so that the constant can be appended as it is.
constexpr char kRed[] = "[#BF0A0A|#E33630]";
constexpr char kAmber[] = "[#DC9C00|#FFC02D]";

// Tests may overwrite a template or construct the setup again at any point before Compose, because
// Compose asks for a new provider on each call.
class ProvidersTest : public ComponentTest {
protected:
    // The override has to call the base set-up itself, before anything else uses the module. A
    // failed ASSERT here makes GoogleTest skip the test body, so no test runs against a module
    // that was not configured.
    void SetUp() override {
        ComponentTest::SetUp();
        for (const char* file : {"fdc.html", "pic.html", "iuc.html"})
            WriteTemplate(file, kParentalTemplate);
        for (const char* file : {"ap.html", "am.html"})
            WriteTemplate(file, kWebAvTemplate);
        // Website control shows a colour for its verdict, which the other parental pages do not,
        // so its template gets the colour block in addition.
        WriteTemplate("wsc.html", std::string(kParentalTemplate) + "[%TITLE_BACKGROUND%|%PANEL_BACKGROUND%]");
        ASSERT_EQ(Configure(), 0);
    }

    // Source selects the feature, and its provider_type names the interface to ask for. ASSERT
    // macros need a function that returns void, so a failed creation is reported with EXPECT and
    // returned by hand; page is then left unchanged.
    template <class Source, class Verdict>
    oru::ResultCode Compose(const Verdict& verdict, std::string& page, std::uint32_t language = kEnglish) {
        oru::objptr_t<typename Source::provider_type> provider;
        const oru::ResultCode got = Get<Source>(language, provider);
        EXPECT_EQ(got, 0);
        if (got != 0) return got;
        // The output starts with text in it so that both outcomes can be told apart: a finished
        // page must replace this text, not follow it, and a refused verdict must leave it there.
        oru::string8_t out("earlier content");
        const oru::ResultCode composed = provider->ComposeNotificationHtml(&verdict, &out);
        // Copied after a failure too, so that callers can check for the earlier content.
        page = Text(out);
        return composed;
    }
};

// Mixes markup characters, both kinds of quotes and a complete token. It is 36 bytes long, under
// the 40-byte digest limit, so the full address and the digest come out the same.
constexpr char kHostileUrl[] = "http://a.example/<b>&\"'%REASON_INFO%";
// The percent signs become numeric entities: a browser still shows them, but the text no longer
// matches the token %REASON_INFO%. The ampersands of the entities are not escaped a second time.
constexpr char kHostileEscaped[] = "http://a.example/&lt;b&gt;&amp;&quot;&#39;&#37;REASON_INFO&#37;";

// The verdict carries no report link, so that block renders as an empty pair: neither the link
// token nor the $FalsePositiveWarn label stays in the page.
TEST_F(ProvidersTest, FileDownloadControlPage) {
    std::string page;
    const fdc::FileDownloadControlVerdict verdict{{1, 2}, oru::string8_t(kHostileUrl)};
    ASSERT_EQ(Compose<IFileDownloadControlProviderSource>(verdict, page), 0);
    EXPECT_EQ(page, std::string(kParentalHead) + "[" + kHostileEscaped + "|" + kHostileEscaped +
                        "][Download not allowed][|][Generated.]");
}

// The order matters: cutting after escaping could split an entity and would count its letters
// towards the limit. In the third row 39 letters and one angle bracket make 40 bytes, so the
// bracket stays in the digest and is escaped afterwards, together with the brackets of the mark.
TEST_F(ProvidersTest, UrlDigestIsCutAt40BytesBeforeEscaping) {
    const std::string forty(40, 'a');
    struct Row {
        std::string url;
        std::string digest;
    };
    // Exactly 40 bytes are shown whole, and the mark appears from 41 bytes on. With 38 letters a
    // 3-byte character would end at byte 41, so it is dropped and 38 letters remain. With 36
    // letters a 4-byte character ends at byte 40 and is kept.
    const Row rows[] = {
        {forty, forty},
        {forty + "b", forty + "&lt;...&gt;"},
        {std::string(39, 'a') + "<c", std::string(39, 'a') + "&lt;&lt;...&gt;"},
        {"", ""},
        // Whole characters only: a 3-byte and a 4-byte character across byte 40 are left out.
        {std::string(38, 'a') + "\xE2\x82\xAC", std::string(38, 'a') + "&lt;...&gt;"},
        {std::string(37, 'a') + "\xF0\x9F\x8E\xB2", std::string(37, 'a') + "&lt;...&gt;"},
        {std::string(36, 'a') + "\xF0\x9F\x8E\xB2x", std::string(36, 'a') + "\xF0\x9F\x8E\xB2&lt;...&gt;"},
        // Not valid UTF-8: cut at 40 bytes, whatever the cut splits.
        {std::string(39, 'a') + "\xE2\x82\xACz\xFF", std::string(39, 'a') + "\xE2&lt;...&gt;"},
    };
    for (const Row& row : rows) {
        std::string page;
        const pic::PersonalInfoControlVerdict verdict{{0, 0, 0, 0}, oru::string8_t(row.url.c_str())};
        ASSERT_EQ(Compose<IPersonalInfoControlProviderSource>(verdict, page), 0);
        // The bar in front and the reason text behind pin both ends of the digest, so an extra or
        // missing character fails the search.
        EXPECT_NE(page.find("|" + row.digest + "][Personal data]"), std::string::npos) << page;
    }
}

// Counts localizer calls as well as comparing pages, because asking for a missing LanguageTag has
// a visible cost: a trace record. The page itself still succeeds then, with the token left in it.
TEST_F(ProvidersTest, LanguageTagIsAskedOnlyWhenTheTemplateHoldsIt) {
    // Inserting at index 1 puts the extra key just behind the opening brace of the JSON object.
    translations_.Write("en/tagged.json", EnglishTranslation("Generated.").insert(1, R"("LanguageTag": "en-GB",)"));
    const fdc::FileDownloadControlVerdict verdict{{0, 0}, oru::string8_t("u")};
    host::FaultPoint& localize = host_->GetLocalizationManager().LocalizeFault();
    struct Row {
        const char* translation;
        const char* page;
        const char* expected;
        // Is 1 where the template holds the token. Only rows with 0 set the baseline that the
        // check after the loop uses.
        std::uint64_t extraLookups;
        std::size_t records;
    };
    const Row rows[] = {
        {"tagged", "<html lang=\"$LanguageTag\" %RTL_SUPPORT_TEXT_DIRECTION%>$Action",
         "<html lang=\"en-GB\" dir=\"ltr\">Blocked", 1, 0},
        {"common", "<html lang=\"$LanguageTag\">$Action", "<html lang=\"$LanguageTag\">Blocked", 1, 1},
        {"common", "<html>$Action", "<html>Blocked", 0, 0},
        {"tagged", "<html>$Action", "<html>Blocked", 0, 0},
    };
    std::uint64_t lookupsWithout = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.page);
        cf::response_provider::Settings settings = MakeSettings();
        settings.fileDownloadControl.localizationName = Wide(row.translation);
        ASSERT_EQ(setup_->Construct(&settings), 0);
        WriteTemplate("fdc.html", row.page);
        const std::size_t recordsBefore = Records().size();
        const std::uint64_t before = localize.Passed();
        oru::objptr_t<fdc::IHttpResponseProvider> provider;
        // The count is taken around the creation of the provider alone, so the template has to be
        // written before this call. Lookups made while composing fall outside it.
        ASSERT_EQ(Get<IFileDownloadControlProviderSource>(kEnglish, provider), 0);
        const std::uint64_t lookups = localize.Passed() - before;
        if (row.extraLookups == 0) lookupsWithout = lookups;
        oru::string8_t page;
        ASSERT_EQ(provider->ComposeNotificationHtml(&verdict, &page), 0);
        EXPECT_EQ(Text(page), row.expected);
        // Covers creation and composing together. The one record belongs to the row whose template
        // asks for the tag while its translation lacks it.
        EXPECT_EQ(Records().size() - recordsBefore, row.records);
        if (row.records) {
            EXPECT_NE(Records().back().find("LanguageTag"), std::string::npos) << Records().back();
        }
        if (row.extraLookups == 0) {
            EXPECT_EQ(lookups, lookupsWithout);
        }
    }
    // The same template with the token costs one lookup more than without it.
    WriteTemplate("fdc.html", "$Action$LanguageTag");
    // Construct is not repeated: the settings still name the tagged translation of the last row,
    // and a new provider picks up the changed template.
    const std::uint64_t before = localize.Passed();
    oru::objptr_t<fdc::IHttpResponseProvider> provider;
    ASSERT_EQ(Get<IFileDownloadControlProviderSource>(kEnglish, provider), 0);
    EXPECT_EQ(localize.Passed() - before, lookupsWithout + 1);
}

// Verdict texts as an attacker writes them: tokens that would pull other values in (a report link that carries
// the blocked URL grew the page with the square of the URL), and characters that reorder or hide the address.
// Every feature that shows the texts writes them as they are, escaped and percent-encoded, and nothing else.
TEST_F(ProvidersTest, VerdictTextsNeverBecomeTokensNorHideCharacters) {
    std::string filled;
    // The token has 22 bytes, so the loop stops after 2979 copies, at 65538 bytes. If inserted
    // texts were scanned for tokens again, each copy in the address would pull in the whole link.
    while (filled.size() < 64 * 1024)
        filled += "%FALSEPOSITIVEWARNURL%";
    const std::string tokens = "%REASON_INFO%%DETECTSOURCE%$MessageGeneratedTimestamp$FalsePositiveWarn"
                               "%URLTOREPORTDIGEST%%TITLE_BACKGROUND%$Reason%";
    struct Row {
        const char* name;
        std::string url;
        std::string falsePositive;
    };
    // In the row of halves, the link followed directly by the address would spell %URLTOREPORT%.
    // The last row gives explicit lengths, 20 and 2 bytes, because its link begins with a zero
    // byte that would end a C string.
    const Row rows[] = {
        {"64 KB of a token, with a report link that carries the URL", filled, filled},
        {"every token of the compose stage", tokens, "%URLTOREPORT%" + tokens},
        {"token halves on both sides of each seam", "TOREPORT%", "%URL"},
        {"right-to-left override", "https://login.bank.test.\u202emoc.live-sdrow/",
         "https://report.test/?u=https://login.bank.test.\u202emoc.live-sdrow/"},
        {"isolates, marks, zero widths, byte order mark and Arabic letter mark inside the digest",
         "http://a.test/\u2066x\u2069\u200e\u200f\u200b\ufeff\u061c/longer/than/the/digest", "\u2067\u202a\u202b"},
        {"controls and DEL", std::string("http://a.test/\x01\t\n\r\x1f\x7f", 20), std::string("\0x", 2)},
    };
    // Cuts by bytes without looking for character borders, so no row may put a multi-byte
    // character across byte 40. The override sits in bytes 25 to 27 of its address, and the hidden
    // characters of the isolates row end at byte 35.
    const auto digest = [](const std::string& url) {
        return url.size() <= 40 ? ReferenceEscapeHtml(url) : ReferenceEscapeHtml(url.substr(0, 40)) + "&lt;...&gt;";
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Built from pointer and length so that a zero byte inside a text reaches the verdict
        // instead of ending it.
        const oru::string8_t url(row.url.data(), row.url.size(), nullptr);
        const oru::string8_t falsePositive(row.falsePositive.data(), row.falsePositive.size(), nullptr);
        const std::string address = "[" + ReferenceEscapeHtml(row.url) + "|" + digest(row.url) + "]";
        const std::string report = "[" + ReferenceEscapeHtml(row.falsePositive) + "|Report a mistake]";
        std::string page;
        ASSERT_EQ(Compose<IFileDownloadControlProviderSource>(fdc::FileDownloadControlVerdict{{0, 0}, url}, page), 0);
        EXPECT_EQ(page, kParentalHead + address + "[Download not allowed][|][Generated.]");
        // Here the link comes before the address, while the anti-malware verdict below takes the
        // address first. Both are strings, so swapping them would still compile.
        ASSERT_EQ(Compose<IAntiPhishingProviderSource>(ap::AntiPhishingVerdict{0, 1, falsePositive, url}, page), 0);
        EXPECT_EQ(page, kWebAvHead + address + "[database]" + report + "[Generated.]" + kRed);
        ASSERT_EQ(Compose<IAntiMalwareProviderSource>(am::AntiMalwareVerdict{0, 1, url, falsePositive}, page), 0);
        // The anti-malware provider fills no colours, so the template's two colour tokens stay in
        // the page. The verdict's own %TITLE_BACKGROUND% is escaped and cannot be confused with
        // them.
        EXPECT_EQ(page,
                  kWebAvHead + address + "[database]" + report + "[Generated.][%TITLE_BACKGROUND%|%PANEL_BACKGROUND%]");
        const wsc::WebSiteControlVerdict verdict{0, 3, nullptr, nullptr, {0, 0, 0}, url, falsePositive};
        ASSERT_EQ(Compose<IWebSiteControlProviderSource>(verdict, page), 0);
        EXPECT_EQ(page, kParentalHead + address + "[black list]" + report + "[Generated.]" + kRed);
        // No markup, token or hidden character of the verdict is left in the page as itself.
        for (const std::string_view bad : {"$", "<b", "\u202e", "\u2066", "\ufeff", "\x7f", "\x01"})
            EXPECT_EQ(page.find(bad), std::string::npos) << bad;
    }
}

// Reasons 1 to 3 have a text. The neighbours 0 and 4 and a negative value must be refused with the
// output kept and a single record that shows the raw value as a signed decimal.
TEST_F(ProvidersTest, InternetUsageControlReasons) {
    struct Row {
        std::int32_t reason;
        const char* text;
    };
    for (const Row row : {Row{1, "Day limit"}, Row{2, "Forbidden time"}, Row{3, "Outage"}}) {
        std::string page;
        const iuc::InternetUsageControlVerdict verdict{0, row.reason, oru::string8_t("u")};
        ASSERT_EQ(Compose<IInternetUsageControlProviderSource>(verdict, page), 0);
        EXPECT_EQ(page, std::string(kParentalHead) + "[u|u][" + row.text + "][|][Generated.]");
    }
    for (std::int32_t reason : {0, 4, -1}) {
        std::string page;
        // Cleared for each value, so that the count of one below belongs to this verdict alone.
        host_->GetTracer().Clear();
        const iuc::InternetUsageControlVerdict verdict{0, reason, oru::string8_t("u")};
        EXPECT_EQ(Compose<IInternetUsageControlProviderSource>(verdict, page), oru::rc::kUnexpected);
        EXPECT_EQ(page, "earlier content");
        const auto records = Records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_NE(
            records[0].find("CreateReasonDescription: Verdict reason is invalid: " + std::to_string(reason) + "\n"),
            std::string::npos)
            << records[0];
        // A search with rfind from position 0 can match only at the start, which makes this a
        // prefix test of the record's tab-separated header.
        EXPECT_EQ(records[0].rfind("CF\tResponseProvider\tCF\tICUResponseProvider\t"
                                   "cf::internet_usage_control::ResponseProvider::ComposeNotificationHtml: ",
                                   0),
                  0u);
    }
}

// Only source 2, heuristics, is amber; database and cloud are red. The ampersand in the link is
// legal in a URL but must still be escaped, because the link is written into HTML.
TEST_F(ProvidersTest, AntiPhishingSourcesAndColours) {
    struct Row {
        std::uint8_t source;
        const char* text;
        const char* colours;
    };
    for (const Row row : {Row{1, "database", kRed}, Row{2, "heuristics", kAmber}, Row{3, "cloud", kRed}}) {
        std::string page;
        const ap::AntiPhishingVerdict verdict{0, row.source, oru::string8_t("http://fp/?a=1&b=2"), oru::string8_t("u")};
        ASSERT_EQ(Compose<IAntiPhishingProviderSource>(verdict, page), 0);
        EXPECT_EQ(page, std::string(kWebAvHead) + "[u|u][" + row.text +
                            "][http://fp/?a=1&amp;b=2|Report a mistake][Generated.]" + row.colours);
    }
}

// Source 0 ends with the not-found code, not with kUnexpected as an unknown anti-malware type
// does. The first of the two records keeps the raw value.
TEST_F(ProvidersTest, AntiPhishingUnknownSourceAsksForTheEmptyKey) {
    std::string page;
    const ap::AntiPhishingVerdict verdict{0, 0, oru::string8_t(""), oru::string8_t("u")};
    EXPECT_EQ(Compose<IAntiPhishingProviderSource>(verdict, page), static_cast<oru::ResultCode>(0x8000004Cu));
    const auto records = Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], "CF\tResponseProvider\tAntiphishingResponseProvider\tUnknown detect source, raw value: 0");
}

// Type 0 is valid here and has its own text, unlike source 0 of anti-phishing. Refusal starts at
// 4, the first value past the known ones, and 255 is the largest the byte can hold. An empty link
// leaves its slot empty but keeps the label.
TEST_F(ProvidersTest, AntiMalwareDetectTypes) {
    struct Row {
        std::uint8_t type;
        const char* text;
    };
    for (const Row row : {Row{0, "undefined"}, Row{1, "database"}, Row{2, "cloud"}, Row{3, "your list"}}) {
        std::string page;
        const am::AntiMalwareVerdict verdict{0, row.type, oru::string8_t("u"), oru::string8_t("")};
        ASSERT_EQ(Compose<IAntiMalwareProviderSource>(verdict, page), 0);
        EXPECT_EQ(page, std::string(kWebAvHead) + "[u|u][" + row.text +
                            "][|Report a mistake][Generated.][%TITLE_BACKGROUND%|%PANEL_BACKGROUND%]");
    }
    for (std::uint8_t type : {std::uint8_t{4}, std::uint8_t{255}}) {
        host_->GetTracer().Clear();
        std::string page;
        const am::AntiMalwareVerdict verdict{0, type, oru::string8_t("u"), oru::string8_t("")};
        EXPECT_EQ(Compose<IAntiMalwareProviderSource>(verdict, page), oru::rc::kUnexpected);
        ASSERT_EQ(Records().size(), 1u);
        EXPECT_NE(Records()[0].find("CreateDetectSource: Verdict detectType is invalid: " + std::to_string(type)),
                  std::string::npos);
    }
}

// A match is a reason followed by a category id: {2, 1} reads Gambling (heur) and {3, 77} reads
// Games (cloud), in the order of the verdict. The categories are listed for verdict reason 4; the
// black list row passes two of them and shows neither.
TEST_F(ProvidersTest, WebSiteControlReasonsCategoriesAndColours) {
    const wsc::WebSiteCategoryMatch two[] = {{2, 1}, {3, 77}};
    const wsc::WebSiteCategoryMatch three[] = {{2, 1}, {3, 77}, {1, 2}};
    struct Row {
        const char* name;
        std::uint32_t reason;
        const wsc::WebSiteCategoryMatch* begin;
        const wsc::WebSiteCategoryMatch* end;
        const char* text;
        const char* colours;
    };
    // Red comes from the black list or from a single database match, even as the last of three.
    // Heuristic and cloud matches alone stay amber, although cloud is red for anti-phishing. Two
    // null pointers are a valid, empty range.
    const Row rows[] = {
        {"two categories", 4, two, two + 2, "Gambling (heur), Games \xF0\x9F\x8E\xB2 (cloud)", kAmber},
        {"a database category makes it red", 4, three, three + 3,
         "Gambling (heur), Games \xF0\x9F\x8E\xB2 (cloud), Chat (db)", kRed},
        {"black list", 3, two, two + 2, "black list", kRed},
        {"white list without categories", 1, nullptr, nullptr, "white list", kAmber},
        {"category verdict with an empty list", 4, nullptr, nullptr, "", kAmber},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string page;
        const wsc::WebSiteControlVerdict verdict{0,         row.reason,          row.begin,           row.end,
                                                 {0, 0, 0}, oru::string8_t("u"), oru::string8_t("fp")};
        ASSERT_EQ(Compose<IWebSiteControlProviderSource>(verdict, page), 0);
        EXPECT_EQ(page, std::string(kParentalHead) + "[u|u][" + row.text + "][fp|Report a mistake][Generated.]" +
                            row.colours);
    }
}

// The JSON escape stands for one character, U+3001, which is the three bytes E3 80 81 in the page.
// It replaces the default separator, a comma and a space.
TEST_F(ProvidersTest, WebSiteControlCategorySeparatorIsOptional) {
    translations_.Write("en/joined.json",
                        EnglishTranslation("Generated.").insert(1, "\"CategorySeparator\": \"\\u3001\","));
    const wsc::WebSiteCategoryMatch two[] = {{2, 1}, {3, 77}};
    const wsc::WebSiteControlVerdict verdict{0, 4, two, two + 2, {0, 0, 0}, oru::string8_t("u"), oru::string8_t("")};
    struct Row {
        const char* translation;
        const char* text;
    };
    for (const Row row : {Row{"joined", "Gambling (heur)\xE3\x80\x81Games \xF0\x9F\x8E\xB2 (cloud)"},
                          Row{"common", "Gambling (heur), Games \xF0\x9F\x8E\xB2 (cloud)"}}) {
        SCOPED_TRACE(row.translation);
        cf::response_provider::Settings settings = MakeSettings();
        settings.webSiteControl.localizationName = Wide(row.translation);
        ASSERT_EQ(setup_->Construct(&settings), 0);
        const std::size_t recordsBefore = Records().size();
        std::string page;
        ASSERT_EQ(Compose<IWebSiteControlProviderSource>(verdict, page), 0);
        EXPECT_NE(page.find(std::string("][") + row.text + "]"), std::string::npos) << page;
        // A translation without the key writes no record.
        EXPECT_EQ(Records().size(), recordsBefore);
    }
}

// Every refusal must leave the output as it was, including those found only while a category is
// being described, so a caller never gets half a page.
TEST_F(ProvidersTest, WebSiteControlRefusesBadVerdicts) {
    const wsc::WebSiteCategoryMatch good[] = {{1, 1}};
    const wsc::WebSiteCategoryMatch badReason[] = {{4, 1}};
    const wsc::WebSiteCategoryMatch unknownCategory[] = {{1, 999}};
    struct Row {
        const char* name;
        std::uint32_t reason;
        const wsc::WebSiteCategoryMatch* begin;
        const wsc::WebSiteCategoryMatch* end;
        oru::ResultCode result;
        const char* record;
    };
    // A null on one side only is refused, while null on both sides counts as an empty range.
    // Records print a reason as eight hexadecimal digits, so 5 reads 00000005, but a category id
    // in decimal.
    const Row rows[] = {
        {"verdict reason 5", 5, nullptr, nullptr, oru::rc::kInvalidArgument,
         "CreateVerdictReasonDescription: verdictReason is wrong: 00000005!"},
        {"verdict reason 0xFFFFFFFF", 0xFFFFFFFFu, nullptr, nullptr, oru::rc::kInvalidArgument,
         "verdictReason is wrong: ffffffff!"},
        {"category reason 4", 4, badReason, badReason + 1, oru::rc::kInvalidArgument,
         "CreateCategoryReasonDescription: verdictReason is wrong: 00000004!"},
        {"unknown category", 4, unknownCategory, unknownCategory + 1, static_cast<oru::ResultCode>(0x8000004Cu),
         "GetCategoryRecursive has failed, id - 999"},
        {"inverted range", 4, good + 1, good, oru::rc::kInvalidArgument, "category range is invalid"},
        {"half null range", 4, good, nullptr, oru::rc::kInvalidArgument, "category range is invalid"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        host_->GetTracer().Clear();
        std::string page;
        const wsc::WebSiteControlVerdict verdict{0,         row.reason,          row.begin,         row.end,
                                                 {0, 0, 0}, oru::string8_t("u"), oru::string8_t("")};
        EXPECT_EQ(Compose<IWebSiteControlProviderSource>(verdict, page), row.result);
        EXPECT_EQ(page, "earlier content");
        bool found = false;
        // The number of records is not fixed here, so the text is looked for in all of them.
        for (const auto& record : Records())
            found = found || record.find(row.record) != std::string::npos;
        EXPECT_TRUE(found) << row.record;
    }
}

// Either null pointer gives kInvalidArgument. The same string is passed with the null verdict and
// checked afterwards, so a provider that cleared its output before checking the verdict would
// fail.
TEST_F(ProvidersTest, NullArgumentsFailWithoutTouchingAnything) {
    oru::objptr_t<fdc::IHttpResponseProvider> provider;
    ASSERT_EQ(Get<IFileDownloadControlProviderSource>(kEnglish, provider), 0);
    oru::string8_t page("kept");
    const fdc::FileDownloadControlVerdict verdict{{0, 0}, oru::string8_t("u")};
    EXPECT_EQ(provider->ComposeNotificationHtml(nullptr, &page), oru::rc::kInvalidArgument);
    EXPECT_EQ(provider->ComposeNotificationHtml(&verdict, nullptr), oru::rc::kInvalidArgument);
    EXPECT_EQ(Text(page), "kept");
    EXPECT_EQ(Records().size(), 2u);
}

TEST_F(ProvidersTest, MissingTextsLeaveTokensOrFailAsTheyShould) {
    // A localizer without texts: providers are still created; placeholder lookups fail the page.
    cf::response_provider::Settings settings = MakeSettings();
    settings.fileDownloadControl.localizationName = Wide("empty");
    settings.antiMalware.localizationName = Wide("empty");
    translations_.Write("en/empty.json", "{}");
    ASSERT_EQ(setup_->Construct(&settings), 0);
    oru::objptr_t<fdc::IHttpResponseProvider> provider;
    // Creation succeeds even with an empty translation, so a missing text comes to light only when
    // a page is composed.
    ASSERT_EQ(Get<IFileDownloadControlProviderSource>(kEnglish, provider), 0);
    oru::string8_t page;
    const fdc::FileDownloadControlVerdict verdict{{0, 0}, oru::string8_t("u")};
    EXPECT_EQ(provider->ComposeNotificationHtml(&verdict, &page), static_cast<oru::ResultCode>(0x8000004Cu));

    // Without the timestamp text the page comes out with its token left.
    translations_.Write("en/notime.json", R"({"ProductName_Home_Full": "P", "FDKReason": "r"})");
    settings.fileDownloadControl.localizationName = Wide("notime");
    ASSERT_EQ(setup_->Construct(&settings), 0);
    ASSERT_EQ(Get<IFileDownloadControlProviderSource>(kEnglish, provider), 0);
    ASSERT_EQ(provider->ComposeNotificationHtml(&verdict, &page), 0);
    // Missing labels leave their tokens in place, but a product name of one word does not: P fills
    // $PRODUCT and $PRODNAME1, and $PRODNAME2 becomes empty. The text direction needs no entry in
    // the translation.
    EXPECT_EQ(Text(page), "<html dir=\"ltr\">[P|P|][$Action|$DetailsTitle|$UrlSectionTitle|$Reason|"
                          "$BlockedByParentalControl][u|u][r][|][$MessageGeneratedTimestamp]");
}

TEST_F(ProvidersTest, ProductTypeFailureLeavesProductTokens) {
    // Set before Compose, because the provider is created and used inside it. The fault costs only
    // the three product tokens; the result stays 0 and the labels are still filled.
    host_->GetEnvironment().ExpandFault().FailNext();
    std::string page;
    const fdc::FileDownloadControlVerdict verdict{{0, 0}, oru::string8_t("u")};
    ASSERT_EQ(Compose<IFileDownloadControlProviderSource>(verdict, page), 0);
    EXPECT_EQ(page.rfind("<html dir=\"ltr\">[$PRODUCT|$PRODNAME1|$PRODNAME2][Blocked|", 0), 0u) << page;
}

TEST_F(ProvidersTest, TimestampComesThroughTheResolver) {
    translations_.Write("en/time.json", R"({"FDKReason": "r", "MessageGeneratedTimestamp": "at {Timestamp}."})");
    cf::response_provider::Settings settings = MakeSettings();
    settings.fileDownloadControl.localizationName = Wide("time");
    ASSERT_EQ(setup_->Construct(&settings), 0);
    WriteTemplate("fdc.html", "$MessageGeneratedTimestamp");
    std::string page;
    const fdc::FileDownloadControlVerdict verdict{{0, 0}, oru::string8_t("u")};
    ASSERT_EQ(Compose<IFileDownloadControlProviderSource>(verdict, page), 0);
    // The time of day is not known beforehand, so a pattern from 00:00:00 to 23:59:59 is used. It
    // has to match the whole page, so a leftover {Timestamp} fails.
    EXPECT_TRUE(std::regex_match(page, std::regex("at ([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]\\."))) << page;
}

TEST_F(ProvidersTest, RightToLeftPageUsesItsLanguage) {
    WriteTemplate("fdc.html", "<html %RTL_SUPPORT_TEXT_DIRECTION%>$PRODUCT");
    std::string page;
    const fdc::FileDownloadControlVerdict verdict{{0, 0}, oru::string8_t("u")};
    ASSERT_EQ(Compose<IFileDownloadControlProviderSource>(verdict, page, kArabic), 0);
    // The bytes are four Arabic letters of two bytes each in UTF-8. Both the product name and the
    // direction thus follow the language passed to Compose.
    EXPECT_EQ(page, "<html dir=\"rtl\">\xD8\xAD\xD8\xA7\xD8\xB1\xD8\xB3");
}

} // namespace
} // namespace blockpage::test
