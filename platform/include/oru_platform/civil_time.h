// Proleptic Gregorian calendar arithmetic on day counts since 1970-01-01, exact for any 64-bit year range used
// here (algorithms of H. Hinnant's "chrono-compatible low-level date algorithms").
#pragma once

#include <cstdint>

namespace oru_platform {

constexpr std::int64_t kSecondsPerDay = 86400;
// Seconds from 1601-01-01 (the file-time origin) to 1970-01-01.
constexpr std::int64_t kFileTimeToUnixSeconds = 11644473600;
// File times count in steps of 100 nanoseconds.
constexpr std::int64_t kFileTimeUnitsPerSecond = 10000000;

// CivilFromDays fills this by position, so the field order matters. Years are astronomical: year 0
// exists and comes before year 1.
struct CivilDate {
    std::int64_t year;
    unsigned month; // 1..12
    unsigned day;   // 1..31
};

constexpr bool IsLeapYear(std::int64_t year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// A month outside 1..12 gives 0 and never reaches the table.
constexpr unsigned DaysInMonth(std::int64_t year, unsigned month) {
    constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a valid date.
constexpr std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    // Years are counted from March, which puts the leap day at the very end; January and February
    // belong to the year before.
    const std::int64_t y = month <= 2 ? year - 1 : year;
    // Subtracting 399 makes the division round down for negative years: y = -1 gives era -1 and
    // yoe 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t mp = month > 2 ? month - 3 : month + 9;
    // The fraction yields the days before a month counted from March: 31 for April (mp 1), 337 for
    // February (mp 11).
    const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years have 146097 days, and 719468 days separate 0000-03-01 from 1970-01-01. For
    // 2000-03-01, era is 5 and doe 0, giving 11017.
    return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil, through the same March-based years: 11017 gives era 5, doe 0 and
// so 2000-03-01.
constexpr CivilDate CivilFromDays(std::int64_t days) {
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // The corrections take out leap days before dividing by 365. On the era's last day, 146096,
    // the final term keeps the result at 399 instead of 400.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// Floor division and the matching non-negative remainder.
constexpr std::int64_t FloorDiv(std::int64_t value, std::int64_t divisor) {
    // Requires a positive divisor. C++ division truncates toward zero, so a negative remainder
    // means one more must come off: -1 by 7 gives -1, with remainder 6.
    return value / divisor - (value % divisor < 0 ? 1 : 0);
}
constexpr std::int64_t FloorMod(std::int64_t value, std::int64_t divisor) {
    return value - FloorDiv(value, divisor) * divisor;
}

// 0 = Sunday; 1970-01-01 was a Thursday.
constexpr unsigned WeekdayFromDays(std::int64_t days) {
    return static_cast<unsigned>(FloorMod(days + 4, 7));
}

static_assert(DaysFromCivil(1970, 1, 1) == 0);
// Ties the file-time constant to the calendar code: 1601-01-01 is day -134774.
static_assert(DaysFromCivil(1601, 1, 1) * kSecondsPerDay == -kFileTimeToUnixSeconds);
static_assert(WeekdayFromDays(0) == 4 && WeekdayFromDays(-1) == 3 && WeekdayFromDays(-4) == 0 &&
              WeekdayFromDays(-5) == 6);
static_assert(WeekdayFromDays(DaysFromCivil(1601, 1, 1)) == 1);

} // namespace oru_platform
