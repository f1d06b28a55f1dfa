#include "pages/template_check.h"

#include "pages/html_rules.h"
#include "pages/template_tokens.h"

#include <set>

namespace blockpage::pages {

Findings CheckTemplate(const FeatureInfo& feature, std::string_view text) {
    Findings findings;
    std::set<std::string> reported;
    for (const TokenAt& token : TokensIn(text)) {
        if (ListsToken(feature.fills, token.text) || ListsToken(feature.clears, token.text)) continue;
        if (!reported.insert(token.text).second) continue;
        // The token stays on every page as literal text: the template is not fit to publish.
        findings.push_back({token.offset, Severity::kError, UnfilledMessage(feature, token.text)});
    }
    for (std::string_view token : feature.fills) {
        if (ListsToken(feature.optional, token)) continue;
        if (text.find(token) == std::string_view::npos) {
            findings.push_back({0, Severity::kWarning,
                                "lacks " + std::string(token) + ", which " + std::string(feature.name) + " fills"});
        }
    }
#if defined(BLOCKPAGE_HTML_RULES)
    Findings html = CheckHtml(text);
    findings.insert(findings.end(), html.begin(), html.end());
#endif
    return findings;
}

bool HtmlRulesBuilt() noexcept {
#if defined(BLOCKPAGE_HTML_RULES)
    return true;
#else
    return false;
#endif
}

} // namespace blockpage::pages
