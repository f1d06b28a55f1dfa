#include "continue_part.h"

#include "pass_gate.h"

#include <blockpage_host/text.h>

namespace blockpage::server::passes {

namespace {

void Hidden(std::string& html, std::string_view name, std::string_view value) {
    html += "<input type=\"hidden\" name=\"";
    html += name;
    html += "\" value=\"";
    html += host::EscapeHtml(value);
    html += "\">";
}

} // namespace

std::string ContinuePartHtml(const WarnTexts& texts, std::string_view language, std::string_view feature,
                             const pages::Verdict& verdict) {
    std::string html = "<section class=\"warn\"><p>" + host::EscapeHtml(texts.Of(language, WarnText::kReason)) +
                       "</p><form method=\"post\" action=\"";
    html += kContinuePath;
    html += "\">";
    Hidden(html, "url", verdict.url);
    Hidden(html, "feature", feature);
    for (const pages::CategoryMatch& match : verdict.categories)
        Hidden(html, "category", std::to_string(match.categoryId) + ":" + std::to_string(match.reason));
    Hidden(html, "action", "warn");
    html += "<button type=\"submit\">" + host::EscapeHtml(texts.Of(language, WarnText::kButton)) +
            "</button></form></section>";
    return html;
}

} // namespace blockpage::server::passes
