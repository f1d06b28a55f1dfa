// The verdict of one composition as the command line gives it, and the readable names of verdict values.
#pragma once

#include "pages/feature_list.h"
#include <blockpage_host/result.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace blockpage::pages {

struct NamedValue {
    std::string_view name;
    std::int64_t value;
};

// Readable names of each verdict field's values, as the module's tables number them.
std::span<const NamedValue> InternetUsageReasons();  // day-limit 1, forbidden-period 2, outage 3
std::span<const NamedValue> PhishingDetectSources(); // database 1, heuristic 2, cloud 3
std::span<const NamedValue> MalwareDetectTypes();    // undefined 0, database 1, cloud 2, user-list 3
std::span<const NamedValue> SiteVerdictReasons();    // none 0 ... category 4
std::span<const NamedValue> CategoryReasons();       // none 0, database 1, heuristic 2, cloud 3

// A name of the table or a decimal number within [minimum, maximum]; otherwise a message that names the
// option, the accepted names and the range. A number outside the table but inside the range is kept, so that
// the module's own answer to it can be seen.
host::Result<std::int64_t> ParseValue(std::string_view option, std::string_view text, std::span<const NamedValue> names,
                                      std::int64_t minimum, std::int64_t maximum);

struct CategoryMatch {
    std::uint32_t categoryId = 0;
    std::uint32_t reason = 0;
};
// "ID:REASON" with a decimal id and a category reason name or number; option names the source in messages.
host::Result<CategoryMatch> ParseCategory(std::string_view option, std::string_view text);

struct Verdict {
    std::string url;
    std::int32_t internetUsageReason = 1; // day-limit
    std::uint8_t detectSource = 1;        // anti-phishing: database
    std::uint8_t detectType = 1;          // anti-malware: database
    std::uint32_t verdictReason = 3;      // web site control: black list
    std::vector<CategoryMatch> categories;
    std::string falsePositiveUrl;
};

// The verdict values as text, named like the compose options (the server's query parameters take the same
// names and values).
struct VerdictTexts {
    std::optional<std::string> url;
    std::optional<std::string> reason;           // internet usage control
    std::optional<std::string> detectSource;     // anti-phishing
    std::optional<std::string> detectType;       // anti-malware
    std::optional<std::string> verdictReason;    // web site control
    std::vector<std::string> categories;         // web site control, ID:REASON each
    std::optional<std::string> falsePositiveUrl; // anti-phishing, anti-malware, web site control
};

// The one parser of verdict values. prefix comes before each name in messages ("--" on the command line,
// nothing for query parameters); a value outside its field gives a message naming it. A missing url or
// false-positive url is left empty; categories alone make a category verdict.
host::Result<Verdict> ParseVerdict(const VerdictTexts& texts, std::string_view prefix);

// The name of the verdict value that says why the feature blocked, for readers ("day-limit",
// "heuristic", "black-list"); its number when the table has no name for it, empty for features without one.
std::string ReasonName(const FeatureInfo& feature, const Verdict& verdict);

// The report link the samples use when none is given.
inline constexpr std::string_view kSampleFalsePositiveUrl = "https://support.example.com/report-false-alarm";

} // namespace blockpage::pages
