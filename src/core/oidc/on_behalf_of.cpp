/*
 * Turns a validated token's principal into a capability credential for an agent. It first holds
 * the token's actor to the receiving agent, then derives the person's HumanIdentity and records
 * their consent through authorize. The resulting claims go to issue_credential_at. The untimed
 * form reads the clock once and uses that instant as both the grant time and the issuance time.
 */
#include "core/oidc/on_behalf_of.hpp"

#include <utility>

#include "core/credential/claims.hpp"
#include "core/credential/credential_issue.hpp"

namespace orvane::core {

std::expected<CapabilityCredential, Error> issue_on_behalf_of_at(
    const TrustAnchor& anchor, std::string agent_did, const VerifiedHumanPrincipal& principal,
    std::vector<std::string> tools, std::vector<std::string> resource_authority, AuthoritySource resource_source,
    std::uint32_t max_delegation_depth, std::uint64_t valid_for_secs, base::Instant now) {
    // A token without an actor binds to any agent. validate_id_token_at compares the actor only
    // when an expected agent was given, so this is where it meets the agent actually receiving the
    // credential.
    if (principal.acted_by && *principal.acted_by != agent_did) {
        return std::unexpected(Error::oidc_validation("token actor '" + *principal.acted_by +
                                                      "' does not match the presenting agent '" + agent_did + "'"));
    }
    auto identity = principal.human_identity();
    if (!identity) return std::unexpected(std::move(identity.error()));

    // Example: scope {"read"} with no resource authority gives Attested even when resource_source
    // is Asserted. If any resource authority is given, resource_source is kept.
    const AuthoritySource source =
        !principal.scope.empty() && resource_authority.empty() ? AuthoritySource::Attested : resource_source;
    CapabilityClaims claims;
    claims.tools = std::move(tools);
    claims.max_delegation_depth = max_delegation_depth;
    claims.valid_for_secs = valid_for_secs;
    claims.on_behalf_of =
        identity->authorize(now, principal.expires_at, principal.scope, std::move(resource_authority), source);
    return issue_credential_at(anchor, std::move(agent_did), std::move(claims), std::nullopt, now);
}

std::expected<CapabilityCredential, Error> issue_on_behalf_of(
    const TrustAnchor& anchor, std::string agent_did, const VerifiedHumanPrincipal& principal,
    std::vector<std::string> tools, std::vector<std::string> resource_authority, AuthoritySource resource_source,
    std::uint32_t max_delegation_depth, std::uint64_t valid_for_secs) {
    return issue_on_behalf_of_at(anchor, std::move(agent_did), principal, std::move(tools),
                                 std::move(resource_authority), resource_source, max_delegation_depth, valid_for_secs,
                                 base::now_utc());
}

}  // namespace orvane::core
