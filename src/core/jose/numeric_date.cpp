/*
 * Reads one NumericDate claim into an Instant under the caller's rules. JSON integers become whole
 * seconds, while floats are either refused or split into seconds and nanoseconds. Every failure is
 * a payload Failure whose detail names the claim.
 */
#include "core/jose/numeric_date.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace orvane::core::jose {
namespace {

std::expected<std::optional<base::Instant>, Failure> date_failure(Cause cause, std::string_view name) {
    return std::unexpected(Failure{cause, Part::Payload, std::string(name), std::nullopt});
}

}  // namespace

std::expected<std::optional<base::Instant>, Failure> read_numeric_date(const nlohmann::json& claims,
                                                                       std::string_view name,
                                                                       const NumericDateRules& rules) {
    // As in read_jwks, end() stands for "not found" when the claims are not an object.
    const auto found = claims.is_object() ? claims.find(name) : claims.end();
    if (!claims.is_object() || found == claims.end()) {
        if (rules.presence == DatePresence::Optional) return std::nullopt;
        return date_failure(Cause::DateMissing, name);
    }
    const nlohmann::json& value = *found;
    base::Instant instant{};
    // Unsigned is tested first because nlohmann stores a non-negative parsed integer as unsigned.
    // A value above INT64_MAX, such as 2^63, cannot become an Instant.
    if (value.is_number_unsigned()) {
        const auto seconds = value.get<std::uint64_t>();
        if (seconds > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return date_failure(Cause::DateBeyondInstant, name);
        }
        instant = base::Instant{static_cast<std::int64_t>(seconds), 0};
    } else if (value.is_number_integer()) {
        instant = base::Instant{value.get<std::int64_t>(), 0};
    } else if (value.is_number_float()) {
        if (rules.numbers == DateNumbers::Integers) return date_failure(Cause::DateNotInteger, name);
        const double seconds = value.get<double>();
        // 2^63 bounds what an Instant holds; the bounds are exact doubles.
        if (!std::isfinite(seconds) || seconds < -9.2233720368547758e18 || seconds >= 9.2233720368547758e18) {
            return date_failure(Cause::DateBeyondInstant, name);
        }
        const double whole = std::floor(seconds);
        // floor keeps the fraction non-negative for negative dates: -1.25 becomes whole -2 plus
        // 0.75, giving 750000000 ns. The min stops a fraction just under 1 from rounding up to a
        // full second.
        const auto nanos = static_cast<std::uint32_t>(std::min((seconds - whole) * 1e9, 999'999'999.0));
        instant = base::Instant{static_cast<std::int64_t>(whole), nanos};
    } else {
        return date_failure(Cause::DateNotNumber, name);
    }
    // Only the seconds are tested; the nanoseconds never change representability.
    if (rules.range == DateRange::Representable && !base::is_representable_instant(instant.unix_seconds)) {
        return date_failure(Cause::DateNotRepresentable, name);
    }
    return instant;
}

}  // namespace orvane::core::jose
