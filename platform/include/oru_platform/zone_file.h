// Zone files of the time-zone database (TZif, RFC 8536): the rule that governs the present.
#pragma once

#include <oru_platform/posix_time_zone.h>

#include <optional>
#include <string_view>

namespace oru_platform {

// The rule of a zone file's contents: the POSIX rule on its last line (version 2 and later). A file without a
// usable rule line (version 1, or an empty or unreadable line) gives a zone fixed at the offset and name of its
// last transition (of its first local time type when it has no transitions). nullopt when the bytes are not a
// zone file. The transitions listed before the rule line are not read, so a zone whose listed transitions run past
// the present (changes the database predicts year by year, as for some Middle East and North Africa zones) is told
// by its rule line all the same. Never throws.
std::optional<PosixTimeZone> ReadZoneFile(std::string_view bytes) noexcept;

} // namespace oru_platform
