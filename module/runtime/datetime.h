// Date and time on the Windows time types: file time and system time conversions, change rules of a time zone,
// the zone's bias at an instant, and the local wall-clock text of the notification timestamp.
//
// The local time is the true wall-clock time for the rules GetTimeZoneInformation reports, as Windows' own
// UTC-to-local conversion gives it: each change is taken at its wall-clock time (hour, minute and second of the
// rule) and brought to UTC with the offset in force just before it, so the current instant and the changes are
// compared on one clock; daylight time starts at the daylight change and ends at the standard change, and when the
// daylight change comes later in the year than the standard change (southern hemisphere) daylight time is the time
// outside the window from the standard change to the daylight change. A change rule in the absolute form (wYear
// set, wDay the day of the month) counts with its month and day in the year asked about.
#pragma once

#include "runtime/exception.h"
#include "runtime/platform.h"

#include <oru/basic_string.h>

#include <cstdint>
#include <utility>

namespace oru::datetime {

// The failure of a Windows time call; copies made through Rethrow and Clone are oru::SystemException objects.
class TimeSystemError : public SystemException {
public:
    TimeSystemError(string16_t description, const char* file, std::int32_t line, ResultCode code)
        : SystemException(std::move(description), file, line, code) {}
    const char* what() const noexcept override { return "TimeSystemError"; }
};

// Gregorian leap year.
bool IsLeapYear(std::int32_t year) noexcept;

// 28 to 31; 0 for a month outside 1 to 12.
std::int32_t DaysInMonth(std::int32_t year, std::int32_t month) noexcept;

// SystemTimeToFileTime; raises TimeSystemError "Cannot convert system time to file time".
FILETIME ToFileTime(const SYSTEMTIME& systemTime);

// FileTimeToSystemTime; raises TimeSystemError "Cannot convert a file time to system time format".
SYSTEMTIME ToSystemTime(const FILETIME& fileTime);

// The file time of a day-in-month change rule (month, weekday, occurrence 1..5 with 5 the last) in a year, at the
// rule's hour on that day (its minute, second and milliseconds are not used). Occurrence 0 names a day before
// the 1st and raises what ToFileTime raises.
FILETIME GetTransitionTime(const SYSTEMTIME& rule, std::int32_t year);

// The zone's bias in minutes (UTC = local time + bias) at the UTC instant now, with the change rules taken for
// the given year. daylight in: false asks for the bias alone; true asks for the bias in force at now, and daylight
// out tells whether that is daylight time. A zone without daylight saving gives its bias with daylight false.
// Raises TimeSystemError "Cannot get timezone information" (daylight false first) and what GetTransitionTime
// raises.
std::int64_t GetTimeZoneBias(std::int32_t year, const FILETIME& now, bool& daylight);

// The local hour (0..23), minute and second (0..59) at the UTC instant now; each reads the zone anew.
std::int32_t GetLocalHour(const FILETIME& now);
std::int32_t GetLocalMinute(const FILETIME& now);
std::int32_t GetLocalSecond(const FILETIME& now);

// "HH:MM:SS" of the local wall-clock time at the UTC instant now, 24-hour clock, from one reading of the zone;
// raises what the functions above raise.
string16_t FormatTimestampAt(const FILETIME& now);
// The same text into text through its own assignment: its allocator stays, and its buffer when it has room.
void FormatTimestampAt(const FILETIME& now, string16_t& text);

// FormatTimestampAt of the current system time.
string16_t FormatTimestamp();
void FormatTimestamp(string16_t& text);

} // namespace oru::datetime
