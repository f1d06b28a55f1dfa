// The token-shaped texts of a template and why one stays on its pages: read by check and by the page composer.
#pragma once

#include "pages/feature_list.h"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace blockpage::pages {

struct TokenAt {
    std::string text;
    std::size_t offset;
};

// Every text of a token's shape in the template, in order: "%" NAME "%" and "$" NAME, where NAME starts
// with a letter or an underscore and goes on with letters, digits and underscores.
std::vector<TokenAt> TokensIn(std::string_view text);

// Why a token-shaped text stays on the pages of feature: "... is not a token of ...; it stays on every page".
std::string UnfilledMessage(const FeatureInfo& feature, std::string_view token);

// Whether tokens holds token.
bool ListsToken(std::span<const std::string_view> tokens, std::string_view token);

} // namespace blockpage::pages
