// Texts shared by the tests, fuzzers and benchmarks that drive the module: the English translation of every key
// the features ask for, and an HTML escaper written apart from the module's, to hold its pages against.
#pragma once

#include <string>
#include <string_view>

namespace blockpage::test {

// The English "common" translation; timestampText is the text of MessageGeneratedTimestamp (plain, no quotes).
inline std::string EnglishTranslation(std::string_view timestampText) {
    std::string json = R"({
  "ProductName_Home_Full": "Example Web Guard",
  "Action": "Blocked", "DetailsTitle": "Details", "UrlSectionTitle": "Address", "Reason": "Reason",
  "BlockedByParentalControl": "Parental control", "BlockedByWebAV": "Web protection",
  "FDKReason": "Download not allowed", "PICReason": "Personal data",
  "IUCDayLimitExhausted": "Day limit", "IUCForbiddenDayPeriod": "Forbidden time", "IUCOutagePeriod": "Outage",
  "FalsePositiveWarn": "Report a mistake", "MessageGeneratedTimestamp": ")";
    json += timestampText;
    json += R"(",
  "DetectDatabase": "database", "DetectHeuristic": "heuristics", "DetectCloud": "cloud",
  "SourceUndefined": "undefined", "SourceDatabase": "database", "SourceCloud": "cloud", "SourceUserList": "your list",
  "WSCVerdictReasonNoReason": "no reason", "WSCVerdictReasonWhiteList": "white list",
  "WSCVerdictReasonExclusiveWhiteList": "exclusive white list", "WSCVerdictReasonBlackList": "black list",
  "WSCVerdictReasonCategory": "category",
  "WSCCategoryReasonNoReason": "none", "WSCCategoryReasonDatabase": "db", "WSCCategoryReasonHeuristic": "heur",
  "WSCCategoryReasonCloud": "cloud"
})";
    return json;
}

// & < > " as named references, ' as &#39;, every other byte as it is.
inline std::string ReferenceEscapeHtml(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace blockpage::test
