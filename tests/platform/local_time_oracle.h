// The C library's local time, the oracle of the timestamp tests: the instants around each change of a zone in a
// year, found by scanning with localtime_r, and the wall-clock text localtime_r gives for them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace oru_test {

struct OracleRow {
    std::string zone;
    std::uint64_t fileTime; // 100 ns units since 1601, UTC
    std::string text;       // "HH:MM:SS" by localtime_r
};

// The rows for a zone in a year: just before, at and after each change, an hour or two around it, and a
// local midnight in winter and in summer. Sets TZ for the time it runs and puts it back.
std::vector<OracleRow> OracleRows(const std::string& zone, int year);

// "HH:MM:SS" of localtime_r for the zone in TZ now.
std::string LocalText(std::int64_t unixSeconds);

std::uint64_t FileTimeFromUnix(std::int64_t unixSeconds);

// The zones and years of the committed table (timestamp_table.txt), which every Windows layer must agree with.
extern const char* const kTableZones[];
extern const std::size_t kTableZoneCount;
extern const int kTableYears[2];

} // namespace oru_test
