/*
 * Tests the RFC 3339 writer and reader. format_rfc3339 and format_rfc3339_offset turn an Instant
 * into text. parse_rfc3339 returns a result that tests as bool, dereferences to an Instant, and
 * otherwise gives an Rfc3339Error through error(), which rfc3339_error_text turns into a message.
 * The format tests feed each text back through the parser. The parse tests cover the range check
 * after offsets, lenient spellings, each refusal message, agreement between the written-form path
 * and the full grammar on random text, and a sanity check of now_utc.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "base/rfc3339.hpp"

namespace {

using orvane::base::format_rfc3339;
using orvane::base::format_rfc3339_offset;
using orvane::base::Instant;
using orvane::base::now_utc;
using orvane::base::parse_rfc3339;
using orvane::base::rfc3339_error_text;

constexpr std::int64_t kNoon = 1'714'564'800;  // 2024-05-01T12:00:00Z

// The fraction uses the fewest of 0, 3, 6 or 9 digits that hold the nanoseconds exactly. For
// example, 250'000'000 needs 3 digits (.250), 250'500'000 needs 6 (.250500), 1'000 needs 6, and 1
// needs 9.
TEST(Rfc3339Format, FractionIsTheFewestOfNoneThreeSixNine) {
    const struct {
        Instant instant;
        const char* text;
    } cases[] = {
        {{kNoon, 0}, "2024-05-01T12:00:00Z"},
        {{kNoon, 250'000'000}, "2024-05-01T12:00:00.250Z"},
        {{kNoon, 250'500'000}, "2024-05-01T12:00:00.250500Z"},
        {{kNoon, 1}, "2024-05-01T12:00:00.000000001Z"},
        {{kNoon, 1'000}, "2024-05-01T12:00:00.000001Z"},
        {{0, 0}, "1970-01-01T00:00:00Z"},
        {{-1, 500'000'000}, "1969-12-31T23:59:59.500Z"},
        {{951'782'400, 0}, "2000-02-29T00:00:00Z"},
        {{-62'135'596'800, 0}, "0001-01-01T00:00:00Z"},
    };
    // Each written text must parse back to the same Instant. Nanos stay non-negative and add to
    // unix_seconds, so {-1, 500'000'000} reads 1969-12-31T23:59:59.500Z.
    for (const auto& c : cases) {
        EXPECT_EQ(format_rfc3339(c.instant), c.text);
        auto back = parse_rfc3339(c.text);
        ASSERT_TRUE(back) << c.text;
        EXPECT_EQ(*back, c.instant) << c.text;
    }
    // The offset form writes +00:00 in place of Z and follows the same fraction rule, so 120 ms
    // becomes .120.
    EXPECT_EQ(format_rfc3339_offset({kNoon, 120'000'000}), "2024-05-01T12:00:00.120+00:00");
}

// The edges of the four-digit years, of the widths a year and a fraction
// take, and of the day, in both zone forms.
TEST(Rfc3339Format, BoundaryInstants) {
    const struct {
        Instant instant;
        const char* text;
    } cases[] = {
        {{253'402'300'799, 999'999'999}, "9999-12-31T23:59:59.999999999Z"},
        {{253'402'300'799, 999'999'000}, "9999-12-31T23:59:59.999999Z"},
        {{-62'135'596'800, 1'000}, "0001-01-01T00:00:00.000001Z"},
        {{-1, 0}, "1969-12-31T23:59:59Z"},
        {{-1, 999'999'000}, "1969-12-31T23:59:59.999999Z"},
        {{kNoon - 12 * 3600 - 1, 1'000'000}, "2024-04-30T23:59:59.001Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_rfc3339(c.instant), c.text);
        // The expected offset text drops the final character, the Z every case ends with, and
        // appends +00:00.
        const std::string offset = std::string(c.text, std::string_view(c.text).size() - 1) + "+00:00";
        EXPECT_EQ(format_rfc3339_offset(c.instant), offset);
        auto back = parse_rfc3339(c.text);
        ASSERT_TRUE(back) << c.text;
        EXPECT_EQ(*back, c.instant) << c.text;
    }
}

// Instants outside the years 1 to 9999 are never read, but the writer, which
// also words messages, still gives them text: years outside 0-9999 with their
// sign, as RFC 3339 has no room for them.
TEST(Rfc3339Format, InstantsNoReaderTakesAreStillWritten) {
    const struct {
        Instant instant;
        const char* text;
    } cases[] = {
        {{-62'135'596'801, 0}, "0000-12-31T23:59:59Z"},
        {{-62'167'219'200, 0}, "0000-01-01T00:00:00Z"},
        {{-62'198'755'200, 0}, "-0001-01-01T00:00:00Z"},
        {{-62'167'219'201, 999'000'000}, "-0001-12-31T23:59:59.999Z"},
        {{-377'736'739'200, 0}, "-10000-01-01T00:00:00Z"},
        {{253'402'300'800, 0}, "+10000-01-01T00:00:00Z"},
        {{8'210'298'412'799, 10'000}, "+262143-12-31T23:59:59.000010Z"},
        {{3'093'527'980'800, 0}, "+100000-01-01T00:00:00Z"},
    };
    // These texts parse back as OutOfRange rather than as a syntax error. The grammar therefore
    // recognises the signed and longer years the writer produces, and only the range check refuses
    // them.
    for (const auto& c : cases) {
        EXPECT_EQ(format_rfc3339(c.instant), c.text);
        auto back = parse_rfc3339(c.text);
        ASSERT_FALSE(back) << c.text;
        EXPECT_EQ(back.error(), orvane::base::Rfc3339Error::OutOfRange) << c.text;
    }
}

// The range holds once the offset is applied: an offset may carry a year in
// range out of it, or a year out of range into it. What is read is written
// back as text that reads to the same instant.
TEST(Rfc3339Parse, RangeOfYearsAfterTheOffset) {
    const struct {
        const char* text;
        const char* written;  // null: refused as out of range
    } cases[] = {
        {"9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999999Z"},
        {"9999-12-31T23:59:59.999999999+00:00", "9999-12-31T23:59:59.999999999Z"},
        {"9999-12-31T23:59:59+00:01", "9999-12-31T23:58:59Z"},
        {"+10000-01-01T00:00:00+00:01", "9999-12-31T23:59:00Z"},
        {"+10000-01-01T23:58:59.5+23:59", "9999-12-31T23:59:59.500Z"},
        {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
        {"0001-01-01T00:00:00-00:01", "0001-01-01T00:01:00Z"},
        {"0000-12-31T23:59:00-00:01", "0001-01-01T00:00:00Z"},
        {"-0000-12-31T00:01:00-23:59", "0001-01-01T00:00:00Z"},
        {"1-1-1T0:0:0Z", "0001-01-01T00:00:00Z"},
        {"9999-12-31T23:59:59-00:01", nullptr},
        {"9999-12-31T00:01:00-23:59", nullptr},
        {"+262143-12-31T23:59:59-23:59", nullptr},
        {"+10000-01-01T00:00:00Z", nullptr},
        {"+10000-01-01T00:00:00.000000001+00:00", nullptr},
        {"0001-01-01T00:00:00+00:01", nullptr},
        {"0001-01-01T23:58:59.999999999+23:59", nullptr},
        {"0000-12-31T23:59:59.999999999Z", nullptr},
        {"0000-12-31T23:59:59Z", nullptr},
        {"-0001-01-01T00:00:00Z", nullptr},
        {"-262143-01-01T00:00:00Z", nullptr},
        {"+2147483647-12-31T23:59:59Z", nullptr},
        {"-2147483648-01-01T00:00:00Z", nullptr},
    };
    // The check runs on the UTC result. +10000-01-01T00:00:00+00:01 moves back one minute to
    // 9999-12-31T23:59:00Z and is accepted, while 0001-01-01T00:00:00+00:01 falls before year 1
    // and is refused.
    for (const auto& c : cases) {
        const auto instant = parse_rfc3339(c.text);
        if (c.written == nullptr) {
            ASSERT_FALSE(instant) << c.text;
            // Every refusal in this table must be the out-of-range error, including the years at
            // the edges of 32-bit signed range.
            EXPECT_EQ(rfc3339_error_text(instant.error()), "input is out of range") << c.text;
            continue;
        }
        ASSERT_TRUE(instant) << c.text << ": " << rfc3339_error_text(instant.error());
        EXPECT_EQ(format_rfc3339(*instant), c.written) << c.text;
        // Writing the instant and reading it again must give the same instant, so the written text
        // is stable under a second round trip.
        const auto again = parse_rfc3339(format_rfc3339(*instant));
        ASSERT_TRUE(again) << c.text;
        EXPECT_EQ(*again, *instant) << c.text;
    }
}

// The accepted spellings include lowercase t and z, a space for T, UTC in any case, offsets with
// or without a colon, single-digit fields, spaces around separators, trailing whitespace and a
// leading plus on the year. A two-digit year such as 24 is taken as the year 24, not 2024.
TEST(Rfc3339Parse, LenientForms) {
    const struct {
        const char* text;
        Instant instant;
    } cases[] = {
        {"2024-05-01T12:00:00Z", {kNoon, 0}},
        {"2024-05-01t12:00:00z", {kNoon, 0}},
        {"2024-05-01 12:00:00UTC", {kNoon, 0}},
        {"2024-05-01T12:00:00 utc ", {kNoon, 0}},
        {"2024-05-01T14:00:00+02:00", {kNoon, 0}},
        {"2024-05-01T10:30:00-0130", {kNoon, 0}},
        {"2024-05-01T10:30:00\xE2\x88\x92"
         "01: :30",
         {kNoon, 0}},
        {"2024-5-1T12:0:0Z", {kNoon, 0}},
        {" 2024 - 05 -01T 12 : 00 : 00 Z", {kNoon, 0}},
        {"2024-05-01T12:00:00.5Z", {kNoon, 500'000'000}},
        {"2024-05-01T12:00:00.123456789123Z", {kNoon, 123'456'789}},
        {"2024-05-01T12:00:00.000000001Z", {kNoon, 1}},
        {"2024-05-01T00:00:00+23:59", {kNoon - 12 * 3600 - 86'340, 0}},
        {"2024-05-01T12:00:00Z\t\n", {kNoon, 0}},
        {"+2024-05-01T12:00:00Z", {kNoon, 0}},
        {"24-05-01T12:00:00Z", {-61'399'339'200, 0}},
    };
    // Fractions longer than nine digits are truncated, so .123456789123 gives 123'456'789. An
    // offset of +23:59 subtracts 86'340 seconds from local midnight, which is kNoon - 12 * 3600.
    for (const auto& c : cases) {
        auto instant = parse_rfc3339(c.text);
        ASSERT_TRUE(instant) << c.text << ": " << rfc3339_error_text(instant.error());
        EXPECT_EQ(*instant, c.instant) << c.text;
    }
}

// A missing zone gives "not enough for unique date and time". Bad separators, an empty fraction
// followed by Z, or a five-digit unsigned year give invalid characters. A cut-off fraction or
// offset gives premature end. Text after a complete time gives trailing input. Impossible fields
// and huge years give out of range.
TEST(Rfc3339Parse, RefusalsCarryTheParserMessage) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"", "premature end of input"},
        {"2024-05-01", "input is not enough for unique date and time"},
        {"2024-05-01T12:00:00", "input is not enough for unique date and time"},
        {"2024-05-01T12:00:00  ", "input is not enough for unique date and time"},
        {"2024-05-01X12:00:00Z", "input contains invalid characters"},
        {"2024/05/01T12:00:00Z", "input contains invalid characters"},
        {"20245-05-01T12:00:00Z", "input contains invalid characters"},
        {"2024-05-01T12:00:00.Z", "input contains invalid characters"},
        {"2024-05-01T12:00:00.", "premature end of input"},
        {"2024-05-01T12:00:00+2", "premature end of input"},
        {"2024-05-01T12:00:00+02", "premature end of input"},
        {"2024-05-01T12:00:00+0x:00", "input contains invalid characters"},
        {"2024-05-01T12:00:00Zjunk", "trailing input"},
        {"2024-05-01T12:00:00+02:00:00", "trailing input"},
        {"2024-13-01T12:00:00Z", "input is out of range"},
        {"2024-02-30T12:00:00Z", "input is out of range"},
        {"2023-02-29T12:00:00Z", "input is out of range"},
        {"2024-05-01T24:00:00Z", "input is out of range"},
        {"2024-05-01T12:60:00Z", "input is out of range"},
        {"2024-05-01T12:00:60Z", "input is out of range"},
        {"2024-05-01T12:00:00+24:00", "input is out of range"},
        {"2024-05-01T12:00:00+00:60", "input is out of range"},
        {"+300000-01-01T00:00:00Z", "input is out of range"},
        {"+2147483648-01-01T00:00:00Z", "input is out of range"},
        {"+99999999999999999999-01-01T00:00:00Z", "input is out of range"},
        {"99999-01-01T00:00:00Z", "input contains invalid characters"},
    };
    for (const auto& c : cases) {
        auto instant = parse_rfc3339(c.text);
        ASSERT_FALSE(instant) << c.text;
        EXPECT_EQ(rfc3339_error_text(instant.error()), c.message) << c.text;
    }
}

// The form the system writes is read on a short path; the lenient grammar,
// which a leading space sends every text to, must agree with it on every
// text of that shape, in range or not.
TEST(Rfc3339Parse, WrittenFormAgreesWithTheGrammar) {
    // A fixed seed keeps the 20'000 generated texts the same on every run.
    std::mt19937 random(20261217);
    // Returns count characters, each from '0' to '0' + spread - 1. Each field's leading digit has
    // a small spread, so months reach 00 to 19, days 00 to 39, hours 00 to 29, and minutes and
    // seconds 00 to 69.
    const auto digits = [&random](std::size_t count, int spread) {
        std::string out;
        for (std::size_t i = 0; i < count; ++i) out += static_cast<char>('0' + random() % spread);
        return out;
    };
    std::size_t read = 0;
    for (int i = 0; i < 20'000; ++i) {
        // Months, days, hours, minutes and seconds mostly in range, some past it.
        std::string text = digits(4, 10) + "-" + digits(1, 2) + digits(1, 10) + "-" + digits(1, 4) + digits(1, 10) +
                           "T" + digits(1, 3) + digits(1, 10) + ":" + digits(1, 7) + digits(1, 10) + ":" +
                           digits(1, 7) + digits(1, 10);
        // Half the texts get a fraction of 1 to 11 digits, so fractions longer than nine digits
        // are included.
        if (random() % 2 == 0) text += "." + digits(1 + random() % 11, 10);
        text += random() % 8 == 0 ? "z" : "Z";
        const auto written = parse_rfc3339(text);
        // Both parses must agree on success, on the instant, and on the specific error.
        const auto grammar = parse_rfc3339(" " + text);
        ASSERT_EQ(written.has_value(), grammar.has_value()) << text;
        if (written) {
            EXPECT_EQ(*written, *grammar) << text;
            ++read;
        } else {
            EXPECT_EQ(written.error(), grammar.error()) << text;
        }
    }
    // More than 5'000 texts must parse, so the comparison covers accepted instants as well as
    // refusals.
    EXPECT_GT(read, 5'000u);
}

TEST(Rfc3339, ClockIsPlausible) {
    const Instant now = now_utc();
    // Only loose bounds are checked: seconds above a fixed lower mark and nanos below one second.
    EXPECT_GT(now.unix_seconds, 1'700'000'000);
    EXPECT_LT(now.nanos, 1'000'000'000u);
}

}  // namespace
