#pragma once

// A mock organisation for trying whole flows on one machine: a fresh did:key
// trust anchor with a display name, which issues agents in one call and
// checks their presentations as a relying party that trusts it would. Every
// key comes from the random source; nothing is stored or configured.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/delegation/action.hpp"
#include "core/delegation/pop.hpp"
#include "core/error.hpp"
#include "core/identity/anchor.hpp"
#include "core/testkit/mock_agent.hpp"

namespace orvane::core {

// Created whole and never changed afterwards.
class MockOrg {
public:
    // A new Ed25519 did:key anchor; the name is kept as given, empty or not.
    static std::expected<MockOrg, Error> create(std::string name);

    MockOrg(MockOrg&&) noexcept = default;
    MockOrg& operator=(MockOrg&&) noexcept = default;
    MockOrg(const MockOrg&) = delete;
    MockOrg& operator=(const MockOrg&) = delete;

    const std::string& name() const { return name_; }
    const std::string& did() const { return anchor_.did(); }
    const TrustAnchor& anchor() const { return anchor_; }

    // A new Ed25519 did:key agent holding a credential of this organisation
    // (autonomy level 0, no resources, gates or principal). The claims are
    // checked by issuance: no tools is MissingField, a lifetime outside
    // 1..kMaxValidForSecs or a depth above kMaxDelegationDepth OutOfBounds.
    // On failure no agent exists.
    std::expected<MockAgent, Error> issue_agent(std::vector<std::string> tools, std::optional<std::uint32_t> budget_usd,
                                                std::uint32_t max_delegation_depth, std::uint64_t valid_for_secs) const;

private:
    MockOrg(TrustAnchor anchor, std::string name) : anchor_(std::move(anchor)), name_(std::move(name)) {}

    TrustAnchor anchor_;
    std::string name_;
};

// The presentation's token verified now, rooted at this organisation's
// anchor, for `action`; then its proof against `challenge`, at most
// `max_age_secs` old; then the request the proof is bound to, if any. No DID
// resolver: every hop's agent must be a did:key identity.
std::expected<void, Error> verify_presented(const Presentation& presentation, const Action& action, const MockOrg& org,
                                            const PopChallenge& challenge, std::int64_t max_age_secs);

}  // namespace orvane::core
