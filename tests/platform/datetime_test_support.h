// Small helpers of the date and time tests.
#pragma once

#include <oru/basic_string.h>
#include <runtime/platform.h>

#include <cstdint>
#include <string>

namespace oru_test {

// Each UTF-16 unit from 0x80 up becomes one '?', so a surrogate pair gives two.
inline std::string Narrow(const oru::string16_t& text) {
    std::string out;
    for (const char16_t unit : text)
        out += unit < 0x80 ? static_cast<char>(unit) : '?';
    return out;
}

// The cast to DWORD keeps the low 32 bits: 0x100000005 splits into high 1 and low 5. Units is the
// inverse.
inline FILETIME ToFileTime(std::uint64_t units) {
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(units);
    time.dwHighDateTime = static_cast<DWORD>(units >> 32);
    return time;
}

inline std::uint64_t Units(const FILETIME& time) {
    // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// wYear stays 0, which marks a yearly rule on Windows: wDay then counts the weekday's occurrence,
// 5 being the last.
inline SYSTEMTIME Rule(int month, int weekday, int occurrence, int hour, int minute = 0, int second = 0) {
    SYSTEMTIME rule{};
    rule.wMonth = static_cast<WORD>(month);
    rule.wDayOfWeek = static_cast<WORD>(weekday);
    rule.wDay = static_cast<WORD>(occurrence);
    rule.wHour = static_cast<WORD>(hour);
    rule.wMinute = static_cast<WORD>(minute);
    rule.wSecond = static_cast<WORD>(second);
    return rule;
}

} // namespace oru_test
