// The zone bias and the local time of the date and time functions, with zones set in the process through TZ:
// one clock for the changes and the instant, both hemispheres, changes at minutes past the hour, and the
// instants exactly at a change.
#include "datetime_test_support.h"
#include "local_time_oracle.h"
#include "zone_environment.h"

#include <runtime/datetime.h>

#include <gtest/gtest.h>

#include <ctime>

namespace {

namespace dt = oru::datetime;
using oru_test::Narrow;
using oru_test::ScopedZone;

// Takes UTC calendar fields with the month counted from 1. timegm ignores TZ, so the same
// arguments give the same instant whatever zone a test has set.
FILETIME At(int year, int month, int day, int hour, int minute = 0, int second = 0) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return oru_test::ToFileTime(oru_test::FileTimeFromUnix(timegm(&tm)));
}

FILETIME Plus(FILETIME time, std::int64_t seconds) {
    // A negative count wraps in the cast to unsigned, and the addition wraps back: -1 second takes
    // 10,000,000 units of 100 ns off the time.
    return oru_test::ToFileTime(oru_test::Units(time) + static_cast<std::uint64_t>(seconds * 10000000));
}

// The bias is in minutes and is UTC minus local time, so zones east of Greenwich are negative: -60
// for CET, 300 for EST.
struct BiasCase {
    FILETIME utc;
    std::int64_t bias;
    bool daylight;
};

void ExpectBiases(const char* tz, std::initializer_list<BiasCase> cases) {
    // The zone has to stay set for the whole loop, because the bias is worked out from TZ at the
    // time of the call.
    ScopedZone zone(tz);
    for (const BiasCase& c : cases) {
        SCOPED_TRACE(testing::Message() << tz << " at " << oru_test::Units(c.utc));
        // The flag goes in as well as out. It is set to true again for each case, since a
        // standard-time case leaves it false and the next call would then ask for the bias without
        // daylight saving.
        bool daylight = true;
        // The year comes from the UTC date, not the local one. At 2025-12-31 23:59:59 UTC Sydney
        // is already in 2026, but 2025 is passed.
        const std::int32_t year = dt::ToSystemTime(c.utc).wYear;
        EXPECT_EQ(dt::GetTimeZoneBias(year, c.utc, daylight), c.bias);
        EXPECT_EQ(daylight, c.daylight);
    }
}

// In these zone strings M3.5.0 means month 3, week 5 (the last), day 0 (Sunday), at 02:00 unless a
// /time follows. That time is read on the clock in force before the change, so each pair of cases
// one second apart pins the exact UTC instant.
TEST(DatetimeZoneTest, ChangesAreComparedOnTheUtcClock) {
    // 2025-03-30 02:00 CET = 01:00 UTC; 2025-10-26 03:00 CEST = 01:00 UTC. The instant of a change is already
    // on the new time, as the C library and Windows have it.
    ExpectBiases("CET-1CEST,M3.5.0,M10.5.0/3", {
                                                   {Plus(At(2025, 3, 30, 1), -1), -60, false},
                                                   {At(2025, 3, 30, 1), -120, true},
                                                   {At(2025, 3, 30, 1, 30), -120, true},
                                                   {Plus(At(2025, 10, 26, 1), -1), -120, true},
                                                   {At(2025, 10, 26, 1), -60, false},
                                                   {At(2025, 10, 26, 1, 30), -60, false},
                                               });
    // 2025-03-09 02:00 EST = 07:00 UTC; 2025-11-02 02:00 EDT = 06:00 UTC: the hours between are where reading the
    // change times as UTC went wrong.
    ExpectBiases("EST5EDT,M3.2.0,M11.1.0", {
                                               {At(2025, 3, 9, 2, 30), 300, false},
                                               {Plus(At(2025, 3, 9, 7), -1), 300, false},
                                               {At(2025, 3, 9, 7), 240, true},
                                               {At(2025, 11, 2, 3), 240, true},
                                               {Plus(At(2025, 11, 2, 6), -1), 240, true},
                                               {At(2025, 11, 2, 6), 300, false},
                                           });
}

// Here the year both starts and ends in daylight time, so daylight cannot be taken as the span
// from a start to a later end within one year. In 2025 it ends on 04-06 at 03:00 AEDT, which is
// 04-05 16:00 UTC, and begins again in October.
TEST(DatetimeZoneTest, SouthernSummerIsDaylightTime) {
    // Sydney: daylight from 2025-10-05 02:00 AEST (10-04 16:00 UTC) to 2026-04-05 03:00 AEDT (04-04 16:00 UTC).
    ExpectBiases("AEST-10AEDT,M10.1.0,M4.1.0/3", {
                                                     {At(2025, 1, 15, 0), -660, true},
                                                     {Plus(At(2025, 4, 5, 16), -1), -660, true},
                                                     {At(2025, 4, 5, 16), -600, false},
                                                     {At(2025, 7, 1, 0), -600, false},
                                                     {Plus(At(2025, 10, 4, 16), -1), -600, false},
                                                     {At(2025, 10, 4, 16), -660, true},
                                                     {At(2025, 12, 31, 23, 59, 59), -660, true},
                                                 });
}

// 12:45 is 765 minutes and 13:45 is 825. If the 45 minutes of the change times were dropped, both
// changes would fall at 13:15 UTC and the cases one second before 14:00 would get the wrong bias.
TEST(DatetimeZoneTest, MinutesOfAChangeCount) {
    // Chatham: 2025-04-06 03:45 +1345 = 04-05 14:00 UTC; 2025-09-28 02:45 +1245 = 09-27 14:00 UTC.
    ExpectBiases("<+1245>-12:45<+1345>,M9.5.0/2:45,M4.1.0/3:45", {
                                                                     {Plus(At(2025, 4, 5, 14), -1), -825, true},
                                                                     {At(2025, 4, 5, 14), -765, false},
                                                                     {Plus(At(2025, 9, 27, 14), -1), -765, false},
                                                                     {At(2025, 9, 27, 14), -825, true},
                                                                 });
    // Lord Howe keeps half an hour of daylight saving.
    ExpectBiases("<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", {
                                                             {At(2025, 1, 15, 0), -660, true},
                                                             {At(2025, 7, 15, 0), -630, false},
                                                         });
}

TEST(DatetimeZoneTest, ZonesWithoutDaylightSavingKeepTheirBias) {
    ExpectBiases("JST-9", {{At(2025, 1, 1, 0), -540, false}, {At(2025, 7, 1, 0), -540, false}});
    ExpectBiases("<+0545>-5:45", {{At(2025, 7, 1, 0), -345, false}});

    // The zone set inside ExpectBiases ended with that call, so the direct calls below need their
    // own.
    ScopedZone zone("JST-9");
    // 22:05:03 plus nine hours passes midnight and wraps to 07:05:03 on the next day, with the
    // hour padded to two digits. 15:00 lands on 24:00, which must print as 00:00:00.
    EXPECT_EQ(Narrow(dt::FormatTimestampAt(At(2025, 6, 30, 22, 5, 3))), "07:05:03");
    EXPECT_EQ(Narrow(dt::FormatTimestampAt(At(2025, 6, 30, 14, 59, 59))), "23:59:59");
    EXPECT_EQ(Narrow(dt::FormatTimestampAt(At(2025, 6, 30, 15))), "00:00:00");
    EXPECT_EQ(dt::GetLocalHour(At(2025, 6, 30, 22, 5, 3)), 7);
    EXPECT_EQ(dt::GetLocalMinute(At(2025, 6, 30, 22, 5, 3)), 5);
    EXPECT_EQ(dt::GetLocalSecond(At(2025, 6, 30, 22, 5, 3)), 3);
}

// July is daylight time in this zone, yet a flag that goes in false gives the standard -60 instead
// of -120 and stays false.
TEST(DatetimeZoneTest, AFalseFlagAsksForTheBiasAlone) {
    ScopedZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    bool daylight = false;
    EXPECT_EQ(dt::GetTimeZoneBias(2025, At(2025, 7, 1, 0), daylight), -60);
    EXPECT_FALSE(daylight);

    // The zone changes while the process runs, so a bias remembered from the first zone would give
    // -60 here.
    zone.Set("JST-9");
    daylight = true;
    EXPECT_EQ(dt::GetTimeZoneBias(2025, At(2025, 7, 1, 0), daylight), -540);
    EXPECT_FALSE(daylight) << "a zone without daylight saving clears the flag";
}

TEST(DatetimeZoneTest, TimestampIsTheLocalWallClock) {
    ScopedZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_EQ(Narrow(dt::FormatTimestampAt(At(2025, 7, 1, 5, 5, 3))), "07:05:03");
    EXPECT_EQ(Narrow(dt::FormatTimestampAt(At(2025, 12, 31, 22, 59, 59))), "23:59:59");
    // In spring the local clock jumps from 01:59:59 to 03:00:00 within one second. In autumn it
    // falls back from 02:59:59 to 02:00:00, so the same text can stand for two instants an hour
    // apart.
    EXPECT_EQ(Narrow(dt::FormatTimestampAt(Plus(At(2025, 3, 30, 1), -1))), "01:59:59");
    EXPECT_EQ(Narrow(dt::FormatTimestampAt(At(2025, 3, 30, 1))), "03:00:00");
    EXPECT_EQ(Narrow(dt::FormatTimestampAt(Plus(At(2025, 10, 26, 1), -1))), "02:59:59");
    EXPECT_EQ(Narrow(dt::FormatTimestampAt(At(2025, 10, 26, 1))), "02:00:00");
    EXPECT_EQ(Narrow(dt::FormatTimestampAt(At(2025, 10, 26, 13))), "14:00:00");
}

} // namespace
