// What a filter names of a block beyond its verdict: the rule that matched, the list it is on and the client's
// filter group. They come from our own parameters (rule=, list=, group=: squidGuard's %t and %s go there), from
// e2guardian's query (REASON, FILTERGROUP) and from a trusted ICAP client (X-Blockpage-Rule, -List, -Group, which
// Squid's adaptation_meta sends); the page's reason part shows them and a request for access records them.
#pragma once

#include <blockpage_host/result.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace blockpage::server {

// The most bytes of each value.
inline constexpr std::size_t kReasonValueLimit = 256;

// As the query gives them.
struct ReasonParameters {
    std::optional<std::string> rule;
    std::optional<std::string> list;
    std::optional<std::string> group;
};

// Each value is UTF-8 text without control or format characters, blanks around it removed; empty where not given.
struct PageReason {
    std::string rule;
    std::string list;
    std::string group;
};

// Our own parameters: a value that is not UTF-8, holds a control character (C0, DEL, C1) or a character that
// reorders or hides text (the bidirectional controls and marks, the invisible format characters), or is longer
// than kReasonValueLimit bytes, is refused with a line naming its parameter. Markup is kept: the part escapes it.
host::Result<PageReason> ParseReason(const ReasonParameters& parameters);

// A value a filter that is trusted hands over (e2guardian's fields, an ICAP client's): nothing refused, so that the
// page still shows; control and format characters dropped, bytes that are not UTF-8 read as U+FFFD, blanks around
// it removed, and cut to kReasonValueLimit bytes on a character's boundary.
std::string CleanReasonValue(std::string_view value);

// Where given, each of over's values takes the place of into's.
void OverlayReason(PageReason& into, const PageReason& over);

} // namespace blockpage::server
