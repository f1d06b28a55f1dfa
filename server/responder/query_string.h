// The parts of a request target: path, query parameters, percent-decoding.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace blockpage::server {

// Percent-decodes text ('+' stays a '+': addresses keep theirs). A '%' not followed by two hexadecimal digits
// stays as it is. The result may hold any byte, zero and invalid UTF-8 included.
std::string PercentDecode(std::string_view text);

// name=value pairs of a query, in order, both percent-decoded; a pair without '=' has an empty value. A '+'
// stays a '+': the values are addresses that peers put in with their own '+' unencoded (Squid's %u does),
// and an address's space is always %20.
std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view query);

// name=value pairs of a form's body (application/x-www-form-urlencoded), as ParseQuery but with '+' a space, as
// browsers write it (a '+' of the text comes as %2B).
std::vector<std::pair<std::string, std::string>> ParseForm(std::string_view body);

// Undoes HTML quoting as Squid applies it to the address before URL-encoding it (%u of deny_info):
// &lt; &gt; &quot; &amp; &#39; and &#NNN; (decimal, possibly space-padded) for other bytes. Since '&'
// itself is quoted, the result is exactly the address Squid had.
std::string HtmlUnquote(std::string_view text);

struct TargetParts {
    std::string_view authority; // host[:port] of an absolute-form target, else empty
    std::string_view path;      // from the first '/', without the query ("/" when there is none)
    std::string_view query;     // after the first '?', without a fragment
};
TargetParts SplitTarget(std::string_view target);

} // namespace blockpage::server
