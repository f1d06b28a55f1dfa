// The verdict parameters of a request's query, named like the compose options, and its lang parameter.
#pragma once

#include "pages/verdict_options.h"
#include "server/responder/page_reason.h"

#include <optional>
#include <string>
#include <string_view>

namespace blockpage::server {

struct RequestParameters {
    pages::VerdictTexts verdict;
    std::optional<std::string> language;
    std::optional<std::string> action; // "warn": a warn page where serve --warn allows it; "block"
    ReasonParameters reason;           // rule, list, group
    PageReason given;                  // what e2guardian's query names of the reason (its values cleaned)
};

// Reads url, html-quoted-url (Squid's %u: HTML-unquoted), raw-url (last: the rest of the query, '&' and '='
// included, only percent-escapes decoded; it wins over url), verbatim-url (last: the rest of the query as it is,
// nothing decoded), lang, action, reason, detect-source, detect-type, verdict-reason, category (repeatable),
// false-positive-url, and the reason's rule, list and group. Other parameters are not the verdict's.
RequestParameters ReadParameters(std::string_view query);

// Where the parameter that takes the rest of the query (raw-url, verbatim-url) starts; npos when there is none.
// What follows it is the address, whatever it holds ("&DENIEDURL=" too).
std::size_t TheRestAt(std::string_view query) noexcept;

} // namespace blockpage::server
