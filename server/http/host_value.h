// Which Host values name a host: the request parser refuses others, as does the ICAP reader for an encapsulated
// request, so that no address is made of what a client put there.
#pragma once

#include <string_view>

namespace blockpage::server {

// RFC 3986's host [":" port], or empty: an IP literal in brackets or a reg-name (unreserved, percent-encoded and
// sub-delims characters), then digits. Blanks, "/", "@", markup and bytes that are not ASCII make it something else.
bool IsHostValue(std::string_view value);

} // namespace blockpage::server
