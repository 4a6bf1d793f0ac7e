#pragma once

// A capability credential issued on the strength of a validated JWT-SVID.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "core/credential/credential.hpp"
#include "core/error.hpp"
#include "core/identity/anchor.hpp"
#include "core/spiffe/jwt_svid.hpp"

namespace orvane::core {

// The anchor issues to `agent_did` a credential for `tools` whose
// `authorized_by` is the SVID's SPIFFE ID; no other claim is set, no
// principal is bound and no status attached. The credential lives
// `valid_for_secs` from now whatever the SVID's own expiry, and the agent DID
// is not tied to the SVID: holding a ValidatedSvid is the gate. Fails only as
// issuance does (MissingField for no tools, OutOfBounds for the depth or
// lifetime, the signer's error).
std::expected<CapabilityCredential, Error> issue_from_svid(const TrustAnchor& anchor, std::string agent_did,
                                                           const ValidatedSvid& svid, std::vector<std::string> tools,
                                                           std::uint32_t max_delegation_depth,
                                                           std::uint64_t valid_for_secs);

}  // namespace orvane::core
