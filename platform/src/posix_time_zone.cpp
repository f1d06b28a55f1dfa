// Reader of POSIX TZ rules and the instants of their changes.
#include <oru_platform/civil_time.h>
#include <oru_platform/posix_time_zone.h>

#include <cctype>

namespace oru_platform {

namespace {

// A cursor that moves forward over the rule text. A method that fails may already have consumed
// characters, so a caller has to give up on the whole text rather than try another reading from
// there. The text is only viewed and must outlive the reader.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    bool AtEnd() const { return pos_ == text_.size(); }
    char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }
    // The AtEnd test tells the '\0' that Peek gives at the end from a real zero character in the
    // text.
    bool Accept(char c) {
        if (Peek() != c || AtEnd()) return false;
        ++pos_;
        return true;
    }

    bool Name(std::string& out) {
        if (Accept('<')) {
            const std::size_t first = pos_;
            while (!AtEnd() && (std::isalnum(static_cast<unsigned char>(Peek())) || Peek() == '+' || Peek() == '-'))
                ++pos_;
            if (pos_ == first || !Accept('>')) return false;
            // The closing '>' is already consumed, hence the extra 1: "<+03>-3" gives the name
            // "+03" and leaves "-3" for the offset.
            out.assign(text_.substr(first, pos_ - 1 - first));
            return true;
        }
        const std::size_t first = pos_;
        while (!AtEnd() && std::isalpha(static_cast<unsigned char>(Peek())))
            ++pos_;
        if (pos_ - first < 3) return false;
        out.assign(text_.substr(first, pos_ - first));
        return true;
    }

    // [+|-]hh[:mm[:ss]] with hh up to maxHours, in seconds.
    bool SignedTime(int maxHours, std::int32_t& out) {
        int sign = 1;
        if (Accept('-')) {
            sign = -1;
        } else {
            Accept('+');
        }
        int hours = 0;
        int minutes = 0;
        int seconds = 0;
        if (!Number(0, maxHours, hours)) return false;
        if (Accept(':')) {
            if (!Number(0, 59, minutes)) return false;
            if (Accept(':') && !Number(0, 59, seconds)) return false;
        }
        // The sign covers minutes and seconds too: "-3:30" gives -12600. Offsets keep the POSIX
        // direction, positive west of Greenwich, so the 5 of "EST5" gives 18000.
        out = sign * (hours * 3600 + minutes * 60 + seconds);
        return true;
    }

    bool Number(int min, int max, int& out) {
        const std::size_t first = pos_;
        long value = 0;
        while (!AtEnd() && std::isdigit(static_cast<unsigned char>(Peek()))) {
            value = value * 10 + (Peek() - '0');
            // Checked after each digit, so a long run of digits is refused before value can
            // overflow.
            if (value > max) return false;
            ++pos_;
        }
        if (pos_ == first || value < min) return false;
        out = static_cast<int>(value);
        return true;
    }

    bool Rule(PosixChangeRule& out) {
        if (Accept('J')) {
            out.form = PosixChangeRule::Form::kJulianNoLeapDay;
            if (!Number(1, 365, out.day)) return false;
        } else if (Accept('M')) {
            out.form = PosixChangeRule::Form::kMonthWeekDay;
            if (!Number(1, 12, out.month) || !Accept('.') || !Number(1, 5, out.week) || !Accept('.') ||
                !Number(0, 6, out.weekday)) {
                return false;
            }
        } else {
            // Whatever is neither J nor M must be a bare day number; Number refuses anything that
            // does not start with a digit.
            out.form = PosixChangeRule::Form::kJulianZeroBased;
            if (!Number(0, 365, out.day)) return false;
        }
        out.time = 7200;
        // Without a time the change is at 02:00. With one, it may be negative or run past the day:
        // "/26" gives 93600, which is 02:00 on the following day.
        if (Accept('/')) return SignedTime(167, out.time);
        return true;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

bool IsOffsetStart(char c) {
    return c == '+' || c == '-' || std::isdigit(static_cast<unsigned char>(c));
}

std::optional<PosixTimeZone> Parse(std::string_view text) {
    Reader reader(text);
    PosixTimeZone zone;
    if (!reader.Name(zone.standardName) || !reader.SignedTime(24, zone.standardOffset)) return std::nullopt;
    if (reader.AtEnd()) return zone;

    zone.hasDaylight = true;
    if (!reader.Name(zone.daylightName)) return std::nullopt;
    // Daylight time defaults to one hour ahead of standard, which is a smaller number when west is
    // positive: "EST5EDT" gives 18000 and 14400.
    zone.daylightOffset = zone.standardOffset - 3600;
    if (IsOffsetStart(reader.Peek()) && !reader.SignedTime(24, zone.daylightOffset)) return std::nullopt;
    if (reader.AtEnd()) {
        // No rules given: the ones that POSIX implementations default to.
        zone.start = {PosixChangeRule::Form::kMonthWeekDay, 0, 3, 2, 0, 7200};
        zone.end = {PosixChangeRule::Form::kMonthWeekDay, 0, 11, 1, 0, 7200};
        return zone;
    }
    if (!reader.Accept(',') || !reader.Rule(zone.start) || !reader.Accept(',') || !reader.Rule(zone.end) ||
        !reader.AtEnd()) {
        return std::nullopt;
    }
    return zone;
}

// The day of the change in the given year, counted from 1970-01-01 like DaysFromCivil. The rule's
// time is not included, so the change itself may fall on another day.
std::int64_t RuleDay(const PosixChangeRule& rule, std::int64_t year) {
    const std::int64_t january1 = DaysFromCivil(year, 1, 1);
    switch (rule.form) {
    case PosixChangeRule::Form::kJulianNoLeapDay:
        // February 29 is not counted in this form: day 60 is March 1 in every year, so leap years
        // need one more day from there on.
        return january1 + rule.day - 1 + (IsLeapYear(year) && rule.day >= 60 ? 1 : 0);
    case PosixChangeRule::Form::kJulianZeroBased:
        // February 29 counts here: day 59 is that date in a leap year and March 1 otherwise.
        return january1 + rule.day;
    case PosixChangeRule::Form::kMonthWeekDay:
        break;
    }
    const auto month = static_cast<unsigned>(rule.month);
    const std::int64_t first = DaysFromCivil(year, month, 1);
    // First the first such weekday of the month, then whole weeks on. For Sunday (0) in a month
    // starting on a Friday (5), FloorMod(-5, 7) is 2, so week 1 is the 3rd and week 2 the 10th.
    std::int64_t day = first + FloorMod(rule.weekday - static_cast<int>(WeekdayFromDays(first)), 7) +
                       7 * static_cast<std::int64_t>(rule.week - 1);
    const std::int64_t last = first + DaysInMonth(year, month) - 1;
    // Week 5 means the last one, and may overshoot: in a 30-day month starting on a Friday, the
    // fifth Sunday would be the 31st and becomes the 24th.
    while (day > last)
        day -= 7;
    return day;
}

} // namespace

std::optional<PosixTimeZone> ParsePosixTimeZone(std::string_view text) noexcept {
    try {
        return Parse(text);
    } catch (...) {
        // Storing the names may throw; running out of memory then gives the same answer as a
        // malformed rule.
        return std::nullopt;
    }
}

std::int64_t LocalChangeSeconds(const PosixChangeRule& rule, std::int64_t year) {
    return RuleDay(rule, year) * kSecondsPerDay + rule.time;
}

// The start is told on the standard clock, so 02:00 in "EST5EDT" is 07:00 UTC.
std::int64_t DaylightStartUtc(const PosixTimeZone& zone, std::int64_t year) {
    return LocalChangeSeconds(zone.start, year) + zone.standardOffset;
}

// The end is told on the daylight clock, still in force until then, so 02:00 in "EST5EDT" is 06:00
// UTC.
std::int64_t DaylightEndUtc(const PosixTimeZone& zone, std::int64_t year) {
    return LocalChangeSeconds(zone.end, year) + zone.daylightOffset;
}

bool IsDaylightAt(const PosixTimeZone& zone, std::int64_t unixSeconds) {
    if (!zone.hasDaylight) return false;
    const std::int64_t year = CivilFromDays(FloorDiv(unixSeconds, kSecondsPerDay)).year;
    const std::int64_t start = DaylightStartUtc(zone, year);
    const std::int64_t end = DaylightEndUtc(zone, year);
    if (start <= end) return unixSeconds >= start && unixSeconds < end;
    // The start comes after the end within the year, as in the southern hemisphere: daylight time
    // covers both ends of the year and standard time the middle.
    return unixSeconds < end || unixSeconds >= start;
}

} // namespace oru_platform
