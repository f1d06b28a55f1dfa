// A POSIX zone rule told as Windows tells a time zone (TIME_ZONE_INFORMATION).
//
// Bias is the standard offset in minutes (UTC = local time + Bias), StandardBias 0 and DaylightBias the daylight
// offset less the standard one. DaylightDate is the change into daylight time (its time on the standard clock),
// StandardDate the change back (its time on the daylight clock), both in the day-in-month form: wYear 0, wMonth,
// wDayOfWeek, wDay the week 1..5 (5 = the last), wHour, wMinute, wSecond.
//
// A Mm.w.d rule whose time lies in 00:00:00..23:59:59 is that form as it stands, good for every year. Any other
// rule (Jn, n, or a time before midnight or from 24:00 on, as in "M3.4.4/26") names one calendar day that moves
// between weeks from year to year; it is written as the day-in-month form of its date in the year of the instant
// asked about, as Windows does for zones whose rules change by year, so it is exact for that year. When that date
// falls outside the year (a change on December 31 at 25:00, the usual way of writing daylight time all year),
// the zone is told as one without daylight saving fixed at the offset in force at the instant: the wall clock is
// right until the next change. Offsets are whole minutes on Windows; seconds of an offset are dropped.
#pragma once

#include <oru_platform/posix_time_zone.h>
#include <oru_platform/win32.h>

#include <cstdint>

namespace oru_platform {

// Fills the information for the instant (seconds since 1970, UTC) and answers TIME_ZONE_ID_UNKNOWN for a zone
// told without daylight saving (both dates zero), TIME_ZONE_ID_DAYLIGHT when daylight time is in force at the
// instant, TIME_ZONE_ID_STANDARD otherwise.
DWORD ZoneInformationAt(const PosixTimeZone& zone, std::int64_t unixSeconds, TIME_ZONE_INFORMATION& out) noexcept;

} // namespace oru_platform
