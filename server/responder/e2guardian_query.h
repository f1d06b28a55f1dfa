// e2guardian's blocked-page redirect: the query it appends to its accessdeniedaddress, in both delimiter forms.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace blockpage::server {

// What e2guardian says of a blocked request. Its values are decoded exactly as it encodes them: every byte but
// A-Z, a-z and 0-9 as %xx, so one percent-decoding gives back the bytes it had.
struct E2guardianQuery {
    std::string deniedUrl;               // the blocked address, as the browser sent it to e2guardian
    std::string reason;                  // e2guardian's reason text ("Banned site: ...")
    std::string group;                   // the client's filter group (FILTERGROUP: its groupname)
    std::vector<std::string> categories; // its category names, in order, blanks around each removed
    std::string ip;                      // the client's address and user, for the log
    std::string user;
    std::string_view ownQuery; // parameters of ours written into accessdeniedaddress before e2guardian's
};

// Reads the query of a block route when it carries e2guardian's parameters: "DENIEDURL==...::IP==...::REASON==..."
// (nonstandarddelimiter on, its default) or "DENIEDURL=...&IP=...&REASON=..." (off), at the start of the query or
// after a '?' or '&' that ends parameters of ours. nullopt when there is no DENIEDURL.
std::optional<E2guardianQuery> ParseE2guardianQuery(std::string_view query);

// A category name as names are matched: ASCII lower case, spaces and tabs removed ("ONLINE  games" and "Online
// games" are one).
std::string CategoryNameKey(std::string_view name);

} // namespace blockpage::server
