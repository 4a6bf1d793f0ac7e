/*
 * Appends one delegation hop to a token. attenuate refuses an empty chain or an exhausted depth
 * and checks the requested scope against what the last hop may hand on. It caps the lifetime at
 * the last hop's expiry, then signs a third-party block with the new agent's delegation key and
 * appends it to the opened biscuit. The new token carries the old hop list plus one hop, and
 * hydrate_built rebuilds it.
 */
#include <algorithm>

#include "core/delegation/token.hpp"
#include "core/delegation/vocabulary.hpp"

namespace orvane::core {
namespace {

// A hundred years of 365 days: longer lifetimes are taken as this one.
constexpr std::uint64_t kMaxHopTtlSecs = 3'153'600'000;

// What the last link may hand on: its tools and budget, the depth the chain
// has left, and the token-wide action-cost limit. Depths are counted from the
// hop list itself: a hop's recorded depth is signed by nothing, and honest
// chains record exactly its position.
Scope parent_scope(const DelegationToken& token) {
    const Hop& last = token.hops.back();
    // Remaining depth: max_depth 3 at depth 1 leaves 2. A depth at or past max_depth gives 0
    // instead of subtracting.
    Scope parent = Scope::with_budget_and_depth(last.tools, last.budget_usd,
                                                token.max_depth > token.depth() ? token.max_depth - token.depth() : 0);
    parent.max_action_cost = token.max_action_cost;
    return parent;
}

std::expected<void, Error> check_narrowing(const DelegationToken& token, const Scope& narrow) {
    const Scope parent = parent_scope(token);
    Scope child = narrow;
    // The requested depth is clamped to what the parent has left before the subset test, so asking
    // for more depth is reduced rather than refused.
    child.max_depth = std::min(narrow.max_depth, parent.max_depth);
    // Tools are tested first so the error names the first widening capability; any other excess
    // falls to the generic "budget or depth" message.
    if (auto tool = narrow.first_widening_capability(parent)) return std::unexpected(Error::scope_widening(*tool));
    if (!child.is_subset_of(parent)) return std::unexpected(Error::scope_widening("budget or depth"));
    return {};
}

}  // namespace

std::expected<DelegationToken, Error> DelegationToken::attenuate(const Scope& narrow, std::uint64_t ttl_secs,
                                                                 const AgentIdentity& agent) const {
    if (hops.empty()) return std::unexpected(Error::biscuit_signature("empty token chain"));
    const Hop& last = hops.back();
    if (depth() >= max_depth) {
        // The error reports the depth the new hop would have had.
        return std::unexpected(Error::delegation_depth_exceeded(depth() + 1, max_depth));
    }
    if (auto ok = check_narrowing(*this, narrow); !ok) return std::unexpected(ok.error());

    const base::Instant now = base::now_utc();
    // Clamping before the cast keeps any uint64 ttl in int64 range: a ttl of 2^64 - 1 becomes
    // 3,153,600,000 seconds.
    const base::Instant until{now.unix_seconds + static_cast<std::int64_t>(std::min(ttl_secs, kMaxHopTtlSecs)),
                              now.nanos};
    // A hop never outlives the hop it was delegated from.
    const base::Instant expires_at = std::min(until, last.expires_at);
    const std::vector<std::string> tools = sorted_tools(narrow);
    const std::vector<std::string> resources = sorted_resources(narrow);

    auto opened = open_token(*this);
    if (!opened) return std::unexpected(opened.error());
    auto request = opened->third_party_request();
    if (!request) return std::unexpected(biscuit_failure(request.error()));
    auto block = hop_block(HopStatement{
        .agent_did = agent.did(),
        .tools = tools,
        .expires_at = expires_at,
        .resources = resources,
        .max_action_cost = narrow.max_action_cost,
        .gates = narrow.gates,
    });
    if (!block) return std::unexpected(block.error());
    const biscuit::KeyPair signer = biscuit::KeyPair::from_ed25519(agent.delegation_key());
    auto signed_block = request->create_block(*block, signer);
    if (!signed_block) return std::unexpected(biscuit_failure(signed_block.error()));
    auto appended = opened->append_third_party(signer.public_key(), *signed_block);
    if (!appended) return std::unexpected(biscuit_failure(appended.error()));

    DelegationToken next;
    next.biscuit = appended->to_bytes();
    next.hops = hops;
    next.hops.push_back(Hop{
        .agent_did = agent.did(),
        .delegation_public = agent.delegation_public(),
        .attestation = agent.delegation_attestation(),
        .tools = tools,
        .resources = resources,
        .budget_usd = narrow.budget_usd,
        .max_action_cost = narrow.max_action_cost,
        .issued_at = now,
        .expires_at = expires_at,
        .depth = depth() + 1,
    });
    return hydrate_built(std::move(next), std::move(*appended));
}

}  // namespace orvane::core
