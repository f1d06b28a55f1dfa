// The HTML rules of blockpage check, on the template parsed by an HTML5 parser (libgumbo): verdict texts only
// where the module's escaping keeps them inert, the direction token on <html>, a Content-Security-Policy that
// forbids scripts first in <head>, a language on <html>, nothing loaded from outside the page, and the parser's
// own errors. Built where libgumbo is (not in the Windows build).
#pragma once

#include "pages/check_finding.h"

#include <string_view>

namespace blockpage::pages {

Findings CheckHtml(std::string_view text);

} // namespace blockpage::pages
