// A block page's reference id: short enough to read out over the telephone, random enough to be unique among the
// pages a server answers (50 bits), shown on the page and written in its access log line.
#pragma once

#include <string>

namespace blockpage::server {

// "7K2Q9-X4MNB": 10 characters of Crockford's base32 (no I, L, O or U to misread) with a hyphen in the middle.
std::string NewPageReference();

} // namespace blockpage::server
