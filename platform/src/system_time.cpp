// The clock and the conversions between file time (100 ns units since 1601-01-01 UTC) and system time, with
// Windows' validity rules.
#include <oru_platform/civil_time.h>
#include <oru_platform/win32.h>

#include <ctime>

namespace {

using namespace oru_platform;

constexpr std::uint64_t kUnitsPerDay = static_cast<std::uint64_t>(kSecondsPerDay) * kFileTimeUnitsPerSecond;
// Negative, -134774, because DaysFromCivil counts from 1970. Adding it turns days since 1601 into
// days since 1970; subtracting it does the reverse.
constexpr std::int64_t kDaysFrom1970To1601 = DaysFromCivil(1601, 1, 1);

std::uint64_t ToUnits(const FILETIME& time) {
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// Lets a conversion set the last error and return FALSE in one statement, before its output is
// touched.
bool Invalid() {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
}

} // namespace

void GetSystemTimeAsFileTime(FILETIME* systemTimeAsFileTime) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // The seconds are moved to the 1601 epoch before scaling to 100 ns units; nanoseconds below
    // one unit are dropped.
    const std::uint64_t units =
        static_cast<std::uint64_t>(now.tv_sec + kFileTimeToUnixSeconds) * kFileTimeUnitsPerSecond +
        static_cast<std::uint64_t>(now.tv_nsec / 100);
    systemTimeAsFileTime->dwLowDateTime = static_cast<DWORD>(units);
    systemTimeAsFileTime->dwHighDateTime = static_cast<DWORD>(units >> 32);
}

BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime) {
    if (!fileTime || !systemTime) return Invalid();
    const std::uint64_t units = ToUnits(*fileTime);
    // A file time with the top bit set is refused, as on Windows.
    if (units > 0x7FFFFFFFFFFFFFFFull) return Invalid();
    const auto days = static_cast<std::int64_t>(units / kUnitsPerDay);
    const std::uint64_t unitsOfDay = units % kUnitsPerDay;
    const CivilDate date = CivilFromDays(kDaysFrom1970To1601 + days);
    // 10000 units make a millisecond. The remainder is dropped, so a trip to system time and back
    // can lose up to 9999 units.
    const std::uint64_t milliseconds = unitsOfDay / 10000;
    systemTime->wYear = static_cast<WORD>(date.year);
    systemTime->wMonth = static_cast<WORD>(date.month);
    systemTime->wDayOfWeek = static_cast<WORD>(WeekdayFromDays(kDaysFrom1970To1601 + days));
    systemTime->wDay = static_cast<WORD>(date.day);
    systemTime->wHour = static_cast<WORD>(milliseconds / 3600000);
    systemTime->wMinute = static_cast<WORD>(milliseconds / 60000 % 60);
    systemTime->wSecond = static_cast<WORD>(milliseconds / 1000 % 60);
    systemTime->wMilliseconds = static_cast<WORD>(milliseconds % 1000);
    return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, FILETIME* fileTime) {
    if (!systemTime || !fileTime) return Invalid();
    const SYSTEMTIME& t = *systemTime;
    // Year 30827 is the last that fits whole below the limit FileTimeToSystemTime accepts. The
    // month is checked before DaysInMonth uses it, so the order matters. wDayOfWeek is ignored.
    if (t.wYear < 1601 || t.wYear > 30827 || t.wMonth < 1 || t.wMonth > 12 || t.wDay < 1 ||
        t.wDay > DaysInMonth(t.wYear, t.wMonth) || t.wHour > 23 || t.wMinute > 59 || t.wSecond > 59 ||
        t.wMilliseconds > 999) {
        return Invalid();
    }
    const auto days = static_cast<std::uint64_t>(DaysFromCivil(t.wYear, t.wMonth, t.wDay) - kDaysFrom1970To1601);
    const std::uint64_t milliseconds =
        ((static_cast<std::uint64_t>(t.wHour) * 60 + t.wMinute) * 60 + t.wSecond) * 1000 + t.wMilliseconds;
    // For 1601-01-02 01:00 this is one day, 864000000000 units, plus 3600000 ms, 36000000000
    // units. The largest accepted date stays within 64 bits.
    const std::uint64_t units = days * kUnitsPerDay + milliseconds * 10000;
    fileTime->dwLowDateTime = static_cast<DWORD>(units);
    fileTime->dwHighDateTime = static_cast<DWORD>(units >> 32);
    return TRUE;
}
