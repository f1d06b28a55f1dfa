// Texts shared by the tests, fuzzers and benchmarks that drive the module: the English translation of every key
// the features ask for, and the HTML escaper, written apart from the module's, that its pages are held against.
#pragma once

#include <blockpage_host/text.h>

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

// The reference escaper: the reference host's, which shares no code with the module's.
inline std::string ReferenceEscapeHtml(std::string_view text) {
    return host::EscapeHtml(text);
}

} // namespace blockpage::test
