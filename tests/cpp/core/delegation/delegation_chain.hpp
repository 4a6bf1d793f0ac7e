#pragma once

// A chain to test against: an organisation's did:key anchor, a credential it
// issued to the first agent, and three did:key agents in chain order.

#include <cstdint>
#include <string>
#include <vector>

#include "core/credential/credential_issue.hpp"
#include "core/delegation/token.hpp"
#include "support/core_fixtures.hpp"
#include "support/core_matchers.hpp"

namespace orvane::fixtures {

struct DelegationSetup {
    core::TrustAnchor anchor = did_key_anchor();
    core::AgentIdentity root = agent_identity(core::DidKey{}, core::KeyAlgorithm::Ed25519);
    core::AgentIdentity second = agent_identity(core::DidKey{}, core::KeyAlgorithm::Ed25519);
    core::AgentIdentity third = agent_identity(core::DidKey{}, core::KeyAlgorithm::Ed25519);
    core::CapabilityCredential vc;

    explicit DelegationSetup(core::CapabilityClaims claims = capability_claims({"read", "write", "delete"})) {
        vc = issue(std::move(claims));
    }

    core::CapabilityCredential issue(core::CapabilityClaims claims) const {
        auto issued = core::issue_credential(anchor, root.did(), std::move(claims), std::nullopt);
        if (!issued) throw std::runtime_error("credential: " + issued.error().message());
        return std::move(*issued);
    }

    core::DelegationToken mint(core::Scope scope, std::uint64_t ttl_secs = 600) const {
        auto token = core::DelegationToken::mint(vc, std::move(scope), ttl_secs, root);
        if (!token) throw std::runtime_error("mint: " + token.error().message());
        return std::move(*token);
    }
};

inline core::DelegationToken attenuated(const core::DelegationToken& token, const core::Scope& narrow,
                                        const core::AgentIdentity& agent, std::uint64_t ttl_secs = 600) {
    auto next = token.attenuate(narrow, ttl_secs, agent);
    if (!next) throw std::runtime_error("attenuate: " + next.error().message());
    return std::move(*next);
}

inline core::Action action_for(std::string tool) {
    core::Action action;
    action.tool = std::move(tool);
    return action;
}

}  // namespace orvane::fixtures
