// The date and time functions that do not depend on the zone: calendar rules, conversions, change rules, and the
// failures with their messages, lines and codes. Runs on both targets.
#include "datetime_test_support.h"

#include <oru/result_code.h>
#include <runtime/datetime.h>
#include <runtime/exception.h>
#include <runtime/result_text.h>

#include <gtest/gtest.h>

#include <cctype>
#include <typeinfo>

namespace {

namespace dt = oru::datetime;
using oru_test::Narrow;
using oru_test::Rule;

// The path the exceptions report as their origin; the tests pin it together with the line.
constexpr const char* kFile = "include/oru/system/datetime/windows/datetime";

TEST(DatetimeTest, LeapYearsAreGregorian) {
    // Divisible by 4 is a leap year, except centuries not divisible by 400: 1900 and 2100 are
    // common, 2000 and 2400 are leap. Zero and negative years follow the same rule, so -100 is
    // common and -400 leap. 1601 and 30827 are the first and last years a SYSTEMTIME conversion
    // accepts.
    const std::pair<std::int32_t, bool> cases[] = {{1900, false}, {2000, true},  {2023, false}, {2024, true},
                                                   {2100, false}, {2400, true},  {1601, false}, {0, true},
                                                   {-4, true},    {-100, false}, {-400, true},  {30827, false}};
    for (const auto& [year, leap] : cases)
        EXPECT_EQ(dt::IsLeapYear(year), leap) << year;
}

TEST(DatetimeTest, DaysInMonthIncludingMonthsOutOfRange) {
    const std::int32_t common[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (std::int32_t month = 1; month <= 12; ++month) {
        EXPECT_EQ(dt::DaysInMonth(2023, month), common[month - 1]) << month;
        EXPECT_EQ(dt::DaysInMonth(2024, month), month == 2 ? 29 : common[month - 1]) << month;
    }
    EXPECT_EQ(dt::DaysInMonth(1900, 2), 28);
    EXPECT_EQ(dt::DaysInMonth(2000, 2), 29);
    // A month outside 1 to 12 has zero days and raises nothing, so callers must handle the zero
    // themselves.
    for (const std::int32_t month : {0, 13, -1, 255})
        EXPECT_EQ(dt::DaysInMonth(2024, month), 0) << month;
}

struct TransitionCase {
    // In a rule, wDay is not a date but the occurrence of the weekday in the month, with 5
    // standing for the last. The fields after the year hold the calendar date expected from it.
    SYSTEMTIME rule;
    std::int32_t year;
    int month, day, hour;
};

TEST(DatetimeTest, TransitionTimesFollowTheDayInMonthRule) {
    // March 2025 starts on a Saturday, so its Sundays are 2, 9, 16, 23 and 30: occurrence 2 gives
    // the 9th and 5 the 30th. October 2026 has only four Sundays, the last on the 25th, so
    // counting five would run into November and the result has to step back.
    const TransitionCase cases[] = {
        {Rule(3, 0, 5, 2), 2025, 3, 30, 2},         // last Sunday of March
        {Rule(10, 0, 5, 3), 2025, 10, 26, 3},       // last Sunday of October
        {Rule(10, 0, 5, 3), 2026, 10, 25, 3},       // five means the last, here the fourth
        {Rule(3, 0, 5, 2), 2026, 3, 29, 2},         // ... and here the fifth
        {Rule(3, 0, 2, 2), 2025, 3, 9, 2},          // second Sunday of March
        {Rule(11, 0, 1, 2), 2025, 11, 2, 2},        // first Sunday of November
        {Rule(3, 5, 4, 2), 2026, 3, 27, 2},         // fourth Friday
        {Rule(6, 0, 1, 0), 2025, 6, 1, 0},          // the 1st itself is the first Sunday
        {Rule(2, 4, 5, 12), 2024, 2, 29, 12},       // last Thursday of a leap February
        {Rule(2, 4, 9, 12), 2024, 2, 29, 12},       // occurrences past five count as the last
        {Rule(3, 0, 5, 1, 59, 59), 2025, 3, 30, 1}, // only the hour counts
    };
    for (const TransitionCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "month " << c.rule.wMonth << " weekday " << c.rule.wDayOfWeek << " week "
                                        << c.rule.wDay << " in " << c.year);
        // Converting back recomputes the weekday from the date, so the weekday check below is
        // independent of the value in the rule.
        const SYSTEMTIME at = dt::ToSystemTime(dt::GetTransitionTime(c.rule, c.year));
        EXPECT_EQ(at.wYear, c.year);
        EXPECT_EQ(at.wMonth, c.month);
        EXPECT_EQ(at.wDay, c.day);
        EXPECT_EQ(at.wDayOfWeek, c.rule.wDayOfWeek);
        EXPECT_EQ(at.wHour, c.hour);
        // Minutes and smaller parts are zero even for the row whose rule says 59:59.
        EXPECT_EQ(at.wMinute, 0);
        EXPECT_EQ(at.wSecond, 0);
        EXPECT_EQ(at.wMilliseconds, 0);
    }
}

// The failure of one call: class, message, file, line and code.
template <class Call> void ExpectTimeSystemError(Call call, const char* message, std::int32_t line) {
    // Only TimeSystemError is caught. A plain SystemException would leave this function and fail
    // the test, so the exact class is checked as well.
    try {
        call();
        ADD_FAILURE() << "no exception";
    } catch (const dt::TimeSystemError& error) {
        EXPECT_STREQ(error.what(), "TimeSystemError");
        EXPECT_EQ(Narrow(error.Description()), message);
        EXPECT_STREQ(error.File(), kFile);
        // The line tells the two conversions apart: 26 for system time to file time, 32 for the
        // other direction.
        EXPECT_EQ(error.Line(), line);
        // Both comparisons are needed to show that the mapped Win32 error and the named constant
        // are the same code.
        EXPECT_EQ(error.Code(), oru::ResultFromWin32Error(ERROR_INVALID_PARAMETER));
        EXPECT_EQ(error.Code(), oru::rc::kInvalidArgument);
    }
}

TEST(DatetimeTest, ConversionFailuresRaiseTimeSystemError) {
    SYSTEMTIME invalid{};
    invalid.wYear = 2024;
    invalid.wMonth = 2;
    // February 2024 has 29 days, so the day alone makes this date invalid; the fields left at zero
    // are valid.
    invalid.wDay = 30;
    ExpectTimeSystemError([&] { dt::ToFileTime(invalid); }, "Cannot convert system time to file time", 26);

    // The smallest and the largest value with the top bit set, which the system's conversion does
    // not accept.
    for (const std::uint64_t units : {0x8000000000000000ull, 0xFFFFFFFFFFFFFFFFull}) {
        const FILETIME time = oru_test::ToFileTime(units);
        ExpectTimeSystemError([&] { dt::ToSystemTime(time); }, "Cannot convert a file time to system time format", 32);
        // The local hour and the timestamp report the same message and line as the plain
        // conversion, so callers see one failure whichever function they used.
        ExpectTimeSystemError([&] { dt::GetLocalHour(time); }, "Cannot convert a file time to system time format", 32);
        ExpectTimeSystemError([&] { dt::FormatTimestampAt(time); }, "Cannot convert a file time to system time format",
                              32);
    }
}

TEST(DatetimeTest, RulesThatCannotBeADateRaise) {
    // Occurrence 0 names a day before the 1st, whatever the weekday.
    for (int weekday = 0; weekday < 7; ++weekday) {
        // The first occurrence falls on day 1 to 7, and occurrence 0 is a week earlier, on day -6
        // to 0. For a Sunday in March 2025 that is 2 - 7 = -5. No month has such a day, so the
        // conversion fails.
        ExpectTimeSystemError([&] { dt::GetTransitionTime(Rule(3, weekday, 0, 2), 2025); },
                              "Cannot convert system time to file time", 26);
    }
    // The remaining rules each break one limit: months 0 and 13, hour 24, and the year 1600, one
    // before the first that a file time can express.
    ExpectTimeSystemError([&] { dt::GetTransitionTime(Rule(0, 0, 5, 2), 2025); },
                          "Cannot convert system time to file time", 26);
    ExpectTimeSystemError([&] { dt::GetTransitionTime(Rule(13, 0, 1, 2), 2025); },
                          "Cannot convert system time to file time", 26);
    ExpectTimeSystemError([&] { dt::GetTransitionTime(Rule(3, 0, 1, 24), 2025); },
                          "Cannot convert system time to file time", 26);
    ExpectTimeSystemError([&] { dt::GetTransitionTime(Rule(3, 0, 1, 2), 1600); },
                          "Cannot convert system time to file time", 26);
}

TEST(DatetimeTest, CopiesMadeThroughTheBaseAreSystemExceptions) {
    const dt::TimeSystemError error(oru::DescriptionFromMultibyte("m"), kFile, 26, oru::rc::kInvalidArgument);
    // GetDescription() adds the code and its text to the message, while the Description() checked
    // above is the message alone.
    EXPECT_EQ(Narrow(error.GetDescription()), "m: 0x80000046 (Invalid argument)");
    EXPECT_EQ(
        Narrow(oru::DisplayText(error)),
        "TimeSystemError - m: 0x80000046 (Invalid argument). At include/oru/system/datetime/windows/datetime(26) ");
    // The clone belongs to the caller, so it is put under a unique_ptr at once.
    std::unique_ptr<oru::Exception> clone(error.Clone());
    // Applied to a reference to a polymorphic class, typeid gives the type of the object itself,
    // not the declared one.
    const oru::Exception& cloned = *clone;
    // The copy is a SystemException: the derived class is lost, while data such as the line is
    // kept. A handler for TimeSystemError therefore will not match a cloned or rethrown error.
    EXPECT_EQ(typeid(cloned), typeid(oru::SystemException));
    EXPECT_EQ(clone->Line(), 26);
    try {
        // Throws a copy too, so what() gives the base name and no longer "TimeSystemError".
        error.Rethrow();
    } catch (const oru::Exception& rethrown) {
        EXPECT_EQ(typeid(rethrown), typeid(oru::SystemException));
        EXPECT_STREQ(rethrown.what(), "SystemException");
    }
}

TEST(DatetimeTest, TimestampIsEightCharactersOfTheClock) {
    const std::string text = Narrow(dt::FormatTimestamp());
    // Fatal, because the checks below index fixed positions of the text.
    ASSERT_EQ(text.size(), 8u) << text;
    for (const std::size_t i : {0u, 1u, 3u, 4u, 6u, 7u})
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(text[i])));
    EXPECT_EQ(text[2], ':');
    EXPECT_EQ(text[5], ':');
    // Comparing as text is enough here: with two digits on both sides, alphabetical and numeric
    // order agree.
    EXPECT_LE(text.substr(0, 2), "23");
    EXPECT_LE(text.substr(3, 2), "59");
    EXPECT_LE(text.substr(6, 2), "59");
}

} // namespace
