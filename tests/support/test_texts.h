// Texts shared by the tests, fuzzers and benchmarks that drive the module: the English translation of every key
// the features ask for, and an escaper of verdict texts written apart from the module's, to hold its pages against.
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

// How a verdict text is written into a page: C0 controls, DEL and the invisible and bidirectional format
// characters percent-encoded (upper-case hex), then & < > " as named references, ' $ % as numeric ones, every
// other byte as it is.
inline std::string ReferenceEscapeHtml(std::string_view text) {
    // U+061C, U+200B-U+200F, U+202A-U+202E, U+2060-U+2069, U+FEFF in UTF-8.
    const auto invisible = [](std::string_view rest) -> std::size_t {
        static const char32_t kCodes[] = {0x061C, 0x200B, 0x200C, 0x200D, 0x200E, 0x200F, 0x202A, 0x202B,
                                          0x202C, 0x202D, 0x202E, 0x2060, 0x2061, 0x2062, 0x2063, 0x2064,
                                          0x2065, 0x2066, 0x2067, 0x2068, 0x2069, 0xFEFF};
        for (const char32_t code : kCodes) {
            std::string utf8;
            if (code < 0x800) {
                utf8 = {static_cast<char>(0xC0 | (code >> 6)), static_cast<char>(0x80 | (code & 0x3F))};
            } else {
                utf8 = {static_cast<char>(0xE0 | (code >> 12)), static_cast<char>(0x80 | ((code >> 6) & 0x3F)),
                        static_cast<char>(0x80 | (code & 0x3F))};
            }
            if (rest.substr(0, utf8.size()) == utf8) return utf8.size();
        }
        return 0;
    };
    std::string encoded;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        std::size_t n = invisible(text.substr(i));
        if (n == 0 && (byte < 0x20 || byte == 0x7F)) n = 1;
        if (n == 0) {
            encoded += text[i++];
            continue;
        }
        for (; n > 0; --n, ++i) {
            static const char kHex[] = "0123456789ABCDEF";
            const auto b = static_cast<unsigned char>(text[i]);
            encoded += {'%', kHex[b >> 4], kHex[b & 15]};
        }
    }
    // Then the host's escaper of HTML text, and $ and % as numeric references.
    std::string out;
    for (const char c : host::EscapeHtml(encoded)) {
        if (c == '$') {
            out += "&#36;";
        } else if (c == '%') {
            out += "&#37;";
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace blockpage::test
