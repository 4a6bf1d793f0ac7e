#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace orvane::base {

// A moment in UTC with nanosecond resolution.
struct Instant {
    std::int64_t unix_seconds = 0;
    std::uint32_t nanos = 0;  // 0 to 999'999'999

    friend constexpr auto operator<=>(const Instant&, const Instant&) = default;
    friend constexpr bool operator==(const Instant&, const Instant&) = default;
};

// The instants the system's dates hold: the years 1 to 9999, those of RFC
// 3339's four-digit years and of Python's datetime. Every reader refuses one
// outside, so whatever it accepts is written back as text that reads again
// and converts to a datetime.
inline constexpr std::int64_t kFirstInstantSecond = -62'135'596'800;  // 0001-01-01T00:00:00Z
inline constexpr std::int64_t kLastInstantSecond = 253'402'300'799;   // 9999-12-31T23:59:59Z

// Whether whole Unix seconds, and so any fraction after them, lie in that range.
constexpr bool is_representable_instant(std::int64_t unix_seconds) {
    return unix_seconds >= kFirstInstantSecond && unix_seconds <= kLastInstantSecond;
}

// The system's UTC wall clock.
Instant now_utc();

// Why a date text was refused; the texts are part of messages users see.
enum class Rfc3339Error : std::uint8_t {
    OutOfRange,  // "input is out of range"
    Impossible,  // "no possible date and time matching input"
    NotEnough,   // "input is not enough for unique date and time"
    Invalid,     // "input contains invalid characters"
    TooShort,    // "premature end of input"
    TooLong,     // "trailing input"
};

std::string_view rfc3339_error_text(Rfc3339Error error);

// Lenient RFC 3339: "T", "t" or a space between date and time; numbers may
// be shorter than RFC 3339 asks (1-2 digits, 1-4 for an unsigned year; a signed
// year takes any number, as the writer gives years outside 0-9999 a sign) with
// whitespace before numbers and separators; an optional fraction of which
// digits past the ninth are dropped; the offset "Z"/"z", "UTC" in any case, or
// a sign (+, -, U+2212) with two-digit hours and minutes separated by any run
// of ":" and whitespace, below 24 hours; then only whitespace. The offset is
// applied and not kept. An instant outside the years 1 to 9999 once the offset
// is applied, and a leap second (second 60), which has no place in an
// Instant, are refused as out of range.
std::expected<Instant, Rfc3339Error> parse_rfc3339(std::string_view text);

// "2024-05-01T12:00:00Z" with a fraction of none, 3, 6 or 9 digits: the
// fewest that hold the nanoseconds exactly. Years outside 0-9999 carry their
// sign and at least four digits.
std::string format_rfc3339(Instant instant);

// The same text with the numeric zero offset "+00:00" in place of "Z".
std::string format_rfc3339_offset(Instant instant);

}  // namespace orvane::base
