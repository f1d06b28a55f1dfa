// POSIX zone rules to TIME_ZONE_INFORMATION.
#include <oru_platform/civil_time.h>
#include <oru_platform/zone_information.h>

#include <cstring>
#include <optional>
#include <string>

namespace oru_platform {

namespace {

// Fills a TIME_ZONE_INFORMATION from a parsed POSIX zone for one instant. ZoneInformationAt clears
// the structure first, since Fixed leaves the dates and the other biases as they are. With
// daylight time, DayInMonthForm turns both change rules into SYSTEMTIMEs; if either has no such
// form, the zone is reported as fixed at the offset in force. CopyName cuts names to 31 characters
// to leave room for the terminating zero.
void CopyName(const std::string& name, WCHAR (&out)[32]) {
    std::size_t i = 0;
    for (; i < name.size() && i + 1 < 32; ++i)
        out[i] = static_cast<unsigned char>(name[i]);
    out[i] = 0;
}

// Division drops a part minute towards zero: 20700 gives 345, -1172 gives -19.
LONG Minutes(std::int32_t seconds) {
    return static_cast<LONG>(seconds / 60);
}

// The day-in-month form of a rule, for every year when the rule has it, otherwise for the given year.
std::optional<SYSTEMTIME> DayInMonthForm(const PosixChangeRule& rule, std::int64_t year) {
    SYSTEMTIME out{};
    // A time outside 0 to 86399 moves the change to another day, so such a rule is worked out for
    // the year below.
    if (rule.form == PosixChangeRule::Form::kMonthWeekDay && rule.time >= 0 && rule.time < kSecondsPerDay) {
        out.wMonth = static_cast<WORD>(rule.month);
        out.wDayOfWeek = static_cast<WORD>(rule.weekday);
        out.wDay = static_cast<WORD>(rule.week);
        out.wHour = static_cast<WORD>(rule.time / 3600);
        out.wMinute = static_cast<WORD>(rule.time / 60 % 60);
        out.wSecond = static_cast<WORD>(rule.time % 60);
        return out;
    }
    // Example: M3.4.4/26 in 2024 means Thursday 28 March plus 26 hours, so Friday 29 March 02:00:
    // wDayOfWeek 5, wDay 5, wHour 2.
    const std::int64_t local = LocalChangeSeconds(rule, year);
    const std::int64_t days = FloorDiv(local, kSecondsPerDay);
    const std::int64_t secondOfDay = FloorMod(local, kSecondsPerDay);
    const CivilDate date = CivilFromDays(days);
    // The rule's time can push the change into a neighbouring year.
    if (date.year != year) return std::nullopt;
    out.wMonth = static_cast<WORD>(date.month);
    out.wDayOfWeek = static_cast<WORD>(WeekdayFromDays(days));
    out.wDay = static_cast<WORD>((date.day - 1) / 7 + 1); // days 29 to 31 are always the last such weekday
    out.wHour = static_cast<WORD>(secondOfDay / 3600);
    out.wMinute = static_cast<WORD>(secondOfDay / 60 % 60);
    out.wSecond = static_cast<WORD>(secondOfDay % 60);
    return out;
}

DWORD Fixed(const std::string& name, std::int32_t offset, TIME_ZONE_INFORMATION& out) {
    out.Bias = Minutes(offset);
    CopyName(name, out.StandardName);
    CopyName(name, out.DaylightName);
    return TIME_ZONE_ID_UNKNOWN;
}

} // namespace

DWORD ZoneInformationAt(const PosixTimeZone& zone, std::int64_t unixSeconds, TIME_ZONE_INFORMATION& out) noexcept {
    std::memset(&out, 0, sizeof out);
    if (!zone.hasDaylight) return Fixed(zone.standardName, zone.standardOffset, out);

    const bool daylight = IsDaylightAt(zone, unixSeconds);
    const std::int64_t year = CivilFromDays(FloorDiv(unixSeconds, kSecondsPerDay)).year;
    const std::optional<SYSTEMTIME> start = DayInMonthForm(zone.start, year);
    const std::optional<SYSTEMTIME> end = DayInMonthForm(zone.end, year);
    if (!start || !end) {
        return daylight ? Fixed(zone.daylightName, zone.daylightOffset, out)
                        : Fixed(zone.standardName, zone.standardOffset, out);
    }
    out.Bias = Minutes(zone.standardOffset);
    CopyName(zone.standardName, out.StandardName);
    // Standard time begins where daylight time ends, hence the crossed assignment.
    out.StandardDate = *end;
    out.StandardBias = 0;
    CopyName(zone.daylightName, out.DaylightName);
    out.DaylightDate = *start;
    // Relative to Bias: offsets of 18000 and 14400 seconds give 240 - 300 = -60.
    out.DaylightBias = Minutes(zone.daylightOffset) - Minutes(zone.standardOffset);
    return daylight ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
}

} // namespace oru_platform
