// What a template designer needs to know before shipping a template: tokens its feature never fills, tokens
// the feature fills that the template lacks, and (where the build has an HTML parser) the HTML rules that keep
// verdict texts inert and the page accessible.
#pragma once

#include "check/check_finding.h"
#include "pages/feature_list.h"

#include <string>
#include <string_view>
#include <vector>

namespace blockpage::tool {

// The findings of the template text of feature: token findings (warnings), then the HTML rules.
Findings CheckTemplate(const pages::FeatureInfo& feature, std::string_view text);

// Whether this build checks the HTML rules.
bool HtmlRulesBuilt() noexcept;

} // namespace blockpage::tool
