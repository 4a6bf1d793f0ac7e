/*
 * Checks read_numeric_date against claim objects that are parsed from JSON text, so each number
 * keeps the C++ type the JSON reader gives it. The four rule sets combine whole or fractional
 * numbers with either the representable date range or any Instant. Each case expects either an
 * Instant or a Cause, and every refusal is tagged as the payload with the claim name as detail.
 * Further tests check required versus optional presence and the bounds of
 * is_representable_instant.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/record/json_record.hpp"
#include "core/jose/numeric_date.hpp"

namespace orvane::core::jose {
namespace {

using base::Instant;
using nlohmann::json;

// The last and first whole seconds of the system's dates: the end of the
// year 9999 and the start of the year 1.
constexpr std::int64_t kLastRepresentable = 253'402'300'799;
constexpr std::int64_t kFirstRepresentable = -62'135'596'800;
// kMin and kMax are the ends of the Instant seconds field used by the DateRange::Instant cases.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Defaults: integers only, the representable range, and the claim required (see the Presence
// test).
constexpr NumericDateRules kWholeRepresentable{};  // the status list's "iat", SD-JWT's "exp" and "iat"
constexpr NumericDateRules kFractionsAnyInstant{.numbers = DateNumbers::Fractions, .range = DateRange::Instant};
constexpr NumericDateRules kWholeAnyInstant{.numbers = DateNumbers::Integers, .range = DateRange::Instant};
constexpr NumericDateRules kFractionsRepresentable{.numbers = DateNumbers::Fractions,
                                                   .range = DateRange::Representable};

// The claims as the JSON reader gives them, so that numbers take the types
// the reader chooses (every non-negative integer unsigned, any fraction or
// exponent a double).
json claims_with(const std::string& value_text) {
    auto claims = base::parse_json_value(R"({"exp":)" + value_text + "}");
    EXPECT_TRUE(claims) << value_text;
    // When parsing fails the claims become null, which the reader treats as having no "exp".
    return claims ? *claims : json();
}

TEST(NumericDate, ValuesUnderEachRule) {
    struct Case {
        std::string text;
        NumericDateRules rules;
        std::optional<Instant> instant;  // none: refused
        // Only refused cases read this, and each one sets it explicitly.
        Cause cause = Cause::DateMissing;
    };
    // Traces: "-0.5" floors to second -1 plus 0.5 s. "0.9999999999" truncates to 999999999 ns
    // instead of rounding up to 1 s. "1.0" and "1e3" are doubles to the reader, so integer-only
    // rules refuse them even though their values are whole. 2^63 as an integer
    // (9223372036854775808) or as a double is beyond an Instant, while -2^63 as a double is
    // exactly kMin. "253402300799.5" stays inside the last representable second, but
    // "-62135596800.5" falls before the first one.
    const Case cases[] = {
        {"1700000000", kWholeRepresentable, Instant{1'700'000'000, 0}},
        {"0", kWholeRepresentable, Instant{0, 0}},
        {"-1", kWholeRepresentable, Instant{-1, 0}},
        {"-0", kWholeRepresentable, Instant{0, 0}},
        {std::to_string(kLastRepresentable), kWholeRepresentable, Instant{kLastRepresentable, 0}},
        {std::to_string(kLastRepresentable + 1), kWholeRepresentable, std::nullopt, Cause::DateNotRepresentable},
        {std::to_string(kLastRepresentable + 1), kWholeAnyInstant, Instant{kLastRepresentable + 1, 0}},
        {std::to_string(kFirstRepresentable), kWholeRepresentable, Instant{kFirstRepresentable, 0}},
        {std::to_string(kFirstRepresentable - 1), kWholeRepresentable, std::nullopt, Cause::DateNotRepresentable},
        {std::to_string(kMax), kWholeRepresentable, std::nullopt, Cause::DateNotRepresentable},
        {std::to_string(kMax), kWholeAnyInstant, Instant{kMax, 0}},
        {std::to_string(kMin), kWholeAnyInstant, Instant{kMin, 0}},
        {"9223372036854775808", kWholeAnyInstant, std::nullopt, Cause::DateBeyondInstant},
        {"18446744073709551615", kFractionsAnyInstant, std::nullopt, Cause::DateBeyondInstant},
        {"18446744073709551616", kFractionsAnyInstant, std::nullopt, Cause::DateBeyondInstant},  // a double
        {"1.5", kWholeRepresentable, std::nullopt, Cause::DateNotInteger},
        {"1.0", kWholeAnyInstant, std::nullopt, Cause::DateNotInteger},
        {"1e3", kWholeAnyInstant, std::nullopt, Cause::DateNotInteger},
        {"1.5", kFractionsAnyInstant, Instant{1, 500'000'000}},
        {"1e3", kFractionsAnyInstant, Instant{1000, 0}},
        {"-0.5", kFractionsAnyInstant, Instant{-1, 500'000'000}},
        {"2000000000.5", kFractionsRepresentable, Instant{2'000'000'000, 500'000'000}},
        {"0.9999999999", kFractionsAnyInstant, Instant{0, 999'999'999}},  // rounded down
        {"1e300", kFractionsAnyInstant, std::nullopt, Cause::DateBeyondInstant},
        {"-1e300", kFractionsAnyInstant, std::nullopt, Cause::DateBeyondInstant},
        {"9.2233720368547758e18", kFractionsAnyInstant, std::nullopt, Cause::DateBeyondInstant},  // 2^63
        {"-9.2233720368547758e18", kFractionsAnyInstant, Instant{kMin, 0}},                       // -2^63
        {"1e18", kFractionsRepresentable, std::nullopt, Cause::DateNotRepresentable},
        {"253402300799.5", kFractionsRepresentable, Instant{kLastRepresentable, 500'000'000}},
        {"253402300800", kFractionsRepresentable, std::nullopt, Cause::DateNotRepresentable},
        {"-62135596800", kFractionsRepresentable, Instant{kFirstRepresentable, 0}},
        {"-62135596800.5", kFractionsRepresentable, std::nullopt, Cause::DateNotRepresentable},
        {"253402300800", kFractionsAnyInstant, Instant{kLastRepresentable + 1, 0}},
        {"\"1700000000\"", kFractionsAnyInstant, std::nullopt, Cause::DateNotNumber},
        {"null", kFractionsAnyInstant, std::nullopt, Cause::DateNotNumber},
        {"true", kFractionsAnyInstant, std::nullopt, Cause::DateNotNumber},
        {"[1]", kFractionsAnyInstant, std::nullopt, Cause::DateNotNumber},
        {"{}", kFractionsAnyInstant, std::nullopt, Cause::DateNotNumber},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto date = read_numeric_date(claims_with(c.text), "exp", c.rules);
        if (c.instant) {
            // The result is an expected holding an optional. Both the outer value and the inner
            // instant must be present.
            ASSERT_TRUE(date) << static_cast<int>(date.error().cause);
            ASSERT_TRUE(*date);
            EXPECT_EQ(**date, *c.instant);
            continue;
        }
        ASSERT_FALSE(date);
        EXPECT_EQ(date.error().cause, c.cause);
        // Every refusal is placed in the payload and names the claim that was read.
        EXPECT_EQ(date.error().part, Part::Payload);
        EXPECT_EQ(date.error().detail, "exp");
    }
}

TEST(NumericDate, Presence) {
    constexpr NumericDateRules optional{.presence = DatePresence::Optional};
    // An object without the claim counts as absent, and so does a non-object (array, string or
    // null).
    for (const json& claims : {json::object(), json{{"iat", 1}}, json::array({1}), json("exp"), json()}) {
        SCOPED_TRACE(claims.dump());
        const auto required = read_numeric_date(claims, "exp");
        ASSERT_FALSE(required);
        EXPECT_EQ(required.error().cause, Cause::DateMissing);
        EXPECT_EQ(required.error().detail, "exp");
        // Under optional rules an absent claim is a success with no instant, not an error.
        const auto absent = read_numeric_date(claims, "exp", optional);
        ASSERT_TRUE(absent);
        EXPECT_FALSE(*absent);
    }
    // Present but unreadable is a failure whether or not the claim is required.
    const auto text = read_numeric_date(json{{"nbf", "soon"}}, "nbf", optional);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().cause, Cause::DateNotNumber);
    EXPECT_EQ(text.error().detail, "nbf");
    // A present optional claim still yields its instant.
    EXPECT_EQ(**read_numeric_date(json{{"nbf", 5}}, "nbf", optional), (Instant{5, 0}));
}

TEST(NumericDate, RepresentableDates) {
    // Both ends of the range count, along with 0 and the second before it.
    for (const std::int64_t seconds : {std::int64_t{0}, std::int64_t{-1}, kLastRepresentable, kFirstRepresentable}) {
        EXPECT_TRUE(base::is_representable_instant(seconds)) << seconds;
    }
    // The year 0 and the year 10000, which RFC 3339 and datetime do not hold,
    // and the widest years once held.
    for (const std::int64_t seconds : {kLastRepresentable + 1, kFirstRepresentable - 1, std::int64_t{-62'167'219'200},
                                       std::int64_t{8'210'298'412'799}, kMax, kMin}) {
        EXPECT_FALSE(base::is_representable_instant(seconds)) << seconds;
    }
}

}  // namespace
}  // namespace orvane::core::jose
