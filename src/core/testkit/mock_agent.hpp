#pragma once

// An agent of a mock organisation: a fresh did:key identity and the
// credential its organisation issued to it. The identity's keys stay inside:
// the agent mints tokens and answers challenges itself, so a test never
// handles key material.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/credential/credential.hpp"
#include "core/delegation/pop.hpp"
#include "core/delegation/token.hpp"
#include "core/error.hpp"
#include "core/identity/identity.hpp"

namespace orvane::core {

class MockOrg;

// Made only by MockOrg::issue_agent, whole, and never changed afterwards.
class MockAgent {
public:
    MockAgent(MockAgent&&) noexcept = default;
    MockAgent& operator=(MockAgent&&) noexcept = default;
    MockAgent(const MockAgent&) = delete;
    MockAgent& operator=(const MockAgent&) = delete;

    const std::string& did() const { return identity_.did(); }
    const CapabilityCredential& credential() const { return credential_; }

    // A token rooted at this agent's credential with this agent as its first
    // hop; minting's own checks decide (a tool the credential lacks, a
    // ttl_secs above the autonomy ceiling, 3600 s for the kit's credentials).
    std::expected<DelegationToken, Error> mint(const std::vector<std::string>& tools,
                                               std::optional<std::uint32_t> budget_usd, std::uint32_t max_depth,
                                               std::uint64_t ttl_secs) const;

    // The token, a copy of this agent's credential and a proof of possession
    // over `challenge`; only the token's leaf agent can make one.
    std::expected<Presentation, Error> present(DelegationToken token, const PopChallenge& challenge) const;

private:
    friend class MockOrg;
    MockAgent(AgentIdentity identity, CapabilityCredential credential)
        : identity_(std::move(identity)), credential_(std::move(credential)) {}

    AgentIdentity identity_;
    CapabilityCredential credential_;
};

}  // namespace orvane::core
