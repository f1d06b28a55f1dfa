// What a template designer needs to know before shipping a template: tokens its feature never fills, and
// tokens the feature fills that the template lacks.
#pragma once

#include "features.h"

#include <string>
#include <string_view>
#include <vector>

namespace blockpage::tool {

// Every text of a token's shape in the template, in order: "%" NAME "%" and "$" NAME, where NAME starts
// with a letter or an underscore and goes on with letters, digits and underscores.
std::vector<std::string> TokensIn(std::string_view text);

// One message per problem of the template text of feature.
std::vector<std::string> CheckTemplate(const FeatureInfo& feature, std::string_view text);

} // namespace blockpage::tool
