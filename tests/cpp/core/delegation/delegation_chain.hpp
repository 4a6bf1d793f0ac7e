#pragma once

// A chain to test against: an organisation's did:key anchor, a credential it
// issued to the first agent, and three did:key agents in chain order. Besides
// the chains the core makes, tokens written block by block with the Biscuit
// library under the first agent's own delegation key: what a minting agent
// (or a later holder) could hand out without going through mint() or
// attenuate(), which the readers and verifiers must hold to the same rules.

#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/hex.hpp"
#include "base/record/cbor_record.hpp"
#include "base/rfc3339.hpp"
#include "biscuit/biscuit.hpp"
#include "core/credential/credential_issue.hpp"
#include "core/delegation/token.hpp"
#include "core/delegation/vocabulary.hpp"
#include "support/core_fixtures.hpp"
#include "support/core_matchers.hpp"

namespace orvane::fixtures {

inline base::Instant seconds_after(base::Instant instant, std::int64_t seconds) {
    return base::Instant{instant.unix_seconds + seconds, instant.nanos};
}

// A principal that consented to every tool and whose authorization outlives
// every credential of the tests.
inline core::PrincipalAuthorization live_principal(std::vector<std::string> resource_authority = {},
                                                   std::string did = "did:web:idp.example:u:z1") {
    const base::Instant now = base::now_utc();
    core::PrincipalAuthorization p = human_principal({}, seconds_after(now, 86'400));
    p.authorized_at = seconds_after(now, -60);
    p.principal_did = std::move(did);
    p.resource_authority = std::move(resource_authority);
    return p;
}

// A token of the given Biscuit and hops with nothing derived yet, as the
// wire conversion makes one before hydrating it.
inline core::DelegationToken unhydrated(base::Bytes biscuit, std::vector<core::Hop> hops) {
    core::DelegationToken token;
    token.biscuit = std::move(biscuit);
    token.hops = std::move(hops);
    return token;
}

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

    // Issued at a given instant: two credentials issued to the same subject at
    // the same instant share their identifier, so a token minted from one can
    // be held against the other's claims.
    core::CapabilityCredential issue_at(core::CapabilityClaims claims, base::Instant at) const {
        auto issued = core::issue_credential_at(anchor, root.did(), std::move(claims), std::nullopt, at);
        if (!issued) throw std::runtime_error("credential: " + issued.error().message());
        return std::move(*issued);
    }

    core::DelegationToken mint(core::Scope scope, std::uint64_t ttl_secs = 600) const {
        auto token = core::DelegationToken::mint(vc, std::move(scope), ttl_secs, root);
        if (!token) throw std::runtime_error("mint: " + token.error().message());
        return std::move(*token);
    }

    // read/write/delete with budget 100 and depth 2, handed on to `second`
    // (read/write, budget 50) and to `third` (read, budget 10).
    core::DelegationToken three_hops() const {
        const core::DelegationToken minted = mint(core::Scope::with_budget_and_depth({"read", "write"}, 100, 2));
        auto second_hop = minted.attenuate(core::Scope::with_budget_and_depth({"read", "write"}, 50, 1), 600, second);
        if (!second_hop) throw std::runtime_error("attenuate: " + second_hop.error().message());
        auto third_hop = second_hop->attenuate(core::Scope::with_budget_and_depth({"read"}, 10, 0), 600, third);
        if (!third_hop) throw std::runtime_error("attenuate: " + third_hop.error().message());
        return std::move(*third_hop);
    }

    // ------------------------------------------------------------ hand-written tokens

    // An authority block naming this setup's credential, issuer and subject,
    // followed by `statements` (Datalog, values as {name} parameters).
    biscuit::BlockContent authority(std::string_view statements, biscuit::Params params = {}) const {
        params.emplace("vc_id", biscuit::string(vc.id));
        params.emplace("issuer", biscuit::string(vc.issuer));
        params.emplace("subject", biscuit::string(vc.credential_subject.id));
        auto block = biscuit::parse_block(
            "vc_id({vc_id}); issuer({issuer}); subject({subject});" + std::string(statements), params);
        if (!block) throw std::runtime_error("authority block: " + block.error().message());
        return std::move(*block);
    }

    // A token of one valid hop (the root agent's) whose authority block is
    // `block`, signed with the root agent's delegation key. Not hydrated.
    core::DelegationToken forged(const biscuit::BlockContent& block) const {
        return unhydrated(signed_by_root(block), {hop_of(root, 0)});
    }

    base::Bytes signed_by_root(const biscuit::BlockContent& block) const {
        auto key = core::keypair_from_secret(root.delegation_key().seed());
        if (!key) throw std::runtime_error("root key: " + key.error().message());
        auto made = biscuit::Biscuit::create(*key, block);
        if (!made) throw std::runtime_error("biscuit: " + made.error().message());
        return made->to_bytes();
    }

    // The Biscuit of `token` opened under its root key.
    biscuit::Biscuit opened(const core::DelegationToken& token) const {
        auto root_key = core::pubkey_from_bytes(token.hops.front().delegation_public);
        if (!root_key) throw std::runtime_error("root key: " + root_key.error().message());
        auto parsed = biscuit::Biscuit::from_bytes(token.biscuit, *root_key);
        if (!parsed) throw std::runtime_error("open: " + parsed.error().message());
        return std::move(*parsed);
    }

    // `token`'s Biscuit with one more block, signed as a third party by
    // `signer`'s delegation key; the hops are left as they are.
    base::Bytes with_block_signed_by(const core::DelegationToken& token, const biscuit::BlockContent& block,
                                     const core::AgentIdentity& signer) const {
        const biscuit::Biscuit parsed = opened(token);
        auto request = parsed.third_party_request();
        if (!request) throw std::runtime_error("request: " + request.error().message());
        auto key = core::keypair_from_secret(signer.delegation_key().seed());
        if (!key) throw std::runtime_error("signer key: " + key.error().message());
        auto signed_block = request->create_block(block, *key);
        if (!signed_block) throw std::runtime_error("block: " + signed_block.error().message());
        auto appended = parsed.append_third_party(*signed_block);
        if (!appended) throw std::runtime_error("append: " + appended.error().message());
        return appended->to_bytes();
    }

    // A one-hop token granting "read" at depth up to 1, whose authority block
    // signs `bound` as its time bound while its hop record claims `claimed`.
    // The two can differ by whole seconds only in a token held in memory:
    // reading refuses such a record.
    core::DelegationToken read_token_bounded(base::Instant bound, base::Instant claimed) const {
        core::Hop hop = hop_of(root, 0);
        hop.expires_at = claimed;
        const biscuit::BlockContent block = authority(
            "max_depth(1); root_tool(\"read\"); check if operation($op), [\"read\"].contains($op); "
            "check if time($t), $t <= {bound};",
            {{"bound", core::date_literal(bound)}});
        auto token = core::hydrate(unhydrated(signed_by_root(block), {hop}));
        if (!token) throw std::runtime_error("hydrate: " + token.error().message());
        return std::move(*token);
    }

    // A hop record for `agent`: its DID, key and attestation, one tool, ten
    // minutes of life.
    static core::Hop hop_of(const core::AgentIdentity& agent, std::uint32_t depth) {
        const base::Instant now = base::now_utc();
        return core::Hop{
            .agent_did = agent.did(),
            .delegation_public = agent.delegation_public(),
            .attestation = agent.delegation_attestation(),
            .tools = {"read"},
            .resources = {},
            .budget_usd = std::nullopt,
            .max_action_cost = std::nullopt,
            .issued_at = now,
            .expires_at = seconds_after(now, 600),
            .depth = depth,
        };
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

// An action with every optional member the request may carry.
inline core::Action action_for(std::string tool, std::optional<std::string> resource,
                               std::optional<std::string> acting_for = std::nullopt,
                               std::optional<std::uint32_t> action_cost = std::nullopt) {
    core::Action action = action_for(std::move(tool));
    action.resource = std::move(resource);
    action.acting_for = std::move(acting_for);
    action.action_cost = action_cost;
    return action;
}

// ---------------------------------------------------------------- the wire form written by hand

// CBOR maps written entry by entry, so that tests can leave keys out, repeat
// them, add others, and give values in any CBOR form the record writer would
// never produce.
namespace wire {

struct Entry {
    std::string key;
    base::Bytes value;  // one encoded CBOR item
};

template <class T>
base::Bytes item(const T& value) {
    return base::to_cbor(value);
}

inline base::Bytes null_item() { return base::Bytes{0xF6}; }

// A CBOR byte string (base::to_cbor writes bytes as an array of integers).
inline base::Bytes byte_string(const base::Bytes& bytes) {
    base::Bytes out;
    base::CborSink sink(out);
    sink.write_bytes(bytes);
    return out;
}

inline base::Bytes map_of(const std::vector<Entry>& entries) {
    base::Bytes out;
    base::CborSink sink(out);
    sink.begin_map(entries.size());
    for (const Entry& e : entries) {
        sink.write_key(e.key);
        out.insert(out.end(), e.value.begin(), e.value.end());
    }
    sink.end_map();
    return out;
}

inline base::Bytes array_of(const std::vector<base::Bytes>& items) {
    base::Bytes out;
    base::CborSink sink(out);
    sink.begin_array(items.size());
    for (const base::Bytes& i : items) out.insert(out.end(), i.begin(), i.end());
    return out;
}

inline base::Bytes optional_item(const std::optional<std::uint32_t>& value) {
    return value ? item(std::uint64_t{*value}) : null_item();
}

// A hop's ten entries as the format lays them out.
inline std::vector<Entry> hop_entries(const core::Hop& hop) {
    return {
        {"agent_did", item(hop.agent_did)},
        {"delegation_public", item(base::hex_encode(hop.delegation_public))},
        {"attestation", item(base::hex_encode(hop.attestation))},
        {"tools", item(hop.tools)},
        {"resources", item(hop.resources)},
        {"budget_usd", optional_item(hop.budget_usd)},
        {"max_action_cost", optional_item(hop.max_action_cost)},
        {"issued_at", item(base::format_rfc3339(hop.issued_at))},
        {"expires_at", item(base::format_rfc3339(hop.expires_at))},
        {"depth", item(std::uint64_t{hop.depth})},
    };
}

inline std::vector<Entry> without(std::vector<Entry> entries, std::string_view key) {
    std::erase_if(entries, [key](const Entry& e) { return e.key == key; });
    return entries;
}

inline std::vector<Entry> with(std::vector<Entry> entries, Entry added) {
    entries.push_back(std::move(added));
    return entries;
}

inline std::vector<Entry> replaced(std::vector<Entry> entries, std::string_view key, base::Bytes value) {
    for (Entry& e : entries) {
        if (e.key == key) e.value = std::move(value);
    }
    return entries;
}

inline base::Bytes token_bytes(const base::Bytes& biscuit_item, const std::vector<std::vector<Entry>>& hops) {
    std::vector<base::Bytes> maps;
    for (const auto& hop : hops) maps.push_back(map_of(hop));
    return map_of({{"biscuit", biscuit_item}, {"hops", array_of(maps)}});
}

inline std::vector<std::vector<Entry>> all_hop_entries(const core::DelegationToken& token) {
    std::vector<std::vector<Entry>> out;
    for (const core::Hop& hop : token.hops) out.push_back(hop_entries(hop));
    return out;
}

inline base::Bytes biscuit_item(const core::DelegationToken& token) { return item(base::hex_encode(token.biscuit)); }

}  // namespace wire

// Whether two records of hop `index` state the same in every field a block
// signs: the tools and resources as sets, the first hop's budget, the cost
// limits, the expiries to the whole second, and the depths.
inline bool same_signed_record(const core::Hop& a, const core::Hop& b, std::size_t index) {
    const auto as_set = [](const std::vector<std::string>& texts) { return std::set(texts.begin(), texts.end()); };
    return as_set(a.tools) == as_set(b.tools) && as_set(a.resources) == as_set(b.resources) &&
           a.max_action_cost == b.max_action_cost && a.expires_at.unix_seconds == b.expires_at.unix_seconds &&
           a.depth == b.depth && (index > 0 || a.budget_usd == b.budget_usd);
}

// The statements of a block as text, one per line, in the block's order
// (facts, then checks: the order the format keeps them in).
inline std::vector<std::string> statement_lines(const biscuit::BlockContent& block) {
    std::vector<std::string> lines;
    for (const biscuit::Fact& fact : block.facts) lines.push_back(biscuit::to_text(fact));
    for (const biscuit::Rule& rule : block.rules) lines.push_back(biscuit::to_text(rule));
    for (const biscuit::Check& check : block.checks) lines.push_back(biscuit::to_text(check));
    return lines;
}

}  // namespace orvane::fixtures
