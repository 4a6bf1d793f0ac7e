#pragma once

// A delegation token: the Biscuit that carries a chain's authority, one hop
// record per link, and the fields read back from the Biscuit. Minting,
// attenuation and verification are its operations (mint.cpp,
// attenuation.cpp, verification.cpp); the wire form is token_cbor.cpp.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "base/record/record.hpp"
#include "base/rfc3339.hpp"
#include "core/credential/credential.hpp"
#include "core/credential/gate.hpp"
#include "core/delegation/action.hpp"
#include "core/delegation/scope.hpp"
#include "core/error.hpp"
#include "core/identity/anchor.hpp"
#include "core/identity/did_resolver.hpp"
#include "core/identity/identity.hpp"

namespace biscuit {
class Biscuit;
}

namespace orvane::core {

struct OpenedBiscuit;

// One link of a chain. Verification binds the agent, its delegation key and
// the attestation to the link's block; the scope and times here are the
// link's record for audit, and the block's own checks decide. Reading a
// token holds every field a block signs to that block: hop 0's tools,
// resources, budget, action-cost limit and expiry to the authority block's,
// hop i's tools, resources, action-cost limit and expiry to block i's (the
// expiry to the whole second, as blocks hold it), and each depth to the
// hop's position. No block signs `issued_at`, the fraction of a second of
// `expires_at`, or the budget of any hop after the first: anyone who carries
// the token (a relay as much as its presenter) can change them, so they are
// carried for audit only and no check of a relying party rests on them
// (expiry is decided at the whole second the blocks sign).
struct Hop {
    std::string agent_did;
    base::Bytes delegation_public;  // 32-byte Ed25519 key
    base::Bytes attestation;        // the identity key's endorsement of delegation_public
    std::vector<std::string> tools;
    std::vector<std::string> resources;
    std::optional<std::uint32_t> budget_usd;
    std::optional<std::uint32_t> max_action_cost;
    base::Instant issued_at;
    base::Instant expires_at;
    std::uint32_t depth = 0;  // 0 for the minting hop

    friend bool operator==(const Hop&, const Hop&) = default;
};

// One hop as the audit view shows it: no keys. Its `issued_at`, the fraction
// of a second of its `expires_at`, and the budget of every entry after the
// first, are claims anyone who carried the token could have changed (see
// Hop).
struct ChainEntry {
    std::string agent_did;
    std::vector<std::string> tools;
    std::vector<std::string> resources;
    std::optional<std::uint32_t> budget_usd;
    std::optional<std::uint32_t> max_action_cost;
    base::Instant issued_at;
    base::Instant expires_at;
    std::uint32_t depth = 0;

    friend bool operator==(const ChainEntry&, const ChainEntry&) = default;
};

struct DelegationChain {
    std::string vc_id;
    std::string issuer_did;
    std::optional<std::string> principal_did;
    std::vector<ChainEntry> entries;

    friend bool operator==(const DelegationChain&, const DelegationChain&) = default;
};

// The two members that travel: the Biscuit bytes and the hops.
struct DelegationTokenWire {
    base::Bytes biscuit;
    std::vector<Hop> hops;
};

class DelegationToken {
public:
    // What travels.
    base::Bytes biscuit;
    std::vector<Hop> hops;

    // Read back from the Biscuit by hydrate() whenever a token value is made,
    // never taken from outside.
    std::string vc_id;
    std::string issuer;
    std::string subject;
    std::vector<std::string> root_tools;      // ascending by bytes
    std::vector<std::string> root_resources;  // ascending by bytes; empty: none
    std::vector<Gate> gates;                  // of every block; by kind, then tool; no duplicates
    std::vector<Gate> authority_gates;        // of the authority block alone, in the same order
    std::optional<std::string> principal;
    std::optional<std::uint32_t> budget;
    std::optional<std::uint32_t> max_action_cost;
    std::uint32_t max_depth = 0;
    // The authority block's time bound in whole seconds since 1970; none when
    // the block sets none (no token this system writes lacks one).
    std::optional<std::uint64_t> time_bound;

    // The Biscuit as hydrate() opened it, kept with the bytes and root key it
    // was opened from so that later checks need not decode it again (see
    // open_token). Copies of a token share it; it never changes.
    std::shared_ptr<const OpenedBiscuit> opened_biscuit;

    // The first link, signed with the agent's delegation key: the agent must
    // be the credential's subject, the scope within its claims, and ttl_secs
    // within its autonomy level's ceiling; the token ends no later than the
    // credential. Does not verify the credential's proof.
    static std::expected<DelegationToken, Error> mint(const CapabilityCredential& vc, Scope scope,
                                                      std::uint64_t ttl_secs, const AgentIdentity& agent);

    // A new token with one more link for `agent`, whose delegation key signs
    // the new block: never wider than the last link, never past its expiry,
    // never deeper than max_depth. This token is unchanged.
    std::expected<DelegationToken, Error> attenuate(const Scope& narrow, std::uint64_t ttl_secs,
                                                    const AgentIdentity& agent) const;

    // The chain by itself, at the wall clock: signatures, attestations,
    // depth, expiry, principal, and the action against every block's checks.
    // Says nothing of who granted the root authority.
    std::expected<void, Error> verify(const Action& action) const;
    // The credential under its anchor, the token's binding to it, then the
    // chain: what a relying party calls. It does not check approvals, but a
    // token that verifies carries every gate the credential's claims require
    // in its authority block (one lacking any is ScopeWidening), so
    // required_gates tells the caller when gated verification is due.
    std::expected<void, Error> verify_rooted(const Action& action, const CapabilityCredential& vc,
                                             const TrustAnchor& anchor) const;
    // The same as of `at`, for audit: one instant governs every expiry.
    std::expected<void, Error> verify_rooted_at(const Action& action, const CapabilityCredential& vc,
                                                const TrustAnchor& anchor, base::Instant at) const;
    std::expected<void, Error> verify_rooted_inner(const Action& action, const CapabilityCredential& vc,
                                                   const TrustAnchor& anchor, const DidResolver* resolver,
                                                   base::Instant at) const;
    std::expected<void, Error> verify_inner(const Action& action, const DidResolver* resolver, base::Instant at) const;

    // The gates whose tool is `tool`, in the token's gate order.
    std::vector<Gate> required_gates(std::string_view tool) const;

    // The audit view: the hop records, each equal to its block where a block
    // signs the field (see Hop), the rest as whoever carried it wrote it.
    DelegationChain chain() const;
    // The earliest hop record's expiry; none without hops. Its whole second
    // is signed, its fraction is not: verification decides with the blocks'
    // time bounds and uses this only to word the refusal.
    std::optional<base::Instant> expires_at() const;
    // Hops minus one; 0 means not delegated.
    std::uint32_t depth() const;
    // SHA-256 of the Biscuit bytes in lowercase hex: it changes with every
    // block, so a proof of possession made for one token binds no other.
    std::string leaf_binding() const;

    // The wire form: a CBOR map of the Biscuit in hexadecimal and the hops.
    base::Bytes to_cbor() const;
    // Every failure, hydration's included, is the Cbor kind.
    static std::expected<DelegationToken, Error> from_cbor(base::ByteView bytes);

    DelegationTokenWire to_wire() const { return {biscuit, hops}; }
    // Refuses an empty hop list, hydrates, then refuses a hop record that
    // differs from its block in a field the block signs (see Hop),
    // BiscuitSignature naming the hop and the field. Every token read from
    // outside comes through here.
    static std::expected<DelegationToken, Error> from_wire(DelegationTokenWire wire);
};

// The longest lifetime, in seconds, a token minted from a credential of
// this autonomy level may have.
std::uint64_t autonomy_ceiling_secs(std::uint8_t autonomy_level);

// Fills the derived fields of a token whose biscuit and hops are set: opens
// the Biscuit under hop 0's key, refuses a block that holds anything its
// template does not write, and reads the authority block's facts (and the
// gates of every block a hop signed) directly: held to their templates, the
// blocks hold no rule, so these are all the field queries would derive.
std::expected<DelegationToken, Error> hydrate(DelegationToken token);
// The same for a token whose biscuit is `built.to_bytes()`, just made here:
// its size and block count are held to the reading limits and its
// signatures checked under hop 0's key as reading the bytes would, with the
// same errors, but the bytes are not decoded again, nor the proof's key pair
// derived again from the secret this process generated.
std::expected<DelegationToken, Error> hydrate_built(DelegationToken token, biscuit::Biscuit built);

// The token's Biscuit under hop 0's key, every signature checked and every
// block held to its template. While the
// token's Biscuit bytes and hop 0's key are those hydrate() opened, the
// decoded Biscuit it kept is reused and only its signatures are checked
// again; otherwise the bytes are read afresh.
std::expected<biscuit::Biscuit, Error> open_token(const DelegationToken& token);

// A token has one hop record per block; the refusal when it has not.
Error hop_count_differs(std::size_t blocks, std::size_t hops);

}  // namespace orvane::core

namespace orvane::base {

template <>
struct Record<core::Hop> {
    using H = core::Hop;
    static constexpr std::string_view name = "Hop";
    static constexpr auto fields = std::make_tuple(
        required("agent_did", &H::agent_did), required<HexBytes>("delegation_public", &H::delegation_public),
        required<HexBytes>("attestation", &H::attestation), required("tools", &H::tools),
        defaulted("resources", &H::resources), optional("budget_usd", &H::budget_usd),
        optional("max_action_cost", &H::max_action_cost), required("issued_at", &H::issued_at),
        required("expires_at", &H::expires_at), required("depth", &H::depth));
};

template <>
struct Record<core::DelegationTokenWire> {
    using W = core::DelegationTokenWire;
    static constexpr std::string_view name = "DelegationTokenWire";
    static constexpr auto fields =
        std::make_tuple(required<HexBytes>("biscuit", &W::biscuit), required("hops", &W::hops));
};

// A token inside any CBOR record: the wire record, converted as it is read,
// so a token that does not hydrate fails the enclosing read.
template <>
struct Codec<core::DelegationToken> {
    static ReadStatus read(Source& source, core::DelegationToken& out);
    static void write(Sink& sink, const core::DelegationToken& value);
};

}  // namespace orvane::base
