// The POSIX TZ rule reader and the change instants it gives.
#include <oru_platform/civil_time.h>
#include <oru_platform/posix_time_zone.h>

#include <gtest/gtest.h>

namespace {

using oru_platform::PosixChangeRule;
using oru_platform::PosixTimeZone;
using Form = PosixChangeRule::Form;

// Builds the expected rule for "Mmonth.week.weekday". The 0 after the form is the day field, which
// this form does not use. Weekday 0 is Sunday and week 5 means the last one, so M(10, 5, 0, 3 *
// 3600) is the last Sunday of October at 03:00. The default of 7200 is the 02:00 that holds when a
// rule has no "/time".
PosixChangeRule M(int month, int week, int weekday, std::int32_t time = 7200) {
    return {Form::kMonthWeekDay, 0, month, week, weekday, time};
}
// Days count from 1 to 365 and February 29 has no number, so J60 is March 1 in every year.
PosixChangeRule J(int day, std::int32_t time = 7200) {
    return {Form::kJulianNoLeapDay, day, 0, 0, 0, time};
}
// Days count from 0 and February 29 is counted, so 59 is February 29 in a leap year and March 1 in
// others.
PosixChangeRule N(int day, std::int32_t time = 7200) {
    return {Form::kJulianZeroBased, day, 0, 0, 0, time};
}

// Compares the fields a form does not use as well. The builders above leave those at zero, so the
// reader has to do the same for a rule to match.
bool operator==(const PosixChangeRule& a, const PosixChangeRule& b) {
    return a.form == b.form && a.day == b.day && a.month == b.month && a.week == b.week && a.weekday == b.weekday &&
           a.time == b.time;
}

struct ParseCase {
    const char* text;
    PosixTimeZone zone;
};

// Offsets have the sign of the TZ text: seconds to add to local time to get UTC, positive west of
// Greenwich. "JST-9" therefore gives -32400.
PosixTimeZone Fixed(const char* name, std::int32_t offset) {
    return {name, offset, false, "", 0, {}, {}};
}
// The daylight offset is given in full, not as a difference, because a text may name one that is
// not an hour ahead, as "AAA+3BBB+1" does.
PosixTimeZone Dst(const char* std, std::int32_t offset, const char* dst, std::int32_t dstOffset, PosixChangeRule start,
                  PosixChangeRule end) {
    return {std, offset, true, dst, dstOffset, start, end};
}

TEST(PosixTimeZoneTest, ReadsWhatTheZoneDatabaseWrites) {
    // Where the daylight offset is left out it is one hour less than the standard one: EST5EDT
    // gives 18000 - 3600 = 14400. A sign before a change time covers its minutes and seconds too,
    // so "/-2:15:10" is -(7200 + 900 + 10) = -8110. Offsets reach 24 hours, change times 167 hours
    // either way.
    const ParseCase cases[] = {
        {"UTC0", Fixed("UTC", 0)},
        {"JST-9", Fixed("JST", -9 * 3600)},
        {"IST-5:30", Fixed("IST", -(5 * 3600 + 1800))},
        {"<+0545>-5:45", Fixed("+0545", -(5 * 3600 + 45 * 60))},
        {"<-03>3", Fixed("-03", 3 * 3600)},
        {"LMT+0:17:30", Fixed("LMT", 17 * 60 + 30)},
        {"XXX-24", Fixed("XXX", -24 * 3600)},
        {"CET-1CEST,M3.5.0,M10.5.0/3", Dst("CET", -3600, "CEST", -7200, M(3, 5, 0), M(10, 5, 0, 3 * 3600))},
        {"EST5EDT,M3.2.0,M11.1.0", Dst("EST", 5 * 3600, "EDT", 4 * 3600, M(3, 2, 0), M(11, 1, 0))},
        {"AEST-10AEDT,M10.1.0,M4.1.0/3", Dst("AEST", -36000, "AEDT", -39600, M(10, 1, 0), M(4, 1, 0, 10800))},
        {"NST3:30NDT,M3.2.0,M11.1.0", Dst("NST", 12600, "NDT", 9000, M(3, 2, 0), M(11, 1, 0))},
        {"<+1245>-12:45<+1345>,M9.5.0/2:45,M4.1.0/3:45",
         Dst("+1245", -45900, "+1345", -49500, M(9, 5, 0, 9900), M(4, 1, 0, 13500))},
        {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", Dst("+1030", -37800, "+11", -39600, M(10, 1, 0), M(4, 1, 0))},
        {"IST-1GMT0,M10.5.0,M3.5.0/1", Dst("IST", -3600, "GMT", 0, M(10, 5, 0), M(3, 5, 0, 3600))},
        {"<-02>2<-01>,M3.5.0/-1,M10.5.0/0", Dst("-02", 7200, "-01", 3600, M(3, 5, 0, -3600), M(10, 5, 0, 0))},
        {"IST-2IDT,M3.4.4/26,M10.5.0", Dst("IST", -7200, "IDT", -10800, M(3, 4, 4, 93600), M(10, 5, 0))},
        {"EET-2EEST,M3.4.4/50,M10.4.4/50", Dst("EET", -7200, "EEST", -10800, M(3, 4, 4, 180000), M(10, 4, 4, 180000))},
        {"<-04>4<-03>,M9.1.6/24,M4.1.6/24", Dst("-04", 14400, "-03", 10800, M(9, 1, 6, 86400), M(4, 1, 6, 86400))},
        {"EST5EDT,0/0,J365/25", Dst("EST", 18000, "EDT", 14400, N(0, 0), J(365, 90000))},
        {"ABC3DEF,J60/1:30,300/-2:15:10", Dst("ABC", 10800, "DEF", 7200, J(60, 5400), N(300, -8110))},
        {"ABC3DEF2:00:01,M1.1.1/167,M12.5.6/-167",
         Dst("ABC", 10800, "DEF", 7201, M(1, 1, 1, 167 * 3600), M(12, 5, 6, -167 * 3600))},
        // No rules: the customary defaults.
        {"EST5EDT", Dst("EST", 18000, "EDT", 14400, M(3, 2, 0), M(11, 1, 0))},
        {"AAA+3BBB+1", Dst("AAA", 10800, "BBB", 3600, M(3, 2, 0), M(11, 1, 0))},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<PosixTimeZone> zone = oru_platform::ParsePosixTimeZone(c.text);
        // Ends the test here on failure, since the lines below dereference the optional.
        ASSERT_TRUE(zone.has_value());
        EXPECT_EQ(zone->standardName, c.zone.standardName);
        EXPECT_EQ(zone->standardOffset, c.zone.standardOffset);
        EXPECT_EQ(zone->hasDaylight, c.zone.hasDaylight);
        // For a fixed zone the daylight names, offset and rules are not compared, so the reader is
        // free in what it leaves there.
        if (!c.zone.hasDaylight) continue;
        EXPECT_EQ(zone->daylightName, c.zone.daylightName);
        EXPECT_EQ(zone->daylightOffset, c.zone.daylightOffset);
        // The operator== above lies outside the namespace of PosixChangeRule, where the templates
        // behind EXPECT_EQ would not find it, so the comparison is written out here.
        EXPECT_TRUE(zone->start == c.zone.start);
        EXPECT_TRUE(zone->end == c.zone.end);
    }
}

TEST(PosixTimeZoneTest, RefusesTextsThatAreNotWholeRules) {
    // Most rows break one rule each: names need three letters, minutes and seconds stay below 60,
    // months run 1 to 12, weeks 1 to 5, weekdays 0 to 6, Jn days 1 to 365 and plain days 0 to 365.
    // A start without an end is refused, as is anything left over after the last rule, even a
    // blank. The last row must not wrap round to an acceptable offset.
    const char* const bad[] = {
        "",
        "UT0",
        "<>0",
        "<+03",
        "JST",
        "JST-",
        "JST-25",
        "JST-9:60",
        "JST-9:00:60",
        "JST-9x",
        "CET-1CEST,",
        "CET-1CEST,M3.5.0",
        "CET-1CEST,M3.5.0,",
        "CET-1CEST,M0.5.0,M10.5.0",
        "CET-1CEST,M13.5.0,M10.5.0",
        "CET-1CEST,M3.0.0,M10.5.0",
        "CET-1CEST,M3.6.0,M10.5.0",
        "CET-1CEST,M3.5.7,M10.5.0",
        "CET-1CEST,M3.5,M10.5.0",
        "CET-1CEST,J0,J365",
        "CET-1CEST,J366,J1",
        "CET-1CEST,366,1",
        "CET-1CEST,M3.5.0/168,M10.5.0",
        "CET-1CEST,M3.5.0/,M10.5.0",
        "CET-1CEST,M3.5.0,M10.5.0,",
        "CET-1CEST,M3.5.0,M10.5.0 ",
        "CET-1CE,M3.5.0,M10.5.0",
        "CET-1CEST-25",
        "CET-99999999999999999999",
    };
    for (const char* text : bad) {
        // The quotes make the empty text and the trailing blank visible in a failure message.
        EXPECT_FALSE(oru_platform::ParsePosixTimeZone(text).has_value()) << '"' << text << '"';
    }
}

std::int64_t Utc(int year, int month, int day, int hour, int minute = 0) {
    return oru_platform::DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
           hour * 3600 + minute * 60;
}

TEST(PosixTimeZoneTest, ChangeInstantsFollowEachForm) {
    const auto berlin = *oru_platform::ParsePosixTimeZone("CET-1CEST,M3.5.0,M10.5.0/3");
    // Each change is told in the local time in force just before it. The start is 02:00 standard
    // time, 2:00 - 1:00 = 01:00 UTC; the end is 03:00 daylight time, 3:00 - 2:00 = 01:00 UTC.
    EXPECT_EQ(DaylightStartUtc(berlin, 2025), Utc(2025, 3, 30, 1));
    EXPECT_EQ(DaylightEndUtc(berlin, 2025), Utc(2025, 10, 26, 1));
    // Week 5 is the last: the fifth Sunday of March 2026, the fourth of October 2026.
    EXPECT_EQ(DaylightStartUtc(berlin, 2026), Utc(2026, 3, 29, 1));
    EXPECT_EQ(DaylightEndUtc(berlin, 2026), Utc(2026, 10, 25, 1));

    // A time past 24:00 runs into the next day: 93600 seconds after the start of the 27th is 02:00
    // on the 28th, and the offset of -7200 makes that 00:00 UTC.
    const auto jerusalem = *oru_platform::ParsePosixTimeZone("IST-2IDT,M3.4.4/26,M10.5.0");
    EXPECT_EQ(DaylightStartUtc(jerusalem, 2025), Utc(2025, 3, 28, 0)) << "Thursday 27th at 26:00 local";
    const auto nuuk = *oru_platform::ParsePosixTimeZone("<-02>2<-01>,M3.5.0/-1,M10.5.0/0");
    EXPECT_EQ(DaylightStartUtc(nuuk, 2025), Utc(2025, 3, 30, 1)) << "Saturday 29th 23:00 local, before Sunday 30th";
    EXPECT_EQ(DaylightEndUtc(nuuk, 2025), Utc(2025, 10, 26, 1)) << "Sunday 26th at 00:00 local daylight time";

    // BBB has no offset of its own and so gets -3600. The end is read in daylight time, which puts
    // it an hour before midnight UTC.
    const auto julian = *oru_platform::ParsePosixTimeZone("AAA0BBB,J59/0,J60/0");
    EXPECT_EQ(DaylightStartUtc(julian, 2024), Utc(2024, 2, 28, 0));
    EXPECT_EQ(DaylightEndUtc(julian, 2024), Utc(2024, 3, 1, 0) - 3600) << "Jn never counts February 29";
    const auto zeroBased = *oru_platform::ParsePosixTimeZone("AAA0BBB,59/0,60/0");
    EXPECT_EQ(DaylightStartUtc(zeroBased, 2024), Utc(2024, 2, 29, 0));
    EXPECT_EQ(DaylightStartUtc(zeroBased, 2023), Utc(2023, 3, 1, 0));
}

TEST(PosixTimeZoneTest, DaylightWindowInBothHemispheres) {
    const auto berlin = *oru_platform::ParsePosixTimeZone("CET-1CEST,M3.5.0,M10.5.0/3");
    // The window includes its first second and excludes its last boundary, so both changes are
    // probed one second before and exactly on the instant.
    EXPECT_FALSE(IsDaylightAt(berlin, Utc(2025, 3, 30, 1) - 1));
    EXPECT_TRUE(IsDaylightAt(berlin, Utc(2025, 3, 30, 1)));
    EXPECT_TRUE(IsDaylightAt(berlin, Utc(2025, 10, 26, 1) - 1));
    EXPECT_FALSE(IsDaylightAt(berlin, Utc(2025, 10, 26, 1)));

    // In the south the start falls later in the year than the end, so daylight time is everything
    // outside the stretch from April to October.
    const auto sydney = *oru_platform::ParsePosixTimeZone("AEST-10AEDT,M10.1.0,M4.1.0/3");
    EXPECT_TRUE(IsDaylightAt(sydney, Utc(2025, 1, 1, 0)));
    EXPECT_TRUE(IsDaylightAt(sydney, Utc(2025, 4, 5, 16) - 1)); // 2025-04-06 03:00 AEDT
    EXPECT_FALSE(IsDaylightAt(sydney, Utc(2025, 4, 5, 16)));
    EXPECT_FALSE(IsDaylightAt(sydney, Utc(2025, 10, 4, 16) - 1)); // 2025-10-05 02:00 AEST
    EXPECT_TRUE(IsDaylightAt(sydney, Utc(2025, 10, 4, 16)));
    // In Sydney it is already 10:00 on January 1, 2026. The answer must hold although the UTC year
    // and the local year differ.
    EXPECT_TRUE(IsDaylightAt(sydney, Utc(2025, 12, 31, 23)));

    EXPECT_FALSE(IsDaylightAt(*oru_platform::ParsePosixTimeZone("JST-9"), Utc(2025, 7, 1, 0)));
}

} // namespace
