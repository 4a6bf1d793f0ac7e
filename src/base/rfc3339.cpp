/*
 * Reads and writes RFC 3339 timestamps as an Instant of Unix seconds plus nanoseconds.
 * parse_rfc3339 first tries parse_written_form, a strict fixed-position reader of the shape
 * format_with writes with a Z zone. When that declines, it falls back to parse_grammar, which
 * walks a Scanner through a lenient grammar that allows whitespace before fields, signed years, a
 * 't' or space separator and several offset spellings, and names each failure with an
 * Rfc3339Error. Both readers and the writer convert between calendar dates and day counts through
 * days_from_civil and civil_from_days. The final range check on the instant is done in
 * parse_rfc3339, after either reader.
 */
#include "base/rfc3339.hpp"

#include <time.h>

#include <algorithm>
#include <optional>

namespace orvane::base {

namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
    // Counts years from March so the leap day falls last: January and February belong to the year
    // before. For 1970-01-01 the year becomes 1969, the day of year 306 and the day of era 135080,
    // and 4 × 146097 + 135080 − 719468 = 0.
    year -= month <= 2 ? 1 : 0;
    // Floors the division for negative years, so year -1 lands in era -1 with a year of era of
    // 399.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto year_of_era = static_cast<unsigned>(year - era * 400);
    const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146'097 + static_cast<std::int64_t>(day_of_era) - 719'468;
}

struct Civil {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

Civil civil_from_days(std::int64_t days) {
    // Moves day 0 from 1970-01-01 to 0000-03-01, the start of era 0, which reverses the last step
    // of days_from_civil.
    days += 719'468;
    const std::int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
    const auto day_of_era = static_cast<unsigned>(days - era * 146'097);
    const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
    const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const unsigned mp = (5 * day_of_year + 2) / 153;
    const unsigned day = day_of_year - (153 * mp + 2) / 5 + 1;
    // Turns the March-based month index back into 1-12; months 1 and 2 then move the year forward
    // by one.
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
    return {year, month, day};
}

bool is_leap_year(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned days_in_month(std::int64_t year, unsigned month) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// Nanoseconds per unit of a fraction's last digit, by its number of digits.
constexpr std::int64_t kFractionScale[] = {0, 100'000'000, 10'000'000, 1'000'000, 100'000, 10'000, 1'000, 100, 10, 1};

// The form this system writes, "2024-05-01T12:00:00Z" with at most nine
// digits of fraction, read without the lenient grammar's steps: nothing when
// the text has another shape or a value out of range, which the grammar then
// reads or words.
std::optional<Instant> parse_written_form(std::string_view text) {
    // Reads `count` digits at `at`, or returns -1 on any non-digit, which the range check below
    // rejects because every field's lower bound is zero or above.
    const auto number = [&text](std::size_t at, std::size_t count) -> std::int64_t {
        std::int64_t value = 0;
        for (std::size_t i = at; i < at + count; ++i) {
            if (text[i] < '0' || text[i] > '9') return -1;
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    // Twenty bytes is the shortest written form, so every fixed index through 19 is in bounds.
    if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':') {
        return std::nullopt;
    }
    const std::int64_t year = number(0, 4);
    const std::int64_t month = number(5, 2);
    const std::int64_t day = number(8, 2);
    const std::int64_t hour = number(11, 2);
    const std::int64_t minute = number(14, 2);
    const std::int64_t second = number(17, 2);
    // The day is bounded by days_in_month below; seconds stop at 59, so a leap second falls
    // through to the grammar, which rejects it as out of range.
    if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59) {
        return std::nullopt;
    }
    if (static_cast<unsigned>(day) > days_in_month(year, static_cast<unsigned>(month))) return std::nullopt;
    std::size_t at = 19;
    std::int64_t nanos = 0;
    if (text[at] == '.') {
        std::size_t digits = 0;
        // Takes at most nine digits; a tenth leaves `at` on a digit instead of 'Z', so the text
        // goes to the grammar, which drops the extra digits.
        while (digits < 9 && at + 1 + digits < text.size() && text[at + 1 + digits] >= '0' &&
               text[at + 1 + digits] <= '9') {
            ++digits;
        }
        if (digits == 0) return std::nullopt;
        // Scales by digit count: ".25" reads 25 with two digits, and 25 × 10,000,000 = 250,000,000
        // nanoseconds.
        nanos = number(at + 1, digits) * kFractionScale[digits];
        at += 1 + digits;
    }
    // Only a final 'Z' passes; any other offset, such as the "+00:00" from format_rfc3339_offset,
    // is left to the grammar.
    if (at + 1 != text.size() || text[at] != 'Z') return std::nullopt;
    const std::int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    return Instant{days * kSecondsPerDay + hour * 3600 + minute * 60 + second, static_cast<std::uint32_t>(nanos)};
}

// A cursor over the text with the scanning steps of the lenient grammar.
class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}

    bool empty() const { return pos_ >= text_.size(); }
    std::size_t remaining() const { return text_.size() - pos_; }
    // There is no bounds check here: callers test empty() or remaining() first.
    char peek(std::size_t ahead = 0) const { return text_[pos_ + ahead]; }
    void advance(std::size_t count) { pos_ += count; }
    std::string_view rest() const { return text_.substr(pos_); }

    // Unicode White_Space, as the date grammar's peers understand it.
    void skip_whitespace() {
        while (!empty()) {
            const std::size_t length = whitespace_length();
            if (length == 0) return;
            pos_ += length;
        }
    }

    std::size_t whitespace_length() const {
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text_[pos_ + i]); };
        const unsigned char first = byte(0);
        // The one-byte forms are tab through carriage return, and space; the two-byte forms are
        // U+0085 and U+00A0.
        if ((first >= 0x09 && first <= 0x0D) || first == 0x20) return 1;
        if (first == 0xC2 && remaining() >= 2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;
        if (remaining() < 3) return 0;
        // Decodes a three-byte UTF-8 sequence; the value is used only after the next line confirms
        // the lead byte and the continuation bytes.
        const unsigned code = ((first & 0x0Fu) << 12) | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu);
        if ((first & 0xF0) != 0xE0 || (byte(1) & 0xC0) != 0x80 || (byte(2) & 0xC0) != 0x80) return 0;
        if (code == 0x1680 || (code >= 0x2000 && code <= 0x200A) || code == 0x2028 || code == 0x2029 ||
            code == 0x202F || code == 0x205F || code == 0x3000) {
            return 3;
        }
        return 0;
    }

    // Between `min` and `max` decimal digits.
    std::expected<std::int64_t, Rfc3339Error> number(std::size_t min, std::size_t max) {
        // Too few bytes left gives TooShort, and too few digits while bytes remain gives Invalid.
        // Reading stops at `max` digits and leaves any further digit to fail the next step: a
        // month of "123" reads 12 and leaves "3" for the separator.
        if (remaining() < min) return std::unexpected(Rfc3339Error::TooShort);
        std::int64_t value = 0;
        std::size_t count = 0;
        while (count < max && !empty() && peek() >= '0' && peek() <= '9') {
            const int digit = peek() - '0';
            // Rejects a digit that would carry the value past INT64_MAX.
            if (value > (INT64_MAX - digit) / 10) return std::unexpected(Rfc3339Error::OutOfRange);
            value = value * 10 + digit;
            ++pos_;
            ++count;
        }
        if (count < min) return std::unexpected(Rfc3339Error::Invalid);
        return value;
    }

    std::expected<void, Rfc3339Error> literal(char expected) {
        if (empty()) return std::unexpected(Rfc3339Error::TooShort);
        if (peek() != expected) return std::unexpected(Rfc3339Error::Invalid);
        ++pos_;
        return {};
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

std::expected<std::int64_t, Rfc3339Error> field(Scanner& scan, std::int64_t low, std::int64_t high) {
    scan.skip_whitespace();
    // Fields take one or two digits, so "2024-5-1" reads as well as "2024-05-01".
    auto value = scan.number(1, 2);
    if (!value) return value;
    if (*value < low || *value > high) return std::unexpected(Rfc3339Error::OutOfRange);
    return value;
}

std::expected<std::int64_t, Rfc3339Error> year_field(Scanner& scan) {
    scan.skip_whitespace();
    std::expected<std::int64_t, Rfc3339Error> value;
    // A signed year may have any number of digits and is bounded only by the int32 check; an
    // unsigned year has at most four.
    if (!scan.empty() && (scan.peek() == '-' || scan.peek() == '+')) {
        const bool negative = scan.peek() == '-';
        scan.advance(1);
        value = scan.number(1, SIZE_MAX);
        if (value && negative) value = -*value;
    } else {
        value = scan.number(1, 4);
    }
    if (!value) return value;
    if (*value < INT32_MIN || *value > INT32_MAX) return std::unexpected(Rfc3339Error::OutOfRange);
    return value;
}

std::expected<void, Rfc3339Error> separator(Scanner& scan, char expected) {
    scan.skip_whitespace();
    return scan.literal(expected);
}

// The offset in seconds east of UTC.
std::expected<std::int64_t, Rfc3339Error> offset_field(Scanner& scan) {
    if (scan.remaining() >= 3) {
        const std::string_view head = scan.rest().substr(0, 3);
        bool utc = true;
        for (std::size_t i = 0; i < 3; ++i) {
            // ORing with 0x20 lowercases ASCII letters, so "UTC", "utc" and "Utc" all match.
            const char c = static_cast<char>(head[i] | 0x20);
            utc = utc && c == "utc"[i];
        }
        if (utc) {
            scan.advance(3);
            return 0;
        }
    }
    if (scan.empty()) return std::unexpected(Rfc3339Error::TooShort);
    if (scan.peek() == 'Z' || scan.peek() == 'z') {
        scan.advance(1);
        return 0;
    }
    bool negative = false;
    if (scan.peek() == '+') {
        scan.advance(1);
    } else if (scan.peek() == '-') {
        negative = true;
        scan.advance(1);
    } else if (scan.rest().starts_with("\xE2\x88\x92")) {  // U+2212 MINUS SIGN
        negative = true;
        scan.advance(3);
    } else {
        return std::unexpected(Rfc3339Error::Invalid);
    }
    // Reads exactly two digits; a first digit above `low_limit_first` gives OutOfRange, so minutes
    // reject 60 through 99 while hours take any pair.
    const auto two_digits = [&](char low_limit_first) -> std::expected<int, Rfc3339Error> {
        if (scan.remaining() < 2) return std::unexpected(Rfc3339Error::TooShort);
        const char a = scan.peek(0);
        const char b = scan.peek(1);
        if (a < '0' || a > '9' || b < '0' || b > '9') return std::unexpected(Rfc3339Error::Invalid);
        if (a > low_limit_first) return std::unexpected(Rfc3339Error::OutOfRange);
        scan.advance(2);
        return (a - '0') * 10 + (b - '0');
    };
    auto hours = two_digits('9');
    if (!hours) return std::unexpected(hours.error());
    // Any run of colons and whitespace may separate hours from minutes, so "+0530", "+05:30" and
    // "+05 : 30" all read.
    while (!scan.empty()) {
        if (scan.peek() == ':') {
            scan.advance(1);
        } else if (const std::size_t length = scan.whitespace_length(); length > 0) {
            scan.advance(length);
        } else {
            break;
        }
    }
    auto minutes = two_digits('5');
    if (!minutes) return std::unexpected(minutes.error());
    const std::int64_t seconds = *hours * 3600 + *minutes * 60;
    // An offset must stay under one day: "+24:00" gives 86,400 and is out of range.
    if (seconds >= kSecondsPerDay) return std::unexpected(Rfc3339Error::OutOfRange);
    return negative ? -seconds : seconds;
}

// `value` in decimal, zero-padded to at least `width` digits; returns the
// end of what was written. Dates are formatted for every record written, so
// their digits are placed directly rather than through printf's parsing.
char* put_decimal(char* out, std::uint64_t value, std::size_t width) {
    // Counts the digits first, then writes from the right, so no reversal is needed: 7 at width 2
    // gives "07", and 12345 at width 4 stays "12345".
    std::size_t length = 1;
    for (std::uint64_t rest = value / 10; rest != 0; rest /= 10) ++length;
    if (length < width) length = width;
    for (std::size_t i = length; i-- > 0;) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return out + length;
}

std::string format_with(Instant instant, std::string_view zone) {
    std::int64_t days = instant.unix_seconds / kSecondsPerDay;
    std::int64_t second_of_day = instant.unix_seconds % kSecondsPerDay;
    // The % operator truncates toward zero, so a negative remainder is moved into the previous
    // day: -1 second becomes day -1 at second 86,399, written as 1969-12-31T23:59:59.
    if (second_of_day < 0) {
        second_of_day += kSecondsPerDay;
        --days;
    }
    const Civil date = civil_from_days(days);
    // Room for a sign, twenty year digits, "-MM-DDTHH:MM:SS", a fraction and
    // either zone.
    char buffer[64];
    char* out = buffer;
    // Years outside 0000-9999 carry their sign, as RFC 3339 has no room for them.
    if (date.year < 0 || date.year > 9999) *out++ = date.year < 0 ? '-' : '+';
    // Subtracting from 0 in unsigned arithmetic gives the magnitude without signed overflow, even
    // for the most negative year.
    const std::uint64_t year =
        date.year < 0 ? 0 - static_cast<std::uint64_t>(date.year) : static_cast<std::uint64_t>(date.year);
    out = put_decimal(out, year, 4);
    const auto part = [&](char separator, std::uint64_t value) {
        *out++ = separator;
        out = put_decimal(out, value, 2);
    };
    part('-', date.month);
    part('-', date.day);
    part('T', static_cast<std::uint64_t>(second_of_day / 3600));
    part(':', static_cast<std::uint64_t>(second_of_day / 60 % 60));
    part(':', static_cast<std::uint64_t>(second_of_day % 60));
    const std::uint32_t nanos = instant.nanos;
    if (nanos != 0) {
        *out++ = '.';
        // Writes the shortest of 3, 6 or 9 digits that holds the value exactly: 500,000,000 gives
        // ".500" and 1,500,000 gives ".001500".
        if (nanos % 1'000'000 == 0) {
            out = put_decimal(out, nanos / 1'000'000, 3);
        } else if (nanos % 1'000 == 0) {
            out = put_decimal(out, nanos / 1'000, 6);
        } else {
            out = put_decimal(out, nanos, 9);
        }
    }
    out = std::copy(zone.begin(), zone.end(), out);
    return std::string(buffer, out);
}

// The lenient grammar, with no range but that of the calendar's fields.
std::expected<Instant, Rfc3339Error> parse_grammar(std::string_view text) {
    Scanner scan(text);
    const auto year = year_field(scan);
    if (!year) return std::unexpected(year.error());
    if (auto s = separator(scan, '-'); !s) return std::unexpected(s.error());
    const auto month = field(scan, 1, 12);
    if (!month) return std::unexpected(month.error());
    if (auto s = separator(scan, '-'); !s) return std::unexpected(s.error());
    const auto day = field(scan, 1, 31);
    if (!day) return std::unexpected(day.error());

    if (scan.empty()) return std::unexpected(Rfc3339Error::NotEnough);
    // The date and the time must be split by one 'T', 't' or space placed right after the day's
    // digits.
    if (scan.peek() != 'T' && scan.peek() != 't' && scan.peek() != ' ') {
        return std::unexpected(Rfc3339Error::Invalid);
    }
    scan.advance(1);

    const auto hour = field(scan, 0, 23);
    if (!hour) return std::unexpected(hour.error());
    if (auto s = separator(scan, ':'); !s) return std::unexpected(s.error());
    const auto minute = field(scan, 0, 59);
    if (!minute) return std::unexpected(minute.error());
    if (auto s = separator(scan, ':'); !s) return std::unexpected(s.error());
    // 60 is accepted here so that a leap second parses in full and is rejected only after the rest
    // of the text is checked.
    const auto second = field(scan, 0, 60);
    if (!second) return std::unexpected(second.error());

    std::int64_t nanos = 0;
    if (!scan.empty() && scan.peek() == '.') {
        scan.advance(1);
        const std::size_t before = scan.remaining();
        auto digits = scan.number(1, 9);
        if (!digits) return std::unexpected(digits.error());
        // before minus remaining is the number of digits read, at most nine; digits past the ninth
        // are skipped, which truncates rather than rounds, so ".1234567891" gives 123,456,789
        // nanoseconds.
        nanos = *digits * kFractionScale[before - scan.remaining()];
        while (!scan.empty() && scan.peek() >= '0' && scan.peek() <= '9') scan.advance(1);
    }
    scan.skip_whitespace();
    // A time with no offset gives NotEnough rather than TooShort.
    if (scan.empty()) return std::unexpected(Rfc3339Error::NotEnough);

    const auto offset = offset_field(scan);
    if (!offset) return std::unexpected(offset.error());
    scan.skip_whitespace();
    if (!scan.empty()) return std::unexpected(Rfc3339Error::TooLong);

    // The calendar checks come after the whole text is read, so a syntax fault is reported before
    // a range fault.
    if (static_cast<unsigned>(*day) > days_in_month(*year, static_cast<unsigned>(*month))) {
        return std::unexpected(Rfc3339Error::OutOfRange);
    }
    if (*second == 60) return std::unexpected(Rfc3339Error::OutOfRange);

    const std::int64_t days = days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
    // Subtracts the offset east of UTC, so 12:00 at +02:00 is 10:00 UTC.
    const std::int64_t seconds = days * kSecondsPerDay + *hour * 3600 + *minute * 60 + *second - *offset;
    return Instant{seconds, static_cast<std::uint32_t>(nanos)};
}

}  // namespace

Instant now_utc() {
    timespec now{};
    // CLOCK_REALTIME keeps tv_nsec below one billion, so it fits the nanosecond field.
    clock_gettime(CLOCK_REALTIME, &now);
    return {static_cast<std::int64_t>(now.tv_sec), static_cast<std::uint32_t>(now.tv_nsec)};
}

std::string_view rfc3339_error_text(Rfc3339Error error) {
    switch (error) {
    case Rfc3339Error::OutOfRange: return "input is out of range";
    case Rfc3339Error::Impossible: return "no possible date and time matching input";
    case Rfc3339Error::NotEnough: return "input is not enough for unique date and time";
    case Rfc3339Error::Invalid: return "input contains invalid characters";
    case Rfc3339Error::TooShort: return "premature end of input";
    case Rfc3339Error::TooLong: return "trailing input";
    }
    // Reached only for a value outside the enumeration.
    return "input contains invalid characters";
}

std::expected<Instant, Rfc3339Error> parse_rfc3339(std::string_view text) {
    // The strict reader goes first; any text it declines, including every offset other than 'Z',
    // is read by the grammar.
    const auto written = parse_written_form(text);
    auto instant = written ? std::expected<Instant, Rfc3339Error>(*written) : parse_grammar(text);
    // The range holds after the offset: a year in range may step out of it,
    // and a year out of it step in.
    if (instant && !is_representable_instant(instant->unix_seconds)) return std::unexpected(Rfc3339Error::OutOfRange);
    return instant;
}

// Both formatters share format_with and differ only in the zone suffix; only the "Z" form is taken
// by the fast path in parse_rfc3339.
std::string format_rfc3339(Instant instant) { return format_with(instant, "Z"); }

std::string format_rfc3339_offset(Instant instant) { return format_with(instant, "+00:00"); }

}  // namespace orvane::base
