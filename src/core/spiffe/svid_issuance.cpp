/*
 * Issues a capability credential from a validated SVID: a fresh claim set takes the given tools,
 * depth and lifetime, plus the SVID's SPIFFE URI as authorized_by, and general issuance does the
 * rest.
 */
#include "core/spiffe/svid_issuance.hpp"

#include <optional>
#include <utility>

#include "core/credential/claims.hpp"
#include "core/credential/credential_issue.hpp"

namespace orvane::core {

std::expected<CapabilityCredential, Error> issue_from_svid(const TrustAnchor& anchor, std::string agent_did,
                                                           const ValidatedSvid& svid, std::vector<std::string> tools,
                                                           std::uint32_t max_delegation_depth,
                                                           std::uint64_t valid_for_secs) {
    CapabilityClaims claims;
    claims.tools = std::move(tools);
    claims.max_delegation_depth = max_delegation_depth;
    claims.valid_for_secs = valid_for_secs;
    // The URI is the parsed "sub" text, byte for byte.
    claims.authorized_by = svid.spiffe_id.uri();
    // Every failure comes from issuance's own checks; nothing here checks the SVID's expiry or
    // audiences.
    return issue_credential(anchor, std::move(agent_did), std::move(claims), std::nullopt);
}

}  // namespace orvane::core
