// Date and time on the Windows time types, and the notification timestamp.
#include "runtime/datetime.h"
#include "runtime/conversions.h"
#include "runtime/result_text.h"

#include <oru/result_code.h>
#include <oru/std_errors.h>

#include <string>

namespace oru::datetime {

namespace {

constexpr std::int64_t kUnitsPerSecond = 10000000;
constexpr std::int64_t kUnitsPerMinute = 60 * kUnitsPerSecond;

[[noreturn]] void RaiseTimeSystemError(const char* message, const ThrowSite& site) {
    const ResultCode code = ResultFromWin32Error(GetLastError());
    throw TimeSystemError(DescriptionFromMultibyte(message), site.file, site.line, code);
}

std::uint64_t ToUnits(const FILETIME& time) {
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

FILETIME FromUnits(std::uint64_t units) {
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(units);
    time.dwHighDateTime = static_cast<DWORD>(units >> 32);
    return time;
}

// The start of the hour of a change in a year: a day-in-month rule, or an absolute date (wYear set, as Windows
// gives for zones it knows only by this year's changes) whose month and day are taken for the year.
FILETIME ChangeHour(const SYSTEMTIME& rule, std::int32_t year) {
    if (rule.wYear == 0) return GetTransitionTime(rule, year);
    SYSTEMTIME change{};
    change.wYear = static_cast<WORD>(year);
    change.wMonth = rule.wMonth;
    change.wDay = rule.wDay;
    change.wHour = rule.wHour;
    return ToFileTime(change);
}

// The UTC instant of a change: its wall-clock time in the year, brought to UTC with the bias in force before it.
std::int64_t ChangeInstant(const SYSTEMTIME& rule, std::int32_t year, std::int64_t biasBefore) {
    const auto wallClock = static_cast<std::int64_t>(ToUnits(ChangeHour(rule, year)));
    return wallClock + (static_cast<std::int64_t>(rule.wMinute) * 60 + rule.wSecond) * kUnitsPerSecond +
           biasBefore * kUnitsPerMinute;
}

bool NotBefore(std::uint64_t now, std::int64_t instant) {
    return instant < 0 || now >= static_cast<std::uint64_t>(instant);
}

SYSTEMTIME LocalTime(const FILETIME& now) {
    const std::int32_t year = ToSystemTime(now).wYear;
    bool daylight = true;
    const std::int64_t bias = GetTimeZoneBias(year, now, daylight);
    const std::uint64_t local = ToUnits(now) - static_cast<std::uint64_t>(bias * kUnitsPerMinute);
    return ToSystemTime(FromUnits(local));
}

} // namespace

bool IsLeapYear(std::int32_t year) noexcept {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

std::int32_t DaysInMonth(std::int32_t year, std::int32_t month) noexcept {
    switch (month) {
    case 2:
        return IsLeapYear(year) ? 29 : 28;
    case 4:
    case 6:
    case 9:
    case 11:
        return 30;
    case 1:
    case 3:
    case 5:
    case 7:
    case 8:
    case 10:
    case 12:
        return 31;
    default:
        return 0;
    }
}

FILETIME ToFileTime(const SYSTEMTIME& systemTime) {
    FILETIME fileTime{};
    if (!SystemTimeToFileTime(&systemTime, &fileTime)) {
        RaiseTimeSystemError("Cannot convert system time to file time", site::kToFileTime);
    }
    return fileTime;
}

SYSTEMTIME ToSystemTime(const FILETIME& fileTime) {
    SYSTEMTIME systemTime{};
    if (!FileTimeToSystemTime(&fileTime, &systemTime)) {
        RaiseTimeSystemError("Cannot convert a file time to system time format", site::kToSystemTime);
    }
    return systemTime;
}

FILETIME GetTransitionTime(const SYSTEMTIME& rule, std::int32_t year) {
    SYSTEMTIME change{};
    change.wYear = static_cast<WORD>(year);
    change.wMonth = rule.wMonth;
    change.wHour = rule.wHour;
    if (rule.wDay >= 5) {
        change.wDay = static_cast<WORD>(DaysInMonth(year, rule.wMonth));
        const int weekday = ToSystemTime(ToFileTime(change)).wDayOfWeek;
        int back = weekday - rule.wDayOfWeek;
        if (back < 0) back += 7;
        change.wDay = static_cast<WORD>(change.wDay - back);
    } else {
        change.wDay = 1;
        const int weekday = ToSystemTime(ToFileTime(change)).wDayOfWeek;
        int ahead = rule.wDayOfWeek - weekday;
        if (ahead < 0) ahead += 7;
        change.wDay = static_cast<WORD>(1 + ahead + 7 * (rule.wDay - 1));
    }
    return ToFileTime(change);
}

std::int64_t GetTimeZoneBias(std::int32_t year, const FILETIME& now, bool& daylight) {
    TIME_ZONE_INFORMATION zone{};
    const DWORD id = GetTimeZoneInformation(&zone);
    if (id == TIME_ZONE_ID_UNKNOWN) {
        daylight = false;
        return zone.Bias;
    }
    if (id != TIME_ZONE_ID_STANDARD && id != TIME_ZONE_ID_DAYLIGHT) {
        daylight = false;
        RaiseTimeSystemError("Cannot get timezone information", site::kTimeZone);
    }
    if (!daylight) return zone.Bias;
    // Windows keeps a zone without change rules on standard time, whatever the answer was.
    if (zone.StandardDate.wMonth == 0 || zone.DaylightDate.wMonth == 0) {
        daylight = false;
        return std::int64_t{zone.Bias} + zone.StandardBias;
    }

    const std::int64_t bias = zone.Bias;
    const std::int64_t standardChange = ChangeInstant(zone.StandardDate, year, bias + zone.DaylightBias);
    const std::int64_t daylightChange = ChangeInstant(zone.DaylightDate, year, bias + zone.StandardBias);
    const std::uint64_t instant = ToUnits(now);
    if (daylightChange < standardChange) {
        daylight = NotBefore(instant, daylightChange) && !NotBefore(instant, standardChange);
    } else {
        daylight = !(NotBefore(instant, standardChange) && !NotBefore(instant, daylightChange));
    }
    return bias + (daylight ? zone.DaylightBias : zone.StandardBias);
}

std::int32_t GetLocalHour(const FILETIME& now) {
    return LocalTime(now).wHour;
}

std::int32_t GetLocalMinute(const FILETIME& now) {
    return LocalTime(now).wMinute;
}

std::int32_t GetLocalSecond(const FILETIME& now) {
    return LocalTime(now).wSecond;
}

void FormatTimestampAt(const FILETIME& now, string16_t& text) {
    // One local time for the three fields: one zone answer per page, and no field taken across a change.
    // The text is what "%02d:%02d:%02d" gives; its ASCII digits widen to the same units in every locale.
    const SYSTEMTIME local = LocalTime(now);
    const auto two = [](char16_t* at, WORD value) {
        at[0] = static_cast<char16_t>(u'0' + value / 10 % 10);
        at[1] = static_cast<char16_t>(u'0' + value % 10);
    };
    char16_t units[8] = {0, 0, u':', 0, 0, u':', 0, 0};
    two(units, local.wHour);
    two(units + 3, local.wMinute);
    two(units + 6, local.wSecond);
    text.assign(units, 8);
}

string16_t FormatTimestampAt(const FILETIME& now) {
    string16_t text;
    FormatTimestampAt(now, text);
    return text;
}

void FormatTimestamp(string16_t& text) {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    FormatTimestampAt(now, text);
}

string16_t FormatTimestamp() {
    string16_t text;
    FormatTimestamp(text);
    return text;
}

} // namespace oru::datetime
