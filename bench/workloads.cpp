/*
 * Prepares pages in the state where the early tokens are already filled, together with the ordered
 * steps that fill the remaining ones. SampleWorkloads derives one such workload per feature from
 * the sample files, and TwentyKilobytePage makes a large artificial one. The addresses defined
 * here also go into the verdicts of ModuleSession, so steps and verdicts describe the same page
 * and have to be changed together.
 */
#include "workloads.h"

#include "tokens/page_tokens.h"

#include <string_view>

namespace bench {

// Contains an ampersand and both kinds of quotes, so escaping has something to change.
const char kBlockedUrl[] = "https://www.example.com/account/verify?session=8f3a21&user=\"guest\"&next='/home'";
const char kFalsePositiveUrl[] = "https://support.example.net/report?kind=false-positive&id=8f3a21";

namespace {

// Every occurrence of token in text becomes value (left to right, no overlap).
void Replace(std::string& text, std::string_view token, std::string_view value) {
    // Builds a new string and goes on behind each match, so an inserted value is not searched
    // again: "a" replaced by "aa" turns "aba" into "aabaa" and the loop still ends. The token must
    // not be empty, as from would then stand still and the loop would run forever.
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, from)) {
        out.append(text, from, at - from);
        out.append(value);
        from = at + token.size();
    }
    out.append(text, from);
    text = std::move(out);
}

// A missing key gives an empty string, so its token vanishes from the page without an error.
std::string Text(const FeatureFiles& files, const std::string& key) {
    const auto found = files.texts.find(key);
    return found == files.texts.end() ? std::string() : found->second;
}

// The load and initialise stages, as the provider fills its stored template: the direction, the product name,
// and every initialise-stage text of the token table that the feature fills.
std::string Stored(const FeatureFiles& files, Feature feature) {
    namespace tokens = blockpage::tokens;
    std::string text = files.templateText;
    Replace(text, "%RTL_SUPPORT_TEXT_DIRECTION%", "dir=\"ltr\"");
    const std::string full = Text(files, "ProductName_Home_Full");
    // Splits at the first space: "Example Home Guard" gives "Example" and "Home Guard". Without a
    // space, find returns npos, the first part takes the full name and the second stays empty.
    const std::size_t space = full.find(' ');
    Replace(text, "$PRODUCT", full);
    Replace(text, "$PRODNAME1", full.substr(0, space));
    Replace(text, "$PRODNAME2", space == std::string::npos ? std::string() : full.substr(space + 1));
    for (const tokens::TokenEntry& entry : tokens::kTokens) {
        // Only texts looked up by key in the initialise stage belong here; tokens of later stages
        // must stay in the page for the steps to find.
        if (entry.stage != tokens::Stage::kInitialise || entry.source != tokens::Source::kKey) continue;
        // fills is a bit mask with one bit per feature, so tokens that this feature does not fill
        // are left in the text.
        if ((entry.fills & tokens::BitOf(feature)) == 0) continue;
        // Replacements run one after another on the whole text, so a token inside an inserted text
        // is filled only if its own turn is still to come.
        Replace(text, entry.token, Text(files, std::string(entry.keys.front())));
    }
    return text;
}

} // namespace

// Uses a fixed time so that the expected text is the same in each run. A pattern without the
// variable comes back unchanged.
std::string TimestampText(const std::string& pattern) {
    std::string text = pattern;
    Replace(text, "{Timestamp}", "12:34:56");
    return text;
}

Workload TwentyKilobytePage() {
    // Markup and text with the percent and dollar signs a search has to step over, about 20 KB in all, with
    // twelve occurrences of ten tokens spread through it.
    const std::string filler =
        "<div class=\"row\" style=\"width:100%;margin:0 2%\"><p>Prices from $10 to $25 (up to 30% off); "
        "see <a href=\"/offers?page=2&amp;sort=price\">the offers</a> for details.</p></div>\n";
    const char* const tokens[] = {
        "%URLTOREPORT%",      "%URLTOREPORTDIGEST%", "%FALSEPOSITIVEWARNURL%", "$FalsePositiveWarn",
        "%DETECTSOURCE%",     "%REASON_INFO%",       "%URLTOREPORT%",          "$MessageGeneratedTimestamp",
        "%TITLE_BACKGROUND%", "%PANEL_BACKGROUND%",  "%TITLE_BACKGROUND%",     "$PRODUCT",
    };
    Workload w;
    w.name = "page_20kb";
    std::size_t next = 0;
    while (w.stored.size() < 20 * 1024) {
        w.stored += filler;
        // Token n, counted from 0, is placed once the text has passed (n + 1) * 1600 bytes. The
        // twelfth is due after 19200 bytes, below the 20480 at which the loop ends, so all of them
        // fit. Adding tokens or widening the gap can break that.
        if (next < std::size(tokens) && w.stored.size() > (next + 1) * 1600) {
            w.stored += "<span>";
            w.stored += tokens[next++];
            w.stored += "</span>\n";
        }
    }
    // Ten steps are enough for twelve occurrences, because two of the tokens appear twice.
    w.steps = {
        {"%URLTOREPORT%", kBlockedUrl, Step::Kind::Escaped},
        {"%URLTOREPORTDIGEST%", kBlockedUrl, Step::Kind::Digest},
        {"%FALSEPOSITIVEWARNURL%", kFalsePositiveUrl, Step::Kind::Escaped},
        {"$FalsePositiveWarn", "Is this page safe? Report a false alarm"},
        {"%DETECTSOURCE%", "The address is on the list of known phishing sites."},
        {"%REASON_INFO%", "The site is on the list of blocked sites."},
        {"$MessageGeneratedTimestamp", "Page generated at 12:34:56"},
        {"%TITLE_BACKGROUND%", "#BF0A0A"},
        {"%PANEL_BACKGROUND%", "#E33630"},
        {"$PRODUCT", "Oru Home Guard"},
    };
    return w;
}

std::vector<Workload> SampleWorkloads(const SampleSet& samples) {
    std::vector<Workload> workloads;
    for (const FeatureInfo& info : kFeatures) {
        const FeatureFiles& files = samples.Of(info.feature);
        Workload w;
        w.name = std::string(info.stem);
        w.stored = Stored(files, info.feature);
        w.steps = {{"%URLTOREPORT%", kBlockedUrl, Step::Kind::Escaped},
                   {"%URLTOREPORTDIGEST%", kBlockedUrl, Step::Kind::Digest}};
        const Step falsePositiveUrl{"%FALSEPOSITIVEWARNURL%", kFalsePositiveUrl, Step::Kind::Escaped};
        const Step falsePositiveText{"$FalsePositiveWarn", Text(files, "FalsePositiveWarn")};
        const Step timestamp{"$MessageGeneratedTimestamp", TimestampText(Text(files, "MessageGeneratedTimestamp"))};
        const Step redTitle{"%TITLE_BACKGROUND%", "#BF0A0A"};
        const Step redPanel{"%PANEL_BACKGROUND%", "#E33630"};
        // Used for the three features whose verdicts carry no false-positive address: the tokens
        // are replaced by nothing, so they do not show on the page.
        const Step clearUrl{"%FALSEPOSITIVEWARNURL%", ""};
        const Step clearText{"$FalsePositiveWarn", ""};
        switch (info.feature) {
        case Feature::kFileDownloadControl:
        case Feature::kPersonalInfoControl:
        case Feature::kInternetUsageControl: {
            // The key has to match the verdict in ModuleSession; for internet usage that is the
            // exhausted day limit.
            const char* key = info.feature == Feature::kFileDownloadControl   ? "FDKReason"
                              : info.feature == Feature::kPersonalInfoControl ? "PICReason"
                                                                              : "IUCDayLimitExhausted";
            w.steps.insert(w.steps.end(), {{"%REASON_INFO%", Text(files, key)}, timestamp, clearUrl, clearText});
            break;
        }
        case Feature::kAntiPhishing:
            w.steps.insert(w.steps.end(), {falsePositiveUrl,
                                           falsePositiveText,
                                           {"%DETECTSOURCE%", Text(files, "DetectDatabase")},
                                           timestamp,
                                           redTitle,
                                           redPanel});
            break;
        case Feature::kAntiMalware:
            w.steps.insert(
                w.steps.end(),
                {{"%DETECTSOURCE%", Text(files, "SourceDatabase")}, falsePositiveUrl, falsePositiveText, timestamp});
            break;
        case Feature::kWebSiteControl: {
            // Indexed by the values in kCategoryReasons, so the order is fixed and those values
            // must lie between 0 and 3.
            static const char* const kReasons[] = {"WSCCategoryReasonNoReason", "WSCCategoryReasonDatabase",
                                                   "WSCCategoryReasonHeuristic", "WSCCategoryReasonCloud"};
            std::string reason;
            // Joins the categories as "name (reason), name (reason)", with the separator before
            // each entry but the first. The at call relies on Load having given every one of these
            // ids a name.
            for (std::size_t i = 0; i < std::size(kCategoryIds); ++i) {
                if (i) reason += ", ";
                reason +=
                    samples.categories.at(kCategoryIds[i]) + " (" + Text(files, kReasons[kCategoryReasons[i]]) + ")";
            }
            w.steps.insert(
                w.steps.end(),
                {falsePositiveUrl, falsePositiveText, {"%REASON_INFO%", reason}, timestamp, redTitle, redPanel});
            break;
        }
        }
        workloads.push_back(std::move(w));
    }
    return workloads;
}

} // namespace bench
