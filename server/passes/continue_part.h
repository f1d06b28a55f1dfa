// The Continue part of a warn page (at the template's <!--blockpage:continue--> marker): the reason the page may be
// passed, and a form, no script, that posts to /.blockpage/continue on the page's own host. It carries the blocked
// address and the verdict the page was shown for: in place the server reads the verdict from the ICAP service
// instead, in a redirect set-up from the form.
#pragma once

#include "pages/verdict_options.h"
#include "warn_texts.h"

#include <string>
#include <string_view>

namespace blockpage::server::passes {

// The part in a language folder's texts ("en", "he").
std::string ContinuePartHtml(const WarnTexts& texts, std::string_view language, std::string_view feature,
                             const pages::Verdict& verdict);

} // namespace blockpage::server::passes
