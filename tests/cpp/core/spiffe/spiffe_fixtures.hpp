#pragma once

// Keys and tokens of the SPIFFE tests: a trust domain's Ed25519 and P-256
// signing anchors, and JWT-SVIDs they sign with the headers and claims a test
// writes out.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/base64.hpp"
#include "base/rfc3339.hpp"
#include "core/identity/anchor.hpp"
#include "core/spiffe/trust_bundle.hpp"
#include "support/core_fixtures.hpp"

namespace orvane::fixtures {

// 2030-01-01T00:00:00Z, the expiry of the tests' tokens, and a moment well before it.
inline constexpr std::int64_t kSvidExpiry = 1'893'456'000;
inline constexpr base::Instant kBeforeExpiry{kSvidExpiry - 3600, 0};

// The message of an SvidValidation error with this payload.
inline std::string svid_error(std::string_view payload) { return "SVID validation failed: " + std::string(payload); }

inline std::string svid_claims(std::string_view sub, std::string_view extra = R"(,"aud":["api"])") {
    return R"({"sub":")" + std::string(sub) + R"(","exp":)" + std::to_string(kSvidExpiry) + std::string(extra) + "}";
}

inline std::string svid_header(const core::TrustAnchor& anchor, std::string_view kid = "") {
    std::string header = anchor.algorithm() == core::KeyAlgorithm::P256 ? R"({"alg":"ES256")" : R"({"alg":"EdDSA")";
    if (!kid.empty()) header += R"(,"kid":")" + std::string(kid) + "\"";
    return header + R"(,"typ":"JWT"})";
}

// A bundle holding the anchor's key under the kid.
inline void add_anchor_key(core::SpiffeTrustBundle& bundle, const core::TrustAnchor& anchor,
                           std::optional<std::string> kid = std::nullopt) {
    const auto& key = anchor.public_key();
    const auto added = key.algorithm == core::KeyAlgorithm::P256 ? bundle.add_p256_key(std::move(kid), key.bytes)
                                                                 : bundle.add_ed25519_key(std::move(kid), key.bytes);
    if (!added) throw std::runtime_error("cannot add an anchor's key to a bundle");
}

}  // namespace orvane::fixtures
