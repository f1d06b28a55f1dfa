// The time-zone rule reader of the Linux layer: POSIX TZ texts and zone files, and what the layer makes of the
// rules (change instants, daylight time, the Windows form of the zone).
//
// Input: byte 0 even: the rest is a TZ text; odd: the rest is a zone file's contents.
//
// Checked beyond the sanitizers: a rule that is read has the ranges its reader documents; reading is
// deterministic; the Windows form of the zone is a valid TIME_ZONE_INFORMATION whose answer agrees with the rule.
#include <oru_platform/posix_time_zone.h>
#include <oru_platform/zone_file.h>
#include <oru_platform/zone_information.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace {

using oru_platform::PosixChangeRule;
using oru_platform::PosixTimeZone;

// The largest offset a zone may have: 26 hours (RFC 8536 allows -25:59:59 to 25:59:59; TZ texts up to 24:59:59).
constexpr std::int32_t kDay = 26 * 3600;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz property failed: %s\n", what);
    std::abort();
}

void Require(bool condition, const char* what) {
    if (!condition) Fail(what);
}

void CheckRule(const PosixChangeRule& rule) {
    switch (rule.form) {
    case PosixChangeRule::Form::kJulianNoLeapDay:
        Require(rule.day >= 1 && rule.day <= 365, "Jn day out of range");
        break;
    case PosixChangeRule::Form::kJulianZeroBased:
        Require(rule.day >= 0 && rule.day <= 365, "n day out of range");
        break;
    case PosixChangeRule::Form::kMonthWeekDay:
        Require(rule.month >= 1 && rule.month <= 12, "month out of range");
        Require(rule.week >= 1 && rule.week <= 5, "week out of range");
        Require(rule.weekday >= 0 && rule.weekday <= 6, "weekday out of range");
        break;
    }
    Require(rule.time >= -167 * 3600 - 59 * 60 - 59 && rule.time <= 167 * 3600 + 59 * 60 + 59, "time out of range");
}

bool Same(const PosixChangeRule& a, const PosixChangeRule& b) {
    return a.form == b.form && a.day == b.day && a.month == b.month && a.week == b.week && a.weekday == b.weekday &&
           a.time == b.time;
}

bool Same(const PosixTimeZone& a, const PosixTimeZone& b) {
    return a.standardName == b.standardName && a.standardOffset == b.standardOffset && a.hasDaylight == b.hasDaylight &&
           a.daylightName == b.daylightName && a.daylightOffset == b.daylightOffset && Same(a.start, b.start) &&
           Same(a.end, b.end);
}

void CheckDate(const SYSTEMTIME& date) {
    Require(date.wYear == 0, "a change date with a year");
    Require(date.wMonth >= 1 && date.wMonth <= 12, "change month out of range");
    Require(date.wDay >= 1 && date.wDay <= 5, "change week out of range");
    Require(date.wDayOfWeek <= 6, "change weekday out of range");
    Require(date.wHour <= 23 && date.wMinute <= 59 && date.wSecond <= 59, "change time out of range");
}

bool IsZero(const SYSTEMTIME& date) {
    return date.wYear == 0 && date.wMonth == 0 && date.wDayOfWeek == 0 && date.wDay == 0 && date.wHour == 0 &&
           date.wMinute == 0 && date.wSecond == 0 && date.wMilliseconds == 0;
}

void CheckInstant(const PosixTimeZone& zone, std::int64_t instant) {
    TIME_ZONE_INFORMATION info{};
    const DWORD answer = oru_platform::ZoneInformationAt(zone, instant, info);
    Require(answer == TIME_ZONE_ID_UNKNOWN || answer == TIME_ZONE_ID_STANDARD || answer == TIME_ZONE_ID_DAYLIGHT,
            "ZoneInformationAt answered neither unknown, standard nor daylight");
    Require(info.Bias >= -(kDay + 3600) / 60 && info.Bias <= kDay / 60, "bias beyond the offsets a zone may have");
    Require(info.StandardBias == 0, "standard bias not 0");
    if (answer == TIME_ZONE_ID_UNKNOWN) {
        Require(IsZero(info.StandardDate) && IsZero(info.DaylightDate), "a zone without daylight time has dates");
        Require(info.DaylightBias == 0, "a zone without daylight time has a daylight bias");
        return;
    }
    Require(zone.hasDaylight, "daylight dates for a zone without daylight time");
    CheckDate(info.StandardDate);
    CheckDate(info.DaylightDate);
    Require((answer == TIME_ZONE_ID_DAYLIGHT) == oru_platform::IsDaylightAt(zone, instant),
            "the Windows form disagrees with the rule about daylight time");
}

void CheckZone(const PosixTimeZone& zone, std::string_view input) {
    Require(zone.standardOffset >= -kDay && zone.standardOffset <= kDay, "standard offset out of range");
    if (!zone.hasDaylight) {
        for (std::int64_t t : {std::int64_t{0}, std::int64_t{1711846800}}) {
            Require(!oru_platform::IsDaylightAt(zone, t), "daylight time in a zone without it");
        }
    } else {
        Require(zone.daylightOffset >= -kDay - 3600 && zone.daylightOffset <= kDay, "daylight offset out of range");
        CheckRule(zone.start);
        CheckRule(zone.end);
    }
    // Instants around the changes of a few years, and one taken from the input, within the file-time years.
    for (std::int64_t year : {1601, 1970, 2024, 2038, 2100, 30000}) {
        const std::int64_t starts[] = {oru_platform::DaylightStartUtc(zone, year),
                                       oru_platform::DaylightEndUtc(zone, year)};
        for (std::int64_t change : starts) {
            if (!zone.hasDaylight) break;
            for (std::int64_t delta : {-1, 0, 1}) {
                CheckInstant(zone, change + delta);
            }
        }
    }
    std::uint64_t mixed = 1469598103934665603u;
    for (char c : input) {
        mixed = (mixed ^ static_cast<unsigned char>(c)) * 1099511628211u;
    }
    constexpr std::int64_t kFirst = -11644473600; // 1601-01-01
    constexpr std::int64_t kLast = 910692730085;  // 30828-09-14
    CheckInstant(zone, kFirst + static_cast<std::int64_t>(mixed % static_cast<std::uint64_t>(kLast - kFirst)));
    CheckInstant(zone, 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    const bool zoneFile = data[0] & 1;
    const std::optional<PosixTimeZone> zone =
        zoneFile ? oru_platform::ReadZoneFile(input) : oru_platform::ParsePosixTimeZone(input);
    const std::optional<PosixTimeZone> again =
        zoneFile ? oru_platform::ReadZoneFile(input) : oru_platform::ParsePosixTimeZone(input);
    Require(zone.has_value() == again.has_value() && (!zone || Same(*zone, *again)), "reading is not deterministic");
    if (zone) CheckZone(*zone, input);
    return 0;
}
