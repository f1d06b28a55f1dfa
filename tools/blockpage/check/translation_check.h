// What a translator needs to know before shipping: for each language folder, every key the features ask for
// that its translation lacks, texts that hold markup or page tokens, a LanguageTag that is no BCP 47 tag, and
// the category names other languages have and it lacks.
#pragma once

#include "pages/check_finding.h"
#include "pages/feature_list.h"

#include <filesystem>
#include <string>
#include <vector>

namespace blockpage::tool {

// The findings' types are the page library's, whose template rules the server applies too.
using pages::Finding;
using pages::Findings;
using pages::PlacedFinding;
using pages::Severity;

struct TranslationReport {
    std::vector<std::string> languages;  // folders checked, in the host's order
    std::vector<PlacedFinding> findings; // files named relative to the translations folder ("de/anti_phishing.json")
};

struct TranslationScope {
    std::vector<const pages::FeatureInfo*> features; // the features whose files are checked
    // Optional tokens ("$LanguageTag") the feature's template holds: their keys are then required.
    std::vector<std::pair<const pages::FeatureInfo*, std::string>> optionalTokensUsed;
};

TranslationReport CheckTranslations(const std::filesystem::path& root, const std::string& productType,
                                    const TranslationScope& scope);

// Whether tag is a well-formed BCP 47 language tag ("en", "zh-Hant-TW", "de-CH-1996").
bool WellFormedLanguageTag(std::string_view tag);

} // namespace blockpage::tool
