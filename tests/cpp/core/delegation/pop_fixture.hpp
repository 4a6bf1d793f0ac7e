#pragma once

// A chain to present: the delegation setup with a credential that carries a
// status reference, a token minted by the first agent and handed on twice,
// with resources, budgets and action-cost limits on every hop so that each
// hop record field is present on the wire. Beside it: CBOR items written by
// hand, for inputs the record writer never makes, and the sorting of a
// changed presentation that was still accepted into the parts no signature
// covers.

#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "base/rfc3339.hpp"
#include "core/credential/credential_issue.hpp"
#include "core/credential/credential_status.hpp"
#include "core/delegation/delegation_chain.hpp"
#include "core/delegation/pop.hpp"

namespace orvane::fixtures {

// `instant` moved by a signed number of nanoseconds.
inline base::Instant nanos_later(base::Instant instant, std::int64_t nanos) {
    constexpr std::int64_t kPerSecond = 1'000'000'000;
    std::int64_t seconds = instant.unix_seconds + nanos / kPerSecond;
    std::int64_t rest = static_cast<std::int64_t>(instant.nanos) + nanos % kPerSecond;
    if (rest < 0) {
        rest += kPerSecond;
        --seconds;
    } else if (rest >= kPerSecond) {
        rest -= kPerSecond;
        ++seconds;
    }
    return base::Instant{seconds, static_cast<std::uint32_t>(rest)};
}

inline base::Instant secs_later(base::Instant instant, std::int64_t seconds) {
    return nanos_later(instant, seconds * 1'000'000'000);
}

// A fresh challenge issued at `at` (the nonce still from the random source).
inline core::PopChallenge challenge_at(base::Instant at, std::optional<std::string> audience = "rp.example") {
    auto challenge = core::PopChallenge::create(std::move(audience));
    if (!challenge) throw std::runtime_error("challenge: " + challenge.error().message());
    challenge->issued_at = at;
    return std::move(*challenge);
}

inline core::ProofOfPossession proved(const core::DelegationToken& token, const core::PopChallenge& challenge,
                                      const core::AgentIdentity& agent) {
    auto proof = core::prove_possession(token, challenge, agent);
    if (!proof) throw std::runtime_error("prove: " + proof.error().message());
    return std::move(*proof);
}

struct PopChain {
    DelegationSetup s;
    core::DelegationToken minted;  // the root agent's
    core::DelegationToken middle;  // handed on to s.second
    core::DelegationToken leaf;    // handed on to s.third
    core::Action action;           // what the leaf token allows: read db/orders at cost 3

    PopChain() : s(capability_claims({"read", "write", "delete"})) {
        auto vc = core::issue_credential(s.anchor, s.root.did(), capability_claims({"read", "write", "delete"}),
                                         core::CredentialStatus::make("https://status.example/lists/1", 7));
        if (!vc) throw std::runtime_error("credential: " + vc.error().message());
        s.vc = std::move(*vc);
        minted = s.mint(scope({"read", "write"}, 100, 2, {"db/orders", "db/users"}, 50));
        middle = attenuated(minted, scope({"read", "write"}, 50, 1, {"db/orders"}, 20), s.second);
        leaf = attenuated(middle, scope({"read"}, 10, 0, {"db/orders"}, 5), s.third);
        action = action_for("read");
        action.resource = "db/orders";
        action.parameters = R"({"id":42})";
        action.action_cost = 3;
    }

    static core::Scope scope(const std::vector<std::string>& tools, std::uint32_t budget, std::uint32_t depth,
                             const std::vector<std::string>& resources, std::uint32_t max_action_cost) {
        core::Scope scope = core::Scope::with_budget_and_depth(tools, budget, depth).with_resources(resources);
        scope.max_action_cost = max_action_cost;
        return scope;
    }

    core::Presentation present(const core::PopChallenge& challenge) const {
        auto presentation = core::Presentation::create(leaf, s.vc, challenge, s.third);
        if (!presentation) throw std::runtime_error("present: " + presentation.error().message());
        return std::move(*presentation);
    }
};

// ---------------------------------------------------------------- CBOR by hand

// The head of an item: major type and argument in the shortest form.
inline base::Bytes cbor_head(std::uint8_t major, std::uint64_t argument) {
    const auto initial = static_cast<std::uint8_t>(major << 5);
    if (argument < 24) return {static_cast<std::uint8_t>(initial | argument)};
    int width = 8;
    std::uint8_t info = 27;
    if (argument <= 0xff) {
        width = 1;
        info = 24;
    } else if (argument <= 0xffff) {
        width = 2;
        info = 25;
    } else if (argument <= 0xffff'ffff) {
        width = 4;
        info = 26;
    }
    base::Bytes head{static_cast<std::uint8_t>(initial | info)};
    for (int i = width - 1; i >= 0; --i) head.push_back(static_cast<std::uint8_t>(argument >> (8 * i)));
    return head;
}

inline base::Bytes cbor_text(std::string_view text) {
    base::Bytes item = cbor_head(3, text.size());
    item.insert(item.end(), text.begin(), text.end());
    return item;
}

inline const base::Bytes kCborNull{0xf6};

using CborEntries = std::vector<std::pair<std::string, base::Bytes>>;

// A definite map of text keys, in the order given.
inline base::Bytes cbor_map(const CborEntries& entries) {
    base::Bytes map = cbor_head(5, entries.size());
    for (const auto& [key, value] : entries) {
        const base::Bytes key_item = cbor_text(key);
        map.insert(map.end(), key_item.begin(), key_item.end());
        map.insert(map.end(), value.begin(), value.end());
    }
    return map;
}

// ---------------------------------------------------------------- what no signature covers

// The kinds of change a presentation may undergo and still be accepted:
// the same value read back (a hexadecimal letter's case, a lenient date
// form, a dropped null member, bytes after the item); a hop record's fields
// that no block signs (see Hop); the credential's members
// outside its signing payload (contexts, types, proof metadata, status
// reference); and, where no issued challenge is compared, the sub-second
// part of the challenge's issue instant, which the proof digest leaves out.
inline constexpr std::string_view kSameValue = "same value";
inline constexpr std::string_view kHopAuditField = "hop audit field";
inline constexpr std::string_view kCredentialStatus = "credential status reference";
inline constexpr std::string_view kCredentialUnsignedMember = "credential member outside its signing payload";
inline constexpr std::string_view kChallengeSubsecond = "sub-second part of the challenge's issue instant";

inline core::CapabilityCredential signed_members_only(core::CapabilityCredential credential) {
    credential.context.clear();
    credential.type.clear();
    credential.credential_status.reset();
    credential.proof.type.clear();
    credential.proof.created = {};
    credential.proof.verification_method.clear();
    credential.proof.proof_purpose.clear();
    return credential;
}

// Which unsigned parts `changed` differs from `original` in; nothing when
// it differs in anything else.
inline std::optional<std::set<std::string_view>> unsigned_difference(const core::Presentation& original,
                                                                     const core::Presentation& changed) {
    if (changed.to_cbor() == original.to_cbor()) return std::set<std::string_view>{kSameValue};
    std::set<std::string_view> kinds;

    const core::DelegationToken& a = original.token;
    const core::DelegationToken& b = changed.token;
    if (a.biscuit != b.biscuit || a.hops.size() != b.hops.size()) return std::nullopt;
    for (std::size_t i = 0; i < a.hops.size(); ++i) {
        const core::Hop& x = a.hops[i];
        const core::Hop& y = b.hops[i];
        if (x.agent_did != y.agent_did || x.delegation_public != y.delegation_public ||
            x.attestation != y.attestation) {
            return std::nullopt;
        }
        if (x != y) {
            if (!same_signed_record(x, y, i)) return std::nullopt;
            kinds.insert(kHopAuditField);
        }
    }

    if (signed_members_only(original.credential) != signed_members_only(changed.credential)) return std::nullopt;
    if (original.credential.credential_status != changed.credential.credential_status) {
        kinds.insert(kCredentialStatus);
    }
    core::CapabilityCredential status_aside = changed.credential;
    status_aside.credential_status = original.credential.credential_status;
    if (status_aside != original.credential) kinds.insert(kCredentialUnsignedMember);

    core::ProofOfPossession proof = changed.proof;
    if (proof.challenge.issued_at.unix_seconds == original.proof.challenge.issued_at.unix_seconds) {
        proof.challenge.issued_at.nanos = original.proof.challenge.issued_at.nanos;
    }
    if (proof != original.proof) return std::nullopt;
    if (proof.challenge != changed.proof.challenge) kinds.insert(kChallengeSubsecond);
    return kinds;
}

}  // namespace orvane::fixtures
