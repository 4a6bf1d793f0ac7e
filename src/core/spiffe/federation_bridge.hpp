#pragma once

// The trust bundles of federated peer trust domains, each at the trust level
// the relying party gives it. A JWT-SVID is routed by the trust domain its
// (not yet verified) "sub" names, validated in full by that domain's bundle
// only, and the validated SPIFFE ID must still name that domain: a key of
// one domain never vouches for a workload of another.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/rfc3339.hpp"
#include "core/credential/credential.hpp"
#include "core/error.hpp"
#include "core/identity/anchor.hpp"
#include "core/spiffe/spiffe_id.hpp"
#include "core/spiffe/trust_bundle.hpp"
#include "core/trust/trust_level.hpp"

namespace orvane::core {

struct FederatedDomain {
    SpiffeTrustBundle bundle;
    TrustLevel trust_level = TrustLevel::Unverified;
};

// A workload validated through the bridge. It keeps the level its domain had
// when it was validated; replacing the domain later does not change it.
struct FederatedIdentity {
    SpiffeId spiffe_id;
    std::string trust_domain;  // the domain the token was routed to, that of spiffe_id
    TrustLevel trust_level = TrustLevel::Unverified;
    base::Instant expires_at;  // whole seconds
    std::vector<std::string> audiences;

    // issue_from_svid with this identity's SPIFFE ID. Neither the level nor
    // the expiry is consulted: choosing which levels may issue is the caller's.
    std::expected<CapabilityCredential, Error> issue_credential(const TrustAnchor& anchor, std::string agent_did,
                                                                std::vector<std::string> tools,
                                                                std::uint32_t max_delegation_depth,
                                                                std::uint64_t valid_for_secs) const;
};

class FederationBridge {
public:
    FederationBridge() = default;

    // Imports the JWKS and puts the domain under `trust_domain`, replacing
    // any earlier keys and level of that text whole. The text is stored as
    // given (no "spiffe://", exact case): a text no SPIFFE ID can name is
    // kept but never matched. A failed import changes nothing.
    std::expected<void, Error> add_domain_from_jwks(std::string trust_domain, std::string_view jwks,
                                                    TrustLevel trust_level);

    // Every domain once, in no particular order.
    std::vector<std::string> trusted_domains() const;

    // Routes by the unverified "sub", then validates the whole token with
    // that domain's bundle at `now` (SvidValidation: "malformed JWT", "JWT
    // payload base64url: {}", "JWT payload JSON: {}", "JWT missing sub", the
    // SPIFFE ID's errors, "trust domain '{}' is not federated", then the
    // bundle's own, and "SVID trust domain changed after verification").
    std::expected<FederatedIdentity, Error> validate_at(std::string_view token,
                                                        const std::optional<std::string>& expected_audience,
                                                        base::Instant now) const;

    // The same at the current UTC time.
    std::expected<FederatedIdentity, Error> validate(std::string_view token,
                                                     const std::optional<std::string>& expected_audience) const;

private:
    std::unordered_map<std::string, FederatedDomain> domains_;
};

}  // namespace orvane::core
