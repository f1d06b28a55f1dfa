// What a template designer needs to know before shipping a template: tokens its feature never fills, tokens
// the feature fills that the template lacks, and (where the build has an HTML parser) the HTML rules that keep
// verdict texts inert and the page accessible.
#pragma once

#include "check_finding.h"
#include "features.h"

#include <string>
#include <string_view>
#include <vector>

namespace blockpage::tool {

struct TokenAt {
    std::string text;
    std::size_t offset;
};

// Every text of a token's shape in the template, in order: "%" NAME "%" and "$" NAME, where NAME starts
// with a letter or an underscore and goes on with letters, digits and underscores.
std::vector<TokenAt> TokensIn(std::string_view text);

// Why a token-shaped text stays on the pages of feature: "... is not a token of ...; it stays on every page".
std::string UnfilledMessage(const FeatureInfo& feature, std::string_view token);

// The findings of the template text of feature: token findings (warnings), then the HTML rules.
Findings CheckTemplate(const FeatureInfo& feature, std::string_view text);

// Whether this build checks the HTML rules.
bool HtmlRulesBuilt() noexcept;

} // namespace blockpage::tool
