/*
 * Converts between seconds since the Unix epoch and date-time text. Formatting splits the seconds
 * into days and time of day, then turns the days into a civil date. Parsing reads fixed-position
 * fields, validates their ranges, skips any fraction, applies a Z or numeric offset, and turns the
 * civil date back into a day count.
 */
#include "biscuit/date.hpp"

#include <array>

namespace biscuit {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Moves January and February into the previous year so that the leap day falls at the end of
    // the counted year; 1970-01-01 gives 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of days_from_civil: day 0 gives 1970-01-01, and negative days give earlier dates.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

// Pads with leading zeros to at least width digits and never truncates: 7 at width 2 gives "07",
// and a five-digit year stays five digits.
void append_digits(std::string& out, std::uint64_t value, int width) {
    std::string digits = std::to_string(value);
    if (static_cast<int>(digits.size()) < width) {
        out.append(static_cast<std::size_t>(width) - digits.size(), '0');
    }
    out += digits;
}

// Reads exactly count decimal digits starting at `at`. Returns false if they would run past the
// end or if any is not a digit; in that case value may hold a partial result.
bool digits(std::string_view text, std::size_t at, std::size_t count, unsigned& value) {
    if (at + count > text.size()) {
        return false;
    }
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return true;
}

// Gregorian rule: 2000 is a leap year, 1900 is not.
bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

std::string format_date(std::uint64_t seconds) {
    // Example: 86399 seconds is day 0 with 86399 seconds left over, which gives
    // 1970-01-01T23:59:59Z.
    const auto days = static_cast<std::int64_t>(seconds / 86400);
    const std::uint64_t rest = seconds % 86400;
    std::int64_t y = 0;
    unsigned m = 0;
    unsigned d = 0;
    civil_from_days(days, y, m, d);
    std::string out;
    append_digits(out, static_cast<std::uint64_t>(y), 4);
    out += '-';
    append_digits(out, m, 2);
    out += '-';
    append_digits(out, d, 2);
    out += 'T';
    append_digits(out, rest / 3600, 2);
    out += ':';
    append_digits(out, rest / 60 % 60, 2);
    out += ':';
    append_digits(out, rest % 60, 2);
    out += 'Z';
    return out;
}

std::optional<std::uint64_t> parse_date(std::string_view text, std::size_t* consumed) {
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The year is read first, and digits() does its own bounds check; the size check that follows
    // guarantees that every fixed index up to 18 exists before it is read.
    if (!digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' || !digits(text, 5, 2, month) ||
        text[7] != '-' || !digits(text, 8, 2, day) || (text[10] != 'T' && text[10] != 't') ||
        !digits(text, 11, 2, hour) || text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' ||
        !digits(text, 17, 2, second)) {
        return std::nullopt;
    }
    static constexpr std::array<unsigned, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // month is range-checked before it indexes kDays. February gains a day only in leap years, and
    // a second of 60 is accepted.
    if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] + (month == 2 && leap(year) ? 1u : 0u) ||
        hour > 23 || minute > 59 || second > 60) {
        return std::nullopt;
    }
    std::size_t at = 19;
    // The fraction needs at least one digit after the dot; its digits are skipped, not kept.
    if (at < text.size() && text[at] == '.') {
        ++at;
        const std::size_t start = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            ++at;
        }
        if (at == start) {
            return std::nullopt;
        }
    }
    std::int64_t offset = 0;
    if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
        ++at;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        unsigned oh = 0, om = 0;
        // digits() confirms that both hour digits exist, and at + 3 >= size rejects text too short
        // to hold the colon, so text[at + 3] is in range.
        if (!digits(text, at + 1, 2, oh) || at + 3 >= text.size() || text[at + 3] != ':' ||
            !digits(text, at + 4, 2, om) || oh > 23 || om > 59) {
            return std::nullopt;
        }
        offset = (text[at] == '+' ? 1 : -1) * static_cast<std::int64_t>(oh * 3600 + om * 60);
        at += 6;
    } else {
        return std::nullopt;
    }
    // Subtracting the offset turns local time into UTC: "1970-01-01T01:00:00+01:00" gives 3600 -
    // 3600 = 0.
    const std::int64_t local = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    const std::int64_t utc = local - offset;
    // An instant before the epoch cannot be held in unsigned seconds, so it is refused.
    if (utc < 0) {
        return std::nullopt;
    }
    // Text after the accepted prefix is never examined; consumed tells the caller where parsing
    // stopped.
    if (consumed != nullptr) {
        *consumed = at;
    }
    return static_cast<std::uint64_t>(utc);
}

}  // namespace biscuit
