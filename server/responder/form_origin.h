// Where a form posted to the server came from, as the server itself checks it (whatever SameSite the browser
// keeps): a page of another site can post to any address, and must get nothing for it.
#pragma once

#include "server/request_answer.h"

#include <string>
#include <string_view>

namespace blockpage::server {

// "scheme://host[:port]" of an http or https address, lower case, without its scheme's default port; empty for
// anything else (another scheme, no host, a user part).
std::string OriginOf(std::string_view url);
// The origin of a Host value under a scheme, as OriginOf writes it.
std::string OriginOfHost(std::string_view scheme, std::string_view host);

// The origin of the page a form on it posts from: in place (ICAP) the blocked address's, in a redirect set-up the
// server's own (the request's scheme and Host).
std::string PageOrigin(const RequestView& request);

// Whether request, a POST of a form, came from a page of origin: Sec-Fetch-Site, where the browser sends it, says
// same-origin (and Origin is the page's, "null" or none); without it, Origin names the page's origin.
bool PostedFrom(const RequestView& request, std::string_view origin);

} // namespace blockpage::server
