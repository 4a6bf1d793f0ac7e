/*
 * Makes a mock organisation from a freshly generated trust anchor, issues agents whose credentials
 * that anchor signs, and verifies presentations against the same anchor. issue_agent creates the
 * identity first and then the credential naming that identity's DID, so failure at either step
 * leaves no agent.
 */
#include "core/testkit/mock_org.hpp"

#include <utility>

#include "core/credential/claims.hpp"
#include "core/credential/credential_issue.hpp"
#include "core/identity/did.hpp"
#include "core/identity/identity.hpp"
#include "core/identity/key.hpp"

namespace orvane::core {

std::expected<MockOrg, Error> MockOrg::create(std::string name) {
    auto anchor = TrustAnchor::generate();
    // A failed key generation fails the creation, and no organisation exists.
    if (!anchor) return std::unexpected(std::move(anchor.error()));
    return MockOrg(std::move(*anchor), std::move(name));
}

std::expected<MockAgent, Error> MockOrg::issue_agent(std::vector<std::string> tools,
                                                     std::optional<std::uint32_t> budget_usd,
                                                     std::uint32_t max_delegation_depth,
                                                     std::uint64_t valid_for_secs) const {
    // Each call generates a new did:key identity, so two agents never share a DID or key.
    auto identity = AgentIdentity::create(DidKey{}, KeyAlgorithm::Ed25519);
    if (!identity) return std::unexpected(std::move(identity.error()));
    // Every other claim keeps its default: autonomy 0, asserted, nothing optional.
    CapabilityClaims claims;
    claims.tools = std::move(tools);
    claims.budget_usd = budget_usd;
    claims.max_delegation_depth = max_delegation_depth;
    claims.valid_for_secs = valid_for_secs;
    // The credential names the new identity's DID, which ties the agent's keys to it; issuance
    // checks the tools, depth and lifetime.
    auto credential = issue_credential(anchor_, identity->did(), std::move(claims), std::nullopt);
    if (!credential) return std::unexpected(std::move(credential.error()));
    // Only MockOrg can reach this constructor, as MockAgent's friend.
    return MockAgent(std::move(*identity), std::move(*credential));
}

std::expected<void, Error> verify_presented(const Presentation& presentation, const Action& action, const MockOrg& org,
                                            const PopChallenge& challenge, std::int64_t max_age_secs) {
    // The organisation contributes only its anchor; the presentation's own verification does every
    // check.
    return presentation.verify(action, org.anchor(), challenge, max_age_secs);
}

}  // namespace orvane::core
