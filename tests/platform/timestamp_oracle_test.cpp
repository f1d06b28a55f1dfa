// The timestamp against the C library's localtime_r, zone by zone, at the instants around every change of a year;
// and the committed table of the Windows build against localtime_r, so that it stays true.
#include "datetime_test_support.h"
#include "local_time_oracle.h"
#include "zone_environment.h"

#include <runtime/datetime.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

namespace {

namespace dt = oru::datetime;

int CurrentYear() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    return tm.tm_year + 1900;
}

void ExpectSameAsTheCLibrary(const std::string& zone, int year) {
    SCOPED_TRACE(testing::Message() << zone << " in " << year);
    const std::vector<oru_test::OracleRow> rows = oru_test::OracleRows(zone, year);
    ASSERT_GE(rows.size(), 6u);
    oru_test::ScopedZone scoped(zone.c_str());
    int mismatches = 0;
    for (const oru_test::OracleRow& row : rows) {
        const std::string text = oru_test::Narrow(dt::FormatTimestampAt(oru_test::ToFileTime(row.fileTime)));
        if (text != row.text && ++mismatches <= 5) {
            ADD_FAILURE() << "file time " << row.fileTime << ": " << text << ", the C library says " << row.text;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(TimestampOracleTest, TableZonesMatchLocaltime) {
    for (std::size_t z = 0; z < oru_test::kTableZoneCount; ++z) {
        for (const int year : oru_test::kTableYears)
            ExpectSameAsTheCLibrary(oru_test::kTableZones[z], year);
    }
}

TEST(TimestampOracleTest, MoreZonesMatchLocaltime) {
    // Rules in the plain day-in-month form hold for every year.
    for (const char* zone : {"Europe/London", "Europe/Dublin", "America/Los_Angeles", "America/Havana",
                             "Australia/Lord_Howe", "Pacific/Auckland", "Asia/Kathmandu", "Etc/UTC"}) {
        for (const int year : oru_test::kTableYears)
            ExpectSameAsTheCLibrary(zone, year);
    }
    // Rules whose changes move between weeks (times past 24:00 or before 00:00) are told for the current year.
    for (const char* zone : {"America/Nuuk", "Asia/Jerusalem", "America/Santiago", "Pacific/Easter"}) {
        ExpectSameAsTheCLibrary(zone, CurrentYear());
    }
}

TEST(TimestampOracleTest, CommittedTableIsWhatLocaltimeSays) {
    const char* path = std::getenv("BLOCKPAGE_TIMESTAMP_TABLE");
    ASSERT_NE(path, nullptr) << "BLOCKPAGE_TIMESTAMP_TABLE names the committed table";
    std::ifstream in(path);
    ASSERT_TRUE(in) << path;
    std::ostringstream expected;
    for (std::size_t z = 0; z < oru_test::kTableZoneCount; ++z) {
        for (const int year : oru_test::kTableYears) {
            for (const oru_test::OracleRow& row : oru_test::OracleRows(oru_test::kTableZones[z], year)) {
                expected << row.zone << ' ' << row.fileTime << ' ' << row.text << '\n';
            }
        }
    }
    std::ostringstream actual;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] != '#') actual << line << '\n';
    }
    EXPECT_EQ(actual.str(), expected.str())
        << "the time-zone database and the table disagree: remake it with make_timestamp_table";
}

} // namespace
