#pragma once

// Issuing a capability credential to an agent that acts for a person whose
// ID token was validated: the person becomes the credential's principal,
// the tools must lie within the scopes the person consented to at the
// provider, and the credential ends no later than the token.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "base/rfc3339.hpp"
#include "core/credential/credential.hpp"
#include "core/error.hpp"
#include "core/identity/anchor.hpp"
#include "core/oidc/id_token.hpp"
#include "core/principal/authority_source.hpp"

namespace orvane::core {

// Issued at `now`, which is also when the person's authorization counts as
// granted. The first failure, in this order: OidcValidation "token actor
// '{}' does not match the presenting agent '{}'" when the token named
// another agent as its actor (a grant to one agent never backs a credential
// for another); the principal's HumanIdentity::from_idp failure; then
// issuance's own (claims validation, consent, the signer). The entitlement
// source is `resource_source`, except Attested when the token carried
// scopes and no resource authority is given: the provider vouched for them.
std::expected<CapabilityCredential, Error> issue_on_behalf_of_at(
    const TrustAnchor& anchor, std::string agent_did, const VerifiedHumanPrincipal& principal,
    std::vector<std::string> tools, std::vector<std::string> resource_authority, AuthoritySource resource_source,
    std::uint32_t max_delegation_depth, std::uint64_t valid_for_secs, base::Instant now);

// The same at the system's UTC clock, read once.
std::expected<CapabilityCredential, Error> issue_on_behalf_of(
    const TrustAnchor& anchor, std::string agent_did, const VerifiedHumanPrincipal& principal,
    std::vector<std::string> tools, std::vector<std::string> resource_authority, AuthoritySource resource_source,
    std::uint32_t max_delegation_depth, std::uint64_t valid_for_secs);

}  // namespace orvane::core
