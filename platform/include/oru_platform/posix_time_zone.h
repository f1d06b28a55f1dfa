// Time-zone rules in the POSIX TZ form, `std offset [dst [offset] [,start[/time],end[/time]]]`, as found in the TZ
// variable and on the last line of a version 2+ zone file (RFC 8536 §3.3):
//   - a name is three or more letters, or any run of letters, digits, '+' and '-' inside '<' and '>';
//   - an offset is [+|-]hh[:mm[:ss]], hours 0..24, and counts west of Greenwich: UTC = local time + offset;
//   - the daylight offset defaults to one hour east of the standard one; the rules default to ",M3.2.0,M11.1.0";
//   - a rule date is Jn (1..365, February 29 never counted), n (0..365, counted) or Mm.w.d (month 1..12, week 1..5
//     with 5 the last, weekday 0..6 from Sunday); a rule time is [+|-]hh[:mm[:ss]] with hours 0..167 (the RFC 8536
//     extension) and defaults to 02:00:00. The start time is standard local time, the end time daylight local time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace oru_platform {

struct PosixChangeRule {
    enum class Form { kJulianNoLeapDay, kJulianZeroBased, kMonthWeekDay };
    Form form = Form::kMonthWeekDay;
    int day = 0;              // Jn: 1..365; n: 0..365
    int month = 0;            // Mm.w.d: 1..12
    int week = 0;             // 1..5, 5 = the last
    int weekday = 0;          // 0..6, 0 = Sunday
    std::int32_t time = 7200; // seconds after local midnight of the day; may be negative or past a day
};

struct PosixTimeZone {
    std::string standardName;
    std::int32_t standardOffset = 0; // seconds; UTC = local standard time + standardOffset
    bool hasDaylight = false;
    std::string daylightName;
    std::int32_t daylightOffset = 0; // seconds; UTC = local daylight time + daylightOffset
    PosixChangeRule start;           // into daylight time
    PosixChangeRule end;             // back to standard time
};

// The zone a TZ text describes; nullopt when the text is not a whole valid rule. Never throws.
std::optional<PosixTimeZone> ParsePosixTimeZone(std::string_view text) noexcept;

// The local date and time, as seconds on the local clock since 1970-01-01 00:00, at which a rule changes in a
// year (its time added, so the day may move before or after the rule's own day).
std::int64_t LocalChangeSeconds(const PosixChangeRule& rule, std::int64_t year);

// The UTC instants (seconds since 1970) of the two changes in a year.
std::int64_t DaylightStartUtc(const PosixTimeZone& zone, std::int64_t year);
std::int64_t DaylightEndUtc(const PosixTimeZone& zone, std::int64_t year);

// Whether daylight time is in force at a UTC instant, by the rules of the instant's UTC year (the C library's
// reading): the window from the start to the end, or outside the window from the end to the start when the start
// comes later in the year.
bool IsDaylightAt(const PosixTimeZone& zone, std::int64_t unixSeconds);

} // namespace oru_platform
