#pragma once

// The A2A identity header: a presentation as one header text between agents,
// and its check by the receiving agent, which issued no challenge of its own.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/delegation/pop.hpp"

namespace orvane::core {

inline constexpr std::string_view kA2aHeaderPrefix = "Orvane-A2A/1.";

// The prefix, then the presentation's CBOR in padded URL-safe Base64.
std::string to_a2a_header(const Presentation& presentation);
// OutOfBounds on "a2a_header" for a missing prefix or a body that is not
// strict padded URL-safe Base64; Cbor for bytes that are not a presentation.
std::expected<Presentation, Error> from_a2a_header(std::string_view header);
// The embedded challenge must name `expected_audience` and be fresh; then
// the whole presentation check runs against that challenge, now.
std::expected<void, Error> verify_a2a(const Presentation& presentation, const Action& action, const TrustAnchor& anchor,
                                      std::string_view expected_audience, std::int64_t max_age_secs);

}  // namespace orvane::core
