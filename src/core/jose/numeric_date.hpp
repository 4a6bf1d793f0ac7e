#pragma once

// NumericDate claims (RFC 7519: seconds since the epoch). Formats differ in
// what they read as one, so the rules are theirs to give.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/rfc3339.hpp"
#include "core/jose/failure.hpp"

namespace orvane::core::jose {

enum class DateNumbers : std::uint8_t {
    Integers,   // whole seconds only: a number written with a fraction or exponent is DateNotInteger
    Fractions,  // any finite number, kept to the nanosecond and rounded down
};

enum class DateRange : std::uint8_t {
    Representable,  // the system's dates, the years 1 to 9999: for a date that is kept
    Instant,        // any signed 64-bit count of seconds: for a date only compared
};

enum class DatePresence : std::uint8_t { Required, Optional };

struct NumericDateRules {
    DateNumbers numbers = DateNumbers::Integers;
    DateRange range = DateRange::Representable;
    DatePresence presence = DatePresence::Required;
};

// The member `name` of `claims`, in this order of failures: DateMissing
// (absent, or `claims` no object; nothing is returned when the claim is
// optional), DateNotNumber, DateNotInteger, DateBeyondInstant,
// DateNotRepresentable. Every failure names the claim in its detail.
std::expected<std::optional<base::Instant>, Failure> read_numeric_date(const nlohmann::json& claims,
                                                                       std::string_view name,
                                                                       const NumericDateRules& rules = {});

}  // namespace orvane::core::jose
