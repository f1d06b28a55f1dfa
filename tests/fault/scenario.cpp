/*
 * Supplies the fixed inputs and expected results for tests that compose block pages: template and
 * translation files, settings that point at them, provider lookup, and a table of verdicts.
 * WriteFiles and MakeSettings both take file names from TemplateFile, so what is written to disk
 * and what the settings ask for stay in step. Obtain fills one typed slot of Providers, and each
 * VerdictCase later picks its slot from the type of the verdict it carries. A test compares the
 * returned code with the case's expected one, then can pass the page through WithoutTime and
 * Placeholders.
 */
#include "scenario.h"

#include "../support/test_texts.h"

namespace blockpage::test::scenario {

using namespace blockpage::features::short_names;
using namespace cf::response_provider;

namespace {

// Decided by exclusion, so a feature added to the enum counts as parental until it is listed here.
// The answer selects the reason sentence and its token in TemplateText.
bool Parental(Feature feature) noexcept {
    return feature != Feature::kAntiPhishing && feature != Feature::kAntiMalware;
}

bool Coloured(Feature feature) noexcept {
    return feature == Feature::kAntiPhishing || feature == Feature::kWebSiteControl;
}

// The interface is found through Source::kIid and the provider type through Source::provider_type,
// so one body serves six features. When the query fails, provider is left untouched. The language
// goes by address of the local parameter, which is valid only during the call.
template <class Source>
oru::ResultCode ObtainFrom(IObject* component, std::uint32_t language,
                           oru::objptr_t<typename Source::provider_type>& provider) {
    oru::objptr_t<Source> source;
    const oru::ResultCode queried = component->QueryInterface(Source::kIid, source.PutVoid());
    if (queried != 0) return queried;
    return source->GetResponseProvider(&language, provider.Put());
}

// An empty slot gives kInvalidArgument, the same code that two web site cases expect. Check
// Providers::Has first when the two causes must be told apart.
template <class Provider, class Verdict>
oru::ResultCode ComposeOn(const oru::objptr_t<Provider>& provider, const Verdict& verdict, oru::string8_t* page) {
    if (!provider) return oru::rc::kInvalidArgument;
    return provider->ComposeNotificationHtml(&verdict, page);
}

constexpr oru::ResultCode kNotFound = static_cast<oru::ResultCode>(0x8000004Cu);

// Categories the translations name (1, 2, 77) and one they do not (999).
constexpr wsc::WebSiteCategoryMatch kCategories[] = {{1, 1}, {3, 77}, {2, 2}};
constexpr wsc::WebSiteCategoryMatch kUnknownCategory[] = {{1, 999}};

} // namespace

std::string_view FeatureName(Feature feature) noexcept {
    return blockpage::features::Row(feature).name;
}

// The views refer to string literals, so they stay valid for the whole run.
std::string_view TemplateFile(Feature feature) noexcept {
    switch (feature) {
    case Feature::kFileDownloadControl:
        return "fdc.html";
    case Feature::kPersonalInfoControl:
        return "pic.html";
    case Feature::kInternetUsageControl:
        return "iuc.html";
    case Feature::kAntiPhishing:
        return "ap.html";
    case Feature::kAntiMalware:
        return "am.html";
    case Feature::kWebSiteControl:
        return "wsc.html";
    }
    return "";
}

std::string TemplateText(Feature feature) {
    // The digest token stands both inside a single-quoted attribute and as element text, while the
    // URL token is in a double-quoted attribute, so one page exercises three places for inserted
    // text.
    std::string text = "<!DOCTYPE html><html %RTL_SUPPORT_TEXT_DIRECTION%><head><title>$PRODUCT</title></head>"
                       "<body><h1>$PRODNAME1 <b>$PRODNAME2</b></h1><p>$Action</p><h2>$DetailsTitle</h2>"
                       "<p>$UrlSectionTitle: <a href=\"%URLTOREPORT%\" title='%URLTOREPORTDIGEST%'>"
                       "%URLTOREPORTDIGEST%</a></p><p>$Reason: ";
    text += Parental(feature) ? "$BlockedByParentalControl <span>%REASON_INFO%</span>"
                              : "$BlockedByWebAV <span>%DETECTSOURCE%</span>";
    text += "</p><p><a href=\"%FALSEPOSITIVEWARNURL%\">$FalsePositiveWarn</a></p>";
    if (Coloured(feature)) text += "<div style=\"background:%TITLE_BACKGROUND%;color:%PANEL_BACKGROUND%\"></div>";
    // The extra token has the form that Placeholders looks for, so it is still reported after the
    // other tokens have been replaced.
    text += "<footer>$MessageGeneratedTimestamp %NEVER_FILLED%</footer></body></html>\n";
    return text;
}

void WriteFiles(const ScratchFolder& templates, const ScratchFolder& translations) {
    for (Feature feature : kFeatures) {
        templates.Write(std::string(TemplateFile(feature)), TemplateText(feature));
    }
    // The file name common.json matches the localization name that MakeSettings gives to each
    // feature.
    translations.Write("en/common.json", EnglishTranslation("Generated at {Timestamp}."));
    // In a raw string the backslashes reach the file as they are, leaving the JSON reader to
    // decode them. The last two escapes are a surrogate pair: d83c and dfb2 together make U+1F3B2,
    // a character outside the 16-bit range.
    translations.Write("en/categories.json", R"({"1": "Gambling", "2": "Chat", "77": "Games \ud83c\udfb2"})");
    translations.Write("ar/common.json",
                       R"({"ProductName_Home_Full": "\u062d\u0627\u0631\u0633 \u0627\u0644\u0648\u064a\u0628",
  "FDKReason": "\u0645\u062d\u0638\u0648\u0631", "MessageGeneratedTimestamp": "{Timestamp}"})");
    // Arabic names category 1 only, while English also names 2 and 77.
    translations.Write("ar/categories.json", R"({"1": "\u0642\u0645\u0627\u0631"})");
}

// Sets the template folder, the template file names and the localization names; the translations
// folder is not set here.
Settings MakeSettings(const fs::path& templates) {
    Settings settings;
    settings.htmlTemplatesPath = oru::string16_t(templates.u16string().c_str());
    for (Feature feature : kFeatures) {
        TemplateFileOf(settings, feature) = Wide(TemplateFile(feature));
    }
    for (const blockpage::features::FeatureRow& row : blockpage::features::kFeatures) {
        (settings.*row.settings).localizationName = Wide("common");
    }
    return settings;
}

// The table row holds a pointer to the feature's member of Settings. The result refers into
// settings, so a test can change one file name in place, and it must not outlive that object.
oru::string16_t& TemplateFileOf(Settings& settings, Feature feature) noexcept {
    return (settings.*blockpage::features::Row(feature).settings).templateFile;
}

bool Providers::Has(Feature feature) const noexcept {
    switch (feature) {
    case Feature::kFileDownloadControl:
        return bool(fileDownloadControl);
    case Feature::kPersonalInfoControl:
        return bool(personalInfoControl);
    case Feature::kInternetUsageControl:
        return bool(internetUsageControl);
    case Feature::kAntiPhishing:
        return bool(antiPhishing);
    case Feature::kAntiMalware:
        return bool(antiMalware);
    case Feature::kWebSiteControl:
        return bool(webSiteControl);
    }
    return false;
}

// Clears all seven slots, placeholders included. A slot added to Providers has to be added here
// too.
void Providers::Reset() noexcept {
    fileDownloadControl.Reset();
    personalInfoControl.Reset();
    internetUsageControl.Reset();
    antiPhishing.Reset();
    antiMalware.Reset();
    webSiteControl.Reset();
    placeholders.Reset();
}

oru::ResultCode Obtain(IObject* component, Feature feature, std::uint32_t language, Providers& providers) {
    switch (feature) {
    case Feature::kFileDownloadControl:
        return ObtainFrom<IFileDownloadControlProviderSource>(component, language, providers.fileDownloadControl);
    case Feature::kPersonalInfoControl:
        return ObtainFrom<IPersonalInfoControlProviderSource>(component, language, providers.personalInfoControl);
    case Feature::kInternetUsageControl:
        return ObtainFrom<IInternetUsageControlProviderSource>(component, language, providers.internetUsageControl);
    case Feature::kAntiPhishing:
        return ObtainFrom<IAntiPhishingProviderSource>(component, language, providers.antiPhishing);
    case Feature::kAntiMalware:
        return ObtainFrom<IAntiMalwareProviderSource>(component, language, providers.antiMalware);
    // Leaves the switch so that the web site call is also the final return, which gives every path
    // a result.
    case Feature::kWebSiteControl:
        break;
    }
    return ObtainFrom<IWebSiteControlProviderSource>(component, language, providers.webSiteControl);
}

oru::ResultCode ObtainPlaceholders(IObject* component, Providers& providers) {
    oru::objptr_t<IBlockedResourceProviderSource> source;
    const oru::ResultCode queried = component->QueryInterface(IBlockedResourceProviderSource::kIid, source.PutVoid());
    if (queried != 0) return queried;
    // The placeholder source is asked with a null language, whereas the feature sources get a
    // pointer to one.
    return source->GetResponseProvider(nullptr, providers.placeholders.Put());
}

std::vector<VerdictCase> VerdictCases(const std::string& url) {
    const oru::string8_t u(url.c_str(), url.size(), nullptr);
    oru::string8_t fp("https://report.example/?u=");
    // The URL is appended as it stands, with no percent-encoding.
    fp.append(url.data(), url.size());
    std::vector<VerdictCase> cases;
    // Takes any verdict type and hides it behind one std::function signature. The verdict is
    // captured by value, so a case can be run repeatedly and after this function has returned.
    const auto add = [&cases](std::string name, Feature feature, oru::ResultCode expected, auto verdict) {
        cases.push_back({std::move(name), feature, expected,
                         [verdict](const Providers& p, oru::string8_t* page) -> oru::ResultCode {
                             using V = decltype(verdict);
                             // decltype of the captured name gives the type without const,
                             // although the lambda's call operator is const, so the comparisons
                             // match. The branches must be if constexpr, because each provider is
                             // paired with its own verdict type.
                             if constexpr (std::is_same_v<V, fdc::FileDownloadControlVerdict>) {
                                 return ComposeOn(p.fileDownloadControl, verdict, page);
                             } else if constexpr (std::is_same_v<V, pic::PersonalInfoControlVerdict>) {
                                 return ComposeOn(p.personalInfoControl, verdict, page);
                             } else if constexpr (std::is_same_v<V, iuc::InternetUsageControlVerdict>) {
                                 return ComposeOn(p.internetUsageControl, verdict, page);
                             } else if constexpr (std::is_same_v<V, ap::AntiPhishingVerdict>) {
                                 return ComposeOn(p.antiPhishing, verdict, page);
                             } else if constexpr (std::is_same_v<V, am::AntiMalwareVerdict>) {
                                 return ComposeOn(p.antiMalware, verdict, page);
                             } else {
                                 return ComposeOn(p.webSiteControl, verdict, page);
                             }
                         }});
    };

    add("download", Feature::kFileDownloadControl, 0, fdc::FileDownloadControlVerdict{{1, 2}, u});
    add("personal info", Feature::kPersonalInfoControl, 0, pic::PersonalInfoControlVerdict{{1, 2, 3, 4}, u});
    for (std::int32_t reason : {1, 2, 3}) {
        add("usage reason " + std::to_string(reason), Feature::kInternetUsageControl, 0,
            iuc::InternetUsageControlVerdict{0, reason, u});
    }
    add("usage reason 0", Feature::kInternetUsageControl, oru::rc::kUnexpected,
        iuc::InternetUsageControlVerdict{0, 0, u});
    // to_string promotes the 8-bit value to int, so the name ends in a digit such as "1" and not
    // in a control character. The phishing verdict takes fp before u and the malware verdict the
    // reverse; both are the same string type, so a swap would still compile.
    for (std::uint8_t source : {1, 2, 3}) {
        add("phishing source " + std::to_string(source), Feature::kAntiPhishing, 0,
            ap::AntiPhishingVerdict{0, source, fp, u});
    }
    // Zero is refused here with kNotFound, while usage reason 0 gives kUnexpected and malware type
    // 0 is accepted.
    add("phishing source 0", Feature::kAntiPhishing, kNotFound, ap::AntiPhishingVerdict{0, 0, fp, u});
    for (std::uint8_t type : {0, 1, 2, 3}) {
        add("malware type " + std::to_string(type), Feature::kAntiMalware, 0, am::AntiMalwareVerdict{0, type, u, fp});
    }
    add("malware type 255", Feature::kAntiMalware, oru::rc::kUnexpected, am::AntiMalwareVerdict{0, 255, u, fp});
    // The verdict keeps raw pointers to a half-open range. They stay valid in the returned cases
    // because the category arrays have static storage.
    const auto site = [&](std::uint32_t reason, const wsc::WebSiteCategoryMatch* begin,
                          const wsc::WebSiteCategoryMatch* end) {
        return wsc::WebSiteControlVerdict{0, reason, begin, end, {0, 0, 0}, u, fp};
    };
    add("site categories", Feature::kWebSiteControl, 0, site(4, std::begin(kCategories), std::end(kCategories)));
    add("site black list", Feature::kWebSiteControl, 0, site(3, std::begin(kCategories), std::end(kCategories)));
    add("site white list", Feature::kWebSiteControl, 0, site(1, nullptr, nullptr));
    add("site unknown category", Feature::kWebSiteControl, kNotFound,
        site(4, std::begin(kUnknownCategory), std::end(kUnknownCategory)));
    // Same array and reason as the accepted "site categories" case, with the ends swapped, so only
    // the order of the range causes the refusal.
    add("site inverted range", Feature::kWebSiteControl, oru::rc::kInvalidArgument,
        site(4, std::end(kCategories), std::begin(kCategories)));
    add("site reason 5", Feature::kWebSiteControl, oru::rc::kInvalidArgument, site(5, nullptr, nullptr));
    return cases;
}

// Matches by shape only, so 99:99:99 is replaced as well. "at 12:34:56." matches at index 3 and
// becomes "at hh:mm:ss.". The replacement is also eight characters long, so later offsets do not
// move, and the loop bound keeps i + 7 inside the page even when the page is very short.
std::string WithoutTime(std::string page) {
    const auto digit = [&page](std::size_t i) { return page[i] >= '0' && page[i] <= '9'; };
    for (std::size_t i = 0; i + 8 <= page.size(); ++i) {
        if (digit(i) && digit(i + 1) && page[i + 2] == ':' && digit(i + 3) && digit(i + 4) && page[i + 5] == ':' &&
            digit(i + 6) && digit(i + 7)) {
            page.replace(i, 8, "hh:mm:ss");
        }
    }
    return page;
}

// Names consist of capitals and underscores, so an escape such as %20 is not reported. In "5%
// %A_B% %%" the first sign is followed by a space and is skipped, "%A_B%" is collected, and "%%"
// is rejected for its empty name.
std::vector<std::string> Placeholders(std::string_view page) {
    std::vector<std::string> found;
    for (std::size_t at = page.find('%'); at != std::string_view::npos;) {
        std::size_t end = at + 1;
        while (end < page.size() && ((page[end] >= 'A' && page[end] <= 'Z') || page[end] == '_')) {
            ++end;
        }
        if (end < page.size() && page[end] == '%' && end > at + 1) {
            found.emplace_back(page.substr(at, end + 1 - at));
            // Continues after the closing sign so that it cannot open another name: "%A%B%" yields
            // only "%A%".
            at = page.find('%', end + 1);
        } else {
            // Moves on by one character only, since the sign that ended a failed match may open a
            // real one, as in "%%NAME%".
            at = page.find('%', at + 1);
        }
    }
    return found;
}

} // namespace blockpage::test::scenario
