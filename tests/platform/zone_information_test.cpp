// POSIX rules told as TIME_ZONE_INFORMATION, and GetTimeZoneInformation finding the zone as the C library does.
#include "zone_environment.h"

#include <oru_platform/civil_time.h>
#include <oru_platform/win32.h>
#include <oru_platform/zone_information.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using oru_platform::ParsePosixTimeZone;
using oru_platform::ZoneInformationAt;

// Turns a UTC calendar date into a count of seconds: whole days from DaysFromCivil times 86400,
// plus the hour. The hour is noon unless given; the checks near the turn of a year pass their own.
std::int64_t Utc(int year, int month, int day, int hour = 12) {
    return oru_platform::DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
           hour * 3600;
}

// Casts each WCHAR to char, so a name compares correctly only if it is ASCII, as the zone names in
// these tests are. The text must end in a zero, which is where the loop stops.
std::string Narrow(const WCHAR* text) {
    std::string out;
    for (; *text; ++text)
        out += static_cast<char>(*text);
    return out;
}

// A change date in day-in-month form: weekday counts from 0 for Sunday, and week runs from 1 to 5,
// where 5 means the last such weekday of the month. {10, 0, 5, 3, 0, 0} is the last Sunday of
// October at 03:00.
struct Date {
    int month, weekday, week, hour, minute, second;
};

void ExpectDate(const SYSTEMTIME& actual, const Date& expected) {
    // A year of 0 marks a SYSTEMTIME as a yearly recurring date; with a year set, it would be one
    // absolute date.
    EXPECT_EQ(actual.wYear, 0);
    EXPECT_EQ(actual.wMonth, expected.month);
    EXPECT_EQ(actual.wDayOfWeek, expected.weekday);
    // In the recurring form wDay holds the week number, not the day of the month.
    EXPECT_EQ(actual.wDay, expected.week);
    EXPECT_EQ(actual.wHour, expected.hour);
    EXPECT_EQ(actual.wMinute, expected.minute);
    EXPECT_EQ(actual.wSecond, expected.second);
    EXPECT_EQ(actual.wMilliseconds, 0);
}

struct InfoCase {
    const char* rule;
    // The instant asked about. It decides the returned id and also the year in which the rule is
    // worked out, so one rule can give different dates for two instants.
    std::int64_t at;
    DWORD id;
    // Minutes to add to local time to get UTC, so zones east of Greenwich are negative. The
    // daylight bias comes on top: CEST is -60 + -60 = -120, two hours ahead of UTC.
    LONG bias, daylightBias;
    // Each date is when that kind of time begins, so standard holds the rule's second date (the
    // end of daylight time) and daylight its first.
    Date standard, daylight;
    const char* standardName;
    const char* daylightName;
};

TEST(ZoneInformationTest, RulesBecomeTheDayInMonthForm) {
    // A POSIX offset has the same sign as Bias: "-12:45" gives -(12 * 60 + 45) = -765. The
    // daylight bias is the difference between the two offsets: "-10:30" and "-11" give -660 - -630
    // = -30, and a daylight name without an offset is one hour ahead, -60. A change without
    // "/time" happens at 02:00, which is why M3.5.0 is expected with hour 2.
    const InfoCase cases[] = {
        {"CET-1CEST,M3.5.0,M10.5.0/3",
         Utc(2025, 1, 15),
         TIME_ZONE_ID_STANDARD,
         -60,
         -60,
         {10, 0, 5, 3, 0, 0},
         {3, 0, 5, 2, 0, 0},
         "CET",
         "CEST"},
        {"CET-1CEST,M3.5.0,M10.5.0/3",
         Utc(2025, 7, 15),
         TIME_ZONE_ID_DAYLIGHT,
         -60,
         -60,
         {10, 0, 5, 3, 0, 0},
         {3, 0, 5, 2, 0, 0},
         "CET",
         "CEST"},
        {"EST5EDT,M3.2.0,M11.1.0",
         Utc(2025, 7, 15),
         TIME_ZONE_ID_DAYLIGHT,
         300,
         -60,
         {11, 0, 1, 2, 0, 0},
         {3, 0, 2, 2, 0, 0},
         "EST",
         "EDT"},
        {"AEST-10AEDT,M10.1.0,M4.1.0/3",
         Utc(2025, 1, 15),
         TIME_ZONE_ID_DAYLIGHT,
         -600,
         -60,
         {4, 0, 1, 3, 0, 0},
         {10, 0, 1, 2, 0, 0},
         "AEST",
         "AEDT"},
        {"AEST-10AEDT,M10.1.0,M4.1.0/3",
         Utc(2025, 7, 15),
         TIME_ZONE_ID_STANDARD,
         -600,
         -60,
         {4, 0, 1, 3, 0, 0},
         {10, 0, 1, 2, 0, 0},
         "AEST",
         "AEDT"},
        {"NST3:30NDT,M3.2.0,M11.1.0",
         Utc(2025, 1, 15),
         TIME_ZONE_ID_STANDARD,
         210,
         -60,
         {11, 0, 1, 2, 0, 0},
         {3, 0, 2, 2, 0, 0},
         "NST",
         "NDT"},
        {"<+1245>-12:45<+1345>,M9.5.0/2:45,M4.1.0/3:45",
         Utc(2025, 7, 15),
         TIME_ZONE_ID_STANDARD,
         -765,
         -60,
         {4, 0, 1, 3, 45, 0},
         {9, 0, 5, 2, 45, 0},
         "+1245",
         "+1345"},
        {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0",
         Utc(2025, 1, 15),
         TIME_ZONE_ID_DAYLIGHT,
         -630,
         -30,
         {4, 0, 1, 2, 0, 0},
         {10, 0, 1, 2, 0, 0},
         "+1030",
         "+11"},
        // Negative daylight saving: "daylight" time is the winter one, an hour behind.
        {"IST-1GMT0,M10.5.0,M3.5.0/1",
         Utc(2025, 1, 15),
         TIME_ZONE_ID_DAYLIGHT,
         -60,
         60,
         {3, 0, 5, 1, 0, 0},
         {10, 0, 5, 2, 0, 0},
         "IST",
         "GMT"},
        // Times outside the day: the date of the current year. 2025-03-29 is the last Saturday of March.
        {"<-02>2<-01>,M3.5.0/-1,M10.5.0/0",
         Utc(2025, 7, 15),
         TIME_ZONE_ID_DAYLIGHT,
         120,
         -60,
         {10, 0, 5, 0, 0, 0},
         {3, 6, 5, 23, 0, 0},
         "-02",
         "-01"},
        // 2026-03-28 is the fourth Saturday of March, not the last: the form follows the year.
        {"<-02>2<-01>,M3.5.0/-1,M10.5.0/0",
         Utc(2026, 1, 15),
         TIME_ZONE_ID_STANDARD,
         120,
         -60,
         {10, 0, 5, 0, 0, 0},
         {3, 6, 4, 23, 0, 0},
         "-02",
         "-01"},
        // Fourth Thursday 26:00 = the Friday after it at 02:00: 2025-03-28 (week 4), 2026-03-27 (week 4).
        {"IST-2IDT,M3.4.4/26,M10.5.0",
         Utc(2025, 4, 1),
         TIME_ZONE_ID_DAYLIGHT,
         -120,
         -60,
         {10, 0, 5, 2, 0, 0},
         {3, 5, 4, 2, 0, 0},
         "IST",
         "IDT"},
        // Saturday 24:00 is the Sunday after: 2025-04-06 and 2025-09-07, both in week 1.
        {"<-04>4<-03>,M9.1.6/24,M4.1.6/24",
         Utc(2025, 1, 15),
         TIME_ZONE_ID_DAYLIGHT,
         240,
         -60,
         {4, 0, 1, 0, 0, 0},
         {9, 0, 1, 0, 0, 0},
         "-04",
         "-03"},
        // Julian forms, in the year asked about: day 60 is March 1 (Saturday in 2025), zero-based 300 is Oct 28.
        {"ABC3DEF,J60/1:30,300",
         Utc(2025, 5, 1),
         TIME_ZONE_ID_DAYLIGHT,
         180,
         -60,
         {10, 2, 4, 2, 0, 0},
         {3, 6, 1, 1, 30, 0},
         "ABC",
         "DEF"},
    };
    for (const InfoCase& c : cases) {
        // The instant is part of the trace because several rules appear twice, once for each half
        // of the year or for two years.
        SCOPED_TRACE(testing::Message() << c.rule << " at " << c.at);
        const auto zone = ParsePosixTimeZone(c.rule);
        // Has to stop the test on failure, since the zone is dereferenced below.
        ASSERT_TRUE(zone.has_value());
        // Left uninitialised, so the fields checked below must be written by the call itself.
        TIME_ZONE_INFORMATION info;
        EXPECT_EQ(ZoneInformationAt(*zone, c.at, info), c.id);
        EXPECT_EQ(info.Bias, c.bias);
        EXPECT_EQ(info.StandardBias, 0);
        EXPECT_EQ(info.DaylightBias, c.daylightBias);
        {
            SCOPED_TRACE("standard date");
            ExpectDate(info.StandardDate, c.standard);
        }
        {
            SCOPED_TRACE("daylight date");
            ExpectDate(info.DaylightDate, c.daylight);
        }
        EXPECT_EQ(Narrow(info.StandardName), c.standardName);
        EXPECT_EQ(Narrow(info.DaylightName), c.daylightName);
    }
}

TEST(ZoneInformationTest, ZonesWithoutDaylightSavingAnswerUnknown) {
    // Offsets with minutes are included: "-5:30" is -(5 * 60 + 30) = -330.
    for (const auto& [rule, bias] :
         {std::pair{"JST-9", -540}, std::pair{"IST-5:30", -330}, std::pair{"<-03>3", 180}, std::pair{"UTC0", 0}}) {
        SCOPED_TRACE(rule);
        TIME_ZONE_INFORMATION info;
        EXPECT_EQ(ZoneInformationAt(*ParsePosixTimeZone(rule), Utc(2025, 7, 1), info), TIME_ZONE_ID_UNKNOWN);
        EXPECT_EQ(info.Bias, bias);
        EXPECT_EQ(info.StandardBias, 0);
        EXPECT_EQ(info.DaylightBias, 0);
        // A month of 0 is how the structure says that there is no change date.
        EXPECT_EQ(info.StandardDate.wMonth, 0);
        EXPECT_EQ(info.DaylightDate.wMonth, 0);
    }
}

// Daylight time all year, written as a change on January 1 and one at 25:00 on December 31: the second falls in
// the next year, so the zone is told fixed at the offset in force.
TEST(ZoneInformationTest, ChangesOutsideTheYearGiveTheOffsetInForce) {
    // Day 0 at 00:00 EST is January 1, 05:00 UTC. J365 is December 31 in leap years too, and its
    // 25:00 in EDT is January 1, 01:00, which is again 05:00 UTC. One daylight period therefore
    // ends just as the next begins.
    const auto zone = ParsePosixTimeZone("EST5EDT,0/0,J365/25");
    ASSERT_TRUE(zone.has_value());
    // One hour after the changeover, the middle of the year, and the last evening of a leap year:
    // daylight time is in force at all three.
    for (const std::int64_t at : {Utc(2025, 1, 1, 6), Utc(2025, 7, 1), Utc(2024, 12, 31, 22)}) {
        TIME_ZONE_INFORMATION info;
        EXPECT_EQ(ZoneInformationAt(*zone, at, info), TIME_ZONE_ID_UNKNOWN);
        // The hour of daylight time is folded into Bias, 300 - 60 = 240, which is why DaylightBias
        // is 0 and the daylight name stands in StandardName.
        EXPECT_EQ(info.Bias, 240);
        EXPECT_EQ(info.DaylightBias, 0);
        EXPECT_EQ(info.StandardDate.wMonth, 0);
        EXPECT_EQ(Narrow(info.StandardName), "EDT");
    }
}

class GetTimeZoneInformationTest : public ::testing::Test {
protected:
    // The zone as this layer tells it today, for a TZ value.
    static DWORD Ask(const char* tz, TIME_ZONE_INFORMATION& info) {
        // The guard lives until the function returns, so the question is asked while it is in
        // place. A null tz is how the tests ask for TZ unset.
        oru_test::ScopedZone zone(tz);
        return GetTimeZoneInformation(&info);
    }
};

TEST_F(GetTimeZoneInformationTest, FindsTheZoneLikeTheCLibrary) {
    TIME_ZONE_INFORMATION info;
    struct Case {
        const char* tz;
        LONG bias;
        bool daylightRules;
        const char* name;
    };
    // Zone names, absolute paths and POSIX rules, some with the leading colon, and then values
    // that name no zone, which are expected to come out as UTC with no daylight time.
    const Case cases[] = {
        {"Europe/Berlin", -60, true, "CET"},
        {":Asia/Tokyo", -540, false, "JST"},
        {"/usr/share/zoneinfo/America/New_York", 300, true, "EST"},
        {":/usr/share/zoneinfo/Asia/Kolkata", -330, false, "IST"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", -60, true, "CET"},
        {"<+0545>-5:45", -345, false, "+0545"},
        {"", 0, false, "UTC"},
        {":", 0, false, "UTC"},
        {"No/Such_Zone", 0, false, "UTC"},
        {"not a zone at all", 0, false, "UTC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tz);
        const DWORD id = Ask(c.tz, info);
        // Bias is the standard offset in either season, so it can be compared exactly although the
        // test runs on any date.
        EXPECT_EQ(info.Bias, c.bias);
        EXPECT_EQ(Narrow(info.StandardName), c.name);
        if (c.daylightRules) {
            // Which of the two ids comes back depends on the day the test runs; that there is a
            // daylight date does not.
            EXPECT_TRUE(id == TIME_ZONE_ID_STANDARD || id == TIME_ZONE_ID_DAYLIGHT) << id;
            EXPECT_NE(info.DaylightDate.wMonth, 0);
        } else {
            EXPECT_EQ(id, TIME_ZONE_ID_UNKNOWN);
        }
    }
}

TEST_F(GetTimeZoneInformationTest, TellsWhetherDaylightTimeIsInForceNow) {
    // A rule whose daylight window is the whole year but its last second, and one whose window is empty.
    TIME_ZONE_INFORMATION info;
    // Both offsets are 0, so local time is UTC in either state and the window's edges need no
    // conversion.
    EXPECT_EQ(Ask("AAA0BBB0,0/0,J365/23:59:59", info), TIME_ZONE_ID_DAYLIGHT);
    // Start and end are the same moment, so no instant is daylight time. The answer is still
    // STANDARD rather than UNKNOWN, because the rule has change dates within the year.
    EXPECT_EQ(Ask("AAA0BBB0,J365/23:59:59,J365/23:59:59", info), TIME_ZONE_ID_STANDARD);
}

TEST_F(GetTimeZoneInformationTest, UnsetTzReadsEtcLocaltime) {
    TIME_ZONE_INFORMATION fromFile;
    TIME_ZONE_INFORMATION fromDefault;
    // The machine's own zone is not known here, so the two answers are compared with each other
    // instead of with fixed values.
    Ask(":/etc/localtime", fromFile);
    Ask(nullptr, fromDefault);
    EXPECT_EQ(fromDefault.Bias, fromFile.Bias);
    EXPECT_EQ(Narrow(fromDefault.StandardName), Narrow(fromFile.StandardName));
}

TEST_F(GetTimeZoneInformationTest, ZoneFilesUnderTzdir) {
    // Must be set before Ask and stay set during it: "Tokyo" is a zone name only relative to this
    // directory.
    oru_test::ScopedEnvironmentVariable tzdir("TZDIR", "/usr/share/zoneinfo/Asia");
    TIME_ZONE_INFORMATION info;
    EXPECT_EQ(Ask("Tokyo", info), TIME_ZONE_ID_UNKNOWN);
    // The id alone would not prove that the file was found, since an unknown zone answers
    // TIME_ZONE_ID_UNKNOWN too, but with a bias of 0.
    EXPECT_EQ(info.Bias, -540);
}

TEST_F(GetTimeZoneInformationTest, NullPointerIsRefused) {
    // Cleared first, so that the error checked below cannot be one left from an earlier call.
    SetLastError(0);
    EXPECT_EQ(GetTimeZoneInformation(nullptr), TIME_ZONE_ID_INVALID);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

} // namespace
