#include "check/template_check.h"

#include "check/html_rules.h"
#include "pages/template_tokens.h"

#include <set>

namespace blockpage::tool {

Findings CheckTemplate(const pages::FeatureInfo& feature, std::string_view text) {
    Findings findings;
    std::set<std::string> reported;
    for (const pages::TokenAt& token : pages::TokensIn(text)) {
        if (pages::ListsToken(feature.fills, token.text) || pages::ListsToken(feature.clears, token.text)) continue;
        if (!reported.insert(token.text).second) continue;
        findings.push_back({token.offset, Severity::kWarning, pages::UnfilledMessage(feature, token.text)});
    }
    for (std::string_view token : feature.fills) {
        if (pages::ListsToken(feature.optional, token)) continue;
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

} // namespace blockpage::tool
