// What a template designer needs to know before shipping a template: tokens its feature never fills, tokens
// the feature fills that the template lacks, and (where the build has an HTML parser) the HTML rules that keep
// verdict texts inert and the page accessible.
#pragma once

#include "pages/check_finding.h"
#include "pages/feature_list.h"

#include <string>
#include <string_view>
#include <vector>

namespace blockpage::pages {

// The findings of the template text of feature: token findings (a token the feature never fills, left on every page
// as text, is an error; a token it fills that the template lacks, a warning), then the HTML rules. The server
// publishes no template with an error.
Findings CheckTemplate(const FeatureInfo& feature, std::string_view text);

// Whether this build checks the HTML rules.
bool HtmlRulesBuilt() noexcept;

} // namespace blockpage::pages
