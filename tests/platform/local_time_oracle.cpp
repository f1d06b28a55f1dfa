// Instants around a zone's changes, and their local text, by the C library.
#include "local_time_oracle.h"

#include "zone_environment.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace oru_test {

const char* const kTableZones[] = {
    "Europe/Berlin",      // central Europe, changes at 02:00 and 03:00
    "America/New_York",   // North America, second and first Sunday
    "Australia/Sydney",   // southern hemisphere: daylight time across the new year
    "Australia/Adelaide", // southern hemisphere, half-hour offset
    "America/St_Johns",   // half-hour offset west of Greenwich
    "Asia/Kolkata",       // half-hour offset, no daylight saving
    "Asia/Tokyo",         // no daylight saving
    "Pacific/Chatham",    // changes at 02:45 and 03:45, offset of 12:45
};
const std::size_t kTableZoneCount = std::size(kTableZones);
const int kTableYears[2] = {2025, 2026};

namespace {

long Offset(std::int64_t unixSeconds) {
    const auto t = static_cast<std::time_t>(unixSeconds);
    std::tm local{};
    localtime_r(&t, &local);
    return local.tm_gmtoff;
}

std::int64_t YearStart(int year) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mday = 1;
    return timegm(&tm);
}

// The first second of each new offset within the year.
std::vector<std::int64_t> Changes(int year) {
    std::vector<std::int64_t> changes;
    const std::int64_t end = YearStart(year + 1);
    constexpr std::int64_t kStep = 1800;
    for (std::int64_t t = YearStart(year); t < end; t += kStep) {
        if (Offset(t) == Offset(t + kStep)) continue;
        std::int64_t before = t;
        std::int64_t after = t + kStep;
        while (after - before > 1) {
            const std::int64_t middle = before + (after - before) / 2;
            (Offset(middle) == Offset(before) ? before : after) = middle;
        }
        if (after < end) changes.push_back(after);
    }
    return changes;
}

// The UTC instant of local midnight at the start of the given UTC day's local date after it.
std::int64_t LocalMidnightAfter(std::int64_t unixSeconds) {
    const std::int64_t local = unixSeconds + Offset(unixSeconds);
    const std::int64_t nextLocalMidnight = (local / 86400 + 1) * 86400;
    return nextLocalMidnight - Offset(unixSeconds);
}

} // namespace

std::uint64_t FileTimeFromUnix(std::int64_t unixSeconds) {
    return static_cast<std::uint64_t>(unixSeconds + 11644473600) * 10000000u;
}

std::string LocalText(std::int64_t unixSeconds) {
    const auto t = static_cast<std::time_t>(unixSeconds);
    std::tm local{};
    localtime_r(&t, &local);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

std::vector<OracleRow> OracleRows(const std::string& zone, int year) {
    ScopedZone scoped(zone.c_str());
    std::vector<std::int64_t> instants;
    for (const std::int64_t change : Changes(year)) {
        for (const std::int64_t delta : {-7200, -3600, -1801, -1, 0, 1, 1800, 3600, 7200}) {
            instants.push_back(change + delta);
        }
    }
    for (const int month : {1, 7}) {
        std::tm mid{};
        mid.tm_year = year - 1900;
        mid.tm_mon = month - 1;
        mid.tm_mday = 15;
        mid.tm_hour = 12;
        const std::int64_t midnight = LocalMidnightAfter(timegm(&mid));
        instants.push_back(midnight - 1);
        instants.push_back(midnight);
        instants.push_back(midnight + 7 * 3600 + 5 * 60 + 3);
    }
    std::sort(instants.begin(), instants.end());
    std::vector<OracleRow> rows;
    for (const std::int64_t t : instants)
        rows.push_back({zone, FileTimeFromUnix(t), LocalText(t)});
    return rows;
}

} // namespace oru_test
