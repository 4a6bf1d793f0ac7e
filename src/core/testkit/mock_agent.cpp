/*
 * Both actions of a mock agent use its own credential and identity, so a caller gets tokens and
 * presentations without touching key material.
 */
#include "core/testkit/mock_agent.hpp"

#include <utility>

#include "core/delegation/scope.hpp"

namespace orvane::core {

std::expected<DelegationToken, Error> MockAgent::mint(const std::vector<std::string>& tools,
                                                      std::optional<std::uint32_t> budget_usd, std::uint32_t max_depth,
                                                      std::uint64_t ttl_secs) const {
    // The scope is built from the tools, budget and depth; ttl and the identity go to minting,
    // whose checks decide failure.
    return DelegationToken::mint(credential_, Scope::with_budget_and_depth(tools, budget_usd, max_depth), ttl_secs,
                                 identity_);
}

std::expected<Presentation, Error> MockAgent::present(DelegationToken token, const PopChallenge& challenge) const {
    // The token is moved into the presentation, which also carries this agent's credential.
    return Presentation::create(std::move(token), credential_, challenge, identity_);
}

}  // namespace orvane::core
