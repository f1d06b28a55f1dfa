// Chooses the page's language from an Accept-Language header and the translation folders that exist.
#pragma once

#include <blockpage_host/language_table.h>

#include <span>
#include <string_view>

namespace blockpage::server {

// The language of the most wanted tag (highest q, then first given) that a folder serves: the exact tag
// ("pt-br"), else the tag without its region ("de" for "de-CH"). Null when none matches ("*" matches none:
// the caller's default serves it).
const host::Language* NegotiateLanguage(std::string_view acceptLanguage,
                                        std::span<const host::Language* const> available);

} // namespace blockpage::server
