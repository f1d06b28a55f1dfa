/*
 * Builds the warn page's form, whose hidden inputs carry what PassGate::Continue reads back when
 * the form is posted.
 */
#include "continue_part.h"

#include "pages/page_parts.h"
#include "pass_gate.h"

#include <blockpage_host/text.h>

namespace blockpage::server::passes {

// The texts are escaped since they land in markup.
std::string ContinuePartHtml(const WarnTexts& texts, std::string_view language, std::string_view feature,
                             const pages::Verdict& verdict) {
    std::string html = "<section class=\"warn\"><p>" + host::EscapeHtml(texts.Of(language, WarnText::kReason)) +
                       "</p><form method=\"post\" action=\"";
    html += kContinuePath;
    html += "\">";
    pages::AppendHiddenInput(html, "url", verdict.url);
    pages::AppendHiddenInput(html, "feature", feature);
    // One input per match, so the name repeats, each value being the category id, a colon and the
    // reason.
    for (const pages::CategoryMatch& match : verdict.categories)
        pages::AppendHiddenInput(html, "category",
                                 std::to_string(match.categoryId) + ":" + std::to_string(match.reason));
    // In a redirect set-up Continue takes the action from the form, and without "warn" here it
    // would refuse the pass.
    pages::AppendHiddenInput(html, "action", "warn");
    html += "<button type=\"submit\">" + host::EscapeHtml(texts.Of(language, WarnText::kButton)) +
            "</button></form></section>";
    return html;
}

} // namespace blockpage::server::passes
