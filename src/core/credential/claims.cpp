/*
 * Checks a CapabilityClaims value in a fixed order and returns the first failing check as an
 * Error, or success.
 */
#include "core/credential/claims.hpp"

#include <string>

namespace orvane::core {

std::expected<void, Error> CapabilityClaims::validate() const {
    if (tools.empty()) return std::unexpected(Error::missing_field("tools"));
    // Zero is rejected and kMaxValidForSecs itself, 3,153,600,000, passes, so the accepted range
    // is 1 to 3,153,600,000 inclusive.
    if (valid_for_secs == 0) return std::unexpected(Error::out_of_bounds("valid_for_secs", "must be > 0"));
    if (valid_for_secs > kMaxValidForSecs) {
        return std::unexpected(Error::out_of_bounds(
            "valid_for_secs", "maximum allowed value is " + std::to_string(kMaxValidForSecs) + " (100 years)"));
    }
    if (max_delegation_depth > kMaxDelegationDepth) {
        return std::unexpected(Error::out_of_bounds("max_delegation_depth",
                                                    "maximum allowed value is " + std::to_string(kMaxDelegationDepth)));
    }
    if (autonomy_level > kMaxAutonomyLevel) {
        return std::unexpected(Error::out_of_bounds("autonomy_level", "must be 0-3"));
    }
    if (on_behalf_of) {
        // An authorization that expires at the very moment it was granted is rejected as well.
        if (on_behalf_of->expires_at <= on_behalf_of->authorized_at) {
            return std::unexpected(Error::out_of_bounds("on_behalf_of.expires_at",
                                                        "human authorization expires at or before it was granted"));
        }
        // This check runs only when there is an on_behalf_of; the first tool without consent is
        // moved into the error.
        if (auto tool = on_behalf_of->first_unconsented_tool(tools)) {
            return std::unexpected(Error::consent_violation(std::move(*tool)));
        }
    }
    return {};
}

}  // namespace orvane::core
