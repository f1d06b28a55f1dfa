// The clock and the file-time/system-time conversions of the Windows layer, against the C library's timegm and
// gmtime_r and against Windows' validity rules.
#include <oru_platform/win32.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>

namespace {

constexpr std::int64_t kUnixEpochUnits = 116444736000000000; // 1970-01-01 in 100 ns units since 1601

// The low half comes first in FILETIME; the cast to DWORD keeps the lower 32 bits.
FILETIME FromUnits(std::uint64_t units) {
    return {static_cast<DWORD>(units), static_cast<DWORD>(units >> 32)};
}
// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
std::uint64_t Units(const FILETIME& time) {
    return (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

// Nothing is checked here, so that impossible dates can be built too. Values are cut to 16 bits
// and wDayOfWeek stays 0.
SYSTEMTIME Make(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0) {
    SYSTEMTIME t{};
    t.wYear = static_cast<WORD>(year);
    t.wMonth = static_cast<WORD>(month);
    t.wDay = static_cast<WORD>(day);
    t.wHour = static_cast<WORD>(hour);
    t.wMinute = static_cast<WORD>(minute);
    t.wSecond = static_cast<WORD>(second);
    t.wMilliseconds = static_cast<WORD>(ms);
    return t;
}

TEST(SystemTimeTest, ClockIsTheCLibrarysRealTime) {
    // timespec_get reads the precise real-time clock; std::time may read a coarser one that lags behind it.
    FILETIME now{};
    std::timespec start{};
    std::timespec_get(&start, TIME_UTC);
    const std::time_t before = start.tv_sec;
    GetSystemTimeAsFileTime(&now);
    std::timespec end{};
    std::timespec_get(&end, TIME_UTC);
    const std::time_t after = end.tv_sec;
    // Dropping the fraction matches tv_sec, which holds whole seconds too, so a call within the
    // same second meets both bounds.
    const auto seconds = static_cast<std::int64_t>((Units(now) - kUnixEpochUnits) / 10000000);
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after);
}

// Instants from 1601 to 30828, each checked both ways against gmtime_r and timegm.
TEST(SystemTimeTest, ConversionsAgreeWithGmtimeAndTimegm) {
    const std::int64_t seconds[] = {
        -11644473600,                          // 1601-01-01 00:00:00, the first file time
        -11644473599, -2208988800,             // 1900-01-01
        -2203891200,                           // 1900-03-01, after the 28-day February of 1900
        -1,           0,           951782400,  // 2000-02-29
        951868799,                             // 2000-02-29 23:59:59
        978307199,                             // 2000-12-31 23:59:59
        1709208000,                            // 2024-02-29 12:00
        2147483647,   2147483648,  4102444800, // 2100-01-01
        32503680000,                           // 3000-01-01
        253402300799,                          // 9999-12-31 23:59:59
        910692730085,                          // 30828-09-14 02:48:05, the last whole second of a file time
    };
    for (const std::int64_t s : seconds) {
        SCOPED_TRACE(s);
        // Adds 123.4567 ms, to show what happens to the part below a millisecond. The first row
        // gives 0 + 1234567 units, and the last still stays below bit 63.
        const std::uint64_t units = static_cast<std::uint64_t>(s * 10000000 + kUnixEpochUnits) + 1234567;
        SYSTEMTIME st{};
        const FILETIME ft = FromUnits(units);
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));

        const std::time_t t = static_cast<std::time_t>(s);
        std::tm tm{};
        ASSERT_NE(gmtime_r(&t, &tm), nullptr);
        // The C library counts years from 1900 and months from 0, SYSTEMTIME counts both as
        // written.
        EXPECT_EQ(st.wYear, tm.tm_year + 1900);
        EXPECT_EQ(st.wMonth, tm.tm_mon + 1);
        EXPECT_EQ(st.wDay, tm.tm_mday);
        EXPECT_EQ(st.wDayOfWeek, tm.tm_wday);
        EXPECT_EQ(st.wHour, tm.tm_hour);
        EXPECT_EQ(st.wMinute, tm.tm_min);
        EXPECT_EQ(st.wSecond, tm.tm_sec);
        EXPECT_EQ(st.wMilliseconds, 123);
        // Checks the C library against itself, so that the fields compared above are known to
        // stand for this very second.
        EXPECT_EQ(timegm(&tm), t);

        if (st.wYear > 30827) continue; // beyond what SystemTimeToFileTime takes
        FILETIME back{};
        ASSERT_TRUE(SystemTimeToFileTime(&st, &back));
        // 1234567 units are 123 ms, or 1230000 units, and a rest of 4567 that SYSTEMTIME cannot
        // hold.
        EXPECT_EQ(Units(back), units - 4567) << "below a millisecond is dropped";
    }
}

TEST(SystemTimeTest, EveryDayOfFourCenturiesRoundTrips) {
    std::time_t t = 946684800; // 2000-01-01
    // 400 * 365 + 97 leap days = 146097, after which the Gregorian calendar repeats, so every kind
    // of month and century year is met.
    for (int day = 0; day < 146097; ++day, t += 86400) {
        std::tm tm{};
        gmtime_r(&t, &tm);
        const SYSTEMTIME st = Make(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, 13, 14, 15, 16);
        FILETIME ft{};
        // ASSERT stops at the first bad day instead of reporting thousands.
        ASSERT_TRUE(SystemTimeToFileTime(&st, &ft)) << t;
        // 13:14:15 is 46800 + 840 + 15 = 47655 seconds into the day, and 16 ms are 160000 units.
        ASSERT_EQ(Units(ft), static_cast<std::uint64_t>((t + 47655) * 10000000 + 160000 + kUnixEpochUnits)) << t;
        SYSTEMTIME back{};
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
        // Make left the weekday at 0, so the right one can only come from the file time.
        ASSERT_EQ(back.wDayOfWeek, tm.tm_wday) << t;
    }
}

TEST(SystemTimeTest, FileTimesFromBit63OnAreRefused) {
    for (const std::uint64_t units : {0x8000000000000000ull, 0x8000000000000001ull, 0xFFFFFFFFFFFFFFFFull}) {
        SYSTEMTIME st = Make(1, 2, 3);
        const FILETIME ft = FromUnits(units);
        // Cleared first, so that the code read below must come from this call.
        SetLastError(0);
        EXPECT_FALSE(FileTimeToSystemTime(&ft, &st));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    // The last value before bit 63: 922337203685.4775807 seconds after 1601, whose fraction gives
    // the 477 ms.
    const FILETIME largest = FromUnits(0x7FFFFFFFFFFFFFFFull);
    SYSTEMTIME st{};
    ASSERT_TRUE(FileTimeToSystemTime(&largest, &st));
    EXPECT_EQ(st.wYear, 30828);
    EXPECT_EQ(st.wMonth, 9);
    EXPECT_EQ(st.wDay, 14);
    EXPECT_EQ(st.wHour, 2);
    EXPECT_EQ(st.wMinute, 48);
    EXPECT_EQ(st.wSecond, 5);
    EXPECT_EQ(st.wMilliseconds, 477);
}

struct ValidityCase {
    SYSTEMTIME time;
    bool valid;
};

TEST(SystemTimeTest, SystemTimeToFileTimeKeepsWindowsValidityRules) {
    SYSTEMTIME withWeekday = Make(2024, 5, 6);
    withWeekday.wDayOfWeek = 6; // wrong (a Monday), and ignored
    // The rows stand on both sides of each limit: years 1601 to 30827, the length of the month,
    // and the hour, minute, second and millisecond. 1900 has no February 29 while 2000 has one,
    // and a second of 60 is refused, so leap seconds cannot be expressed.
    const ValidityCase cases[] = {
        {Make(1601, 1, 1), true},
        {Make(1600, 12, 31), false},
        {Make(30827, 12, 31, 23, 59, 59, 999), true},
        {Make(30828, 1, 1), false},
        {Make(2024, 0, 1), false},
        {Make(2024, 13, 1), false},
        {Make(2024, 1, 0), false},
        {Make(2024, 1, 31), true},
        {Make(2024, 4, 31), false},
        {Make(2024, 2, 29), true},
        {Make(2023, 2, 29), false},
        {Make(1900, 2, 29), false},
        {Make(2000, 2, 29), true},
        {Make(2024, 6, 30, 24), false},
        {Make(2024, 6, 30, 0, 60), false},
        {Make(2024, 6, 30, 0, 0, 60), false},
        {Make(2024, 6, 30, 0, 0, 0, 1000), false},
        {withWeekday, true},
        {Make(0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF), false},
    };
    for (const ValidityCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.time.wYear << "-" << c.time.wMonth << "-" << c.time.wDay << " "
                                        << c.time.wHour << ":" << c.time.wMinute << ":" << c.time.wSecond << "."
                                        << c.time.wMilliseconds);
        FILETIME ft{123, 456};
        SetLastError(0);
        // A BOOL may be any non-zero value on success, so it is compared with FALSE before it
        // meets a bool.
        EXPECT_EQ(SystemTimeToFileTime(&c.time, &ft) != FALSE, c.valid);
        if (!c.valid) {
            EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        }
    }
}

} // namespace
