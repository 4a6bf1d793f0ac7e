#include "core/delegation/token.hpp"

#include <algorithm>
#include <utility>

#include "base/hex.hpp"
#include "base/sha256.hpp"
#include "core/delegation/vocabulary.hpp"

namespace orvane::core {
namespace {

std::expected<std::string, Error> required_text(biscuit::Authorizer& authorizer, std::string_view rule) {
    auto values = query_strings(authorizer, rule);
    if (!values) return std::unexpected(values.error());
    if (values->empty())
        return std::unexpected(Error::biscuit_signature("missing required fact: " + std::string(rule)));
    return std::move(values->front());
}

std::expected<std::optional<std::string>, Error> first_text(biscuit::Authorizer& authorizer, std::string_view rule) {
    auto values = query_strings(authorizer, rule);
    if (!values) return std::unexpected(values.error());
    if (values->empty()) return std::optional<std::string>();
    return std::optional<std::string>(std::move(values->front()));
}

std::expected<std::vector<std::string>, Error> sorted_texts(biscuit::Authorizer& authorizer, std::string_view rule) {
    auto values = query_strings(authorizer, rule);
    if (values) std::ranges::sort(*values);
    return values;
}

std::expected<std::optional<std::uint32_t>, Error> first_int(biscuit::Authorizer& authorizer, std::string_view rule) {
    auto values = query_ints(authorizer, rule);
    if (!values) return std::unexpected(values.error());
    if (values->empty()) return std::optional<std::uint32_t>();
    return std::optional<std::uint32_t>(values->front());
}

// The keys that signed blocks 1 onwards: the hops' delegation keys. A hop
// whose key has the wrong length contributes nothing, and one that is no
// curve point signed no block, so trusting it changes nothing either;
// verification refuses both.
std::vector<biscuit::PublicKey> later_hop_keys(const std::vector<Hop>& hops) {
    std::vector<biscuit::PublicKey> keys;
    for (std::size_t i = 1; i < hops.size(); ++i) {
        if (auto key = pubkey_from_bytes_unchecked_point(hops[i].delegation_public)) keys.push_back(std::move(*key));
    }
    return keys;
}

// Reads every derived field from one bounded evaluation of the token.
std::expected<void, Error> read_fields(DelegationToken& token, biscuit::Authorizer& authorizer) {
    auto vc_id = required_text(authorizer, kQueryVcId);
    if (!vc_id) return std::unexpected(vc_id.error());
    auto issuer = required_text(authorizer, kQueryIssuer);
    if (!issuer) return std::unexpected(issuer.error());
    auto subject = required_text(authorizer, kQuerySubject);
    if (!subject) return std::unexpected(subject.error());
    auto max_depth = first_int(authorizer, kQueryMaxDepth);
    if (!max_depth) return std::unexpected(max_depth.error());
    auto root_tools = sorted_texts(authorizer, kQueryRootTool);
    if (!root_tools) return std::unexpected(root_tools.error());
    auto budget = first_int(authorizer, kQueryBudget);
    if (!budget) return std::unexpected(budget.error());
    auto max_action_cost = first_int(authorizer, kQueryMaxActionCost);
    if (!max_action_cost) return std::unexpected(max_action_cost.error());
    auto principal = first_text(authorizer, kQueryPrincipal);
    if (!principal) return std::unexpected(principal.error());
    auto root_resources = sorted_texts(authorizer, kQueryRootResource);
    if (!root_resources) return std::unexpected(root_resources.error());
    auto pairs = query_pairs(authorizer, later_hop_keys(token.hops));
    if (!pairs) return std::unexpected(pairs.error());

    std::ranges::sort(*pairs);
    const auto [first, last] = std::ranges::unique(*pairs);
    pairs->erase(first, last);
    std::vector<Gate> gates;
    gates.reserve(pairs->size());
    for (auto& [kind, tool] : *pairs) gates.push_back(Gate{std::move(kind), std::move(tool)});

    token.vc_id = std::move(*vc_id);
    token.issuer = std::move(*issuer);
    token.subject = std::move(*subject);
    token.max_depth = max_depth->value_or(0);
    token.root_tools = std::move(*root_tools);
    token.budget = *budget;
    token.max_action_cost = *max_action_cost;
    token.principal = std::move(*principal);
    token.root_resources = std::move(*root_resources);
    token.gates = std::move(gates);
    return {};
}

}  // namespace

struct OpenedBiscuit {
    base::Bytes bytes;
    base::Bytes root;
    biscuit::Biscuit token;
};

namespace {

// Every block against its template, before any of the token's Datalog runs.
std::expected<void, Error> check_block_templates(const biscuit::Biscuit& opened) {
    for (std::size_t i = 0; i < opened.block_count(); ++i) {
        if (auto ok = check_block_template(opened.block(i).decoded.content, i); !ok) return ok;
    }
    return {};
}

// A token's Biscuit read from its bytes under `root`: its signatures, then
// its blocks' templates.
std::expected<biscuit::Biscuit, Error> read_biscuit(base::ByteView bytes, const biscuit::PublicKey& root) {
    auto opened = biscuit::Biscuit::from_bytes(bytes, root);
    if (!opened) return std::unexpected(root_failure(root, opened.error()));
    if (auto ok = check_block_templates(*opened); !ok) return std::unexpected(ok.error());
    return std::move(*opened);
}

// Keeps the opened Biscuit with the token, then reads the fields from one
// bounded evaluation of it.
std::expected<DelegationToken, Error> hydrate_opened(DelegationToken token, biscuit::Biscuit opened) {
    token.time_bound = block_time_bound(opened.block(0).decoded.content);
    token.opened_biscuit =
        std::make_shared<const OpenedBiscuit>(OpenedBiscuit{token.biscuit, token.hops.front().delegation_public, opened});
    auto authorizer = bounded_authorizer(std::move(opened));
    if (!authorizer) return std::unexpected(authorizer.error());
    if (auto ok = read_fields(token, *authorizer); !ok) return std::unexpected(ok.error());
    return token;
}

}  // namespace

std::expected<DelegationToken, Error> hydrate(DelegationToken token) {
    if (token.hops.empty()) return std::unexpected(Error::biscuit_signature("empty token chain"));
    auto root = pubkey_from_bytes_unchecked_point(token.hops.front().delegation_public);
    if (!root) return std::unexpected(root.error());
    auto opened = read_biscuit(token.biscuit, *root);
    if (!opened) return std::unexpected(opened.error());
    return hydrate_opened(std::move(token), std::move(*opened));
}

std::expected<DelegationToken, Error> hydrate_built(DelegationToken token, biscuit::Biscuit built) {
    if (token.hops.empty()) return std::unexpected(Error::biscuit_signature("empty token chain"));
    auto root = pubkey_from_bytes_unchecked_point(token.hops.front().delegation_public);
    if (!root) return std::unexpected(root.error());
    if (auto ok = built.check_limits(token.biscuit); !ok) return std::unexpected(root_failure(*root, ok.error()));
    if (auto ok = built.verify_signatures(*root); !ok) return std::unexpected(root_failure(*root, ok.error()));
    if (auto ok = check_block_templates(built); !ok) return std::unexpected(ok.error());
    return hydrate_opened(std::move(token), std::move(built));
}

std::expected<biscuit::Biscuit, Error> open_token(const DelegationToken& token) {
    if (token.hops.empty()) return std::unexpected(Error::biscuit_signature("empty token chain"));
    const base::Bytes& root_bytes = token.hops.front().delegation_public;
    auto root = pubkey_from_bytes_unchecked_point(root_bytes);
    if (!root) return std::unexpected(root.error());
    const OpenedBiscuit* kept = token.opened_biscuit.get();
    if (kept == nullptr || kept->bytes != token.biscuit || kept->root != root_bytes) {
        return read_biscuit(token.biscuit, *root);
    }
    if (auto ok = kept->token.verify_signatures(*root); !ok) return std::unexpected(root_failure(*root, ok.error()));
    return kept->token;
}

std::vector<Gate> DelegationToken::required_gates(std::string_view tool) const {
    std::vector<Gate> out;
    for (const Gate& gate : gates) {
        if (gate.tool == tool) out.push_back(gate);
    }
    return out;
}

DelegationChain DelegationToken::chain() const {
    DelegationChain out{vc_id, issuer, principal, {}};
    out.entries.reserve(hops.size());
    for (const Hop& hop : hops) {
        out.entries.push_back(ChainEntry{hop.agent_did, hop.tools, hop.resources, hop.budget_usd, hop.max_action_cost,
                                         hop.issued_at, hop.expires_at, hop.depth});
    }
    return out;
}

std::optional<base::Instant> DelegationToken::expires_at() const {
    if (hops.empty()) return std::nullopt;
    return std::ranges::min(hops, {}, &Hop::expires_at).expires_at;
}

std::uint32_t DelegationToken::depth() const { return hops.empty() ? 0 : static_cast<std::uint32_t>(hops.size() - 1); }

std::string DelegationToken::leaf_binding() const { return base::hex_encode(base::sha256(biscuit)); }

std::expected<DelegationToken, Error> DelegationToken::from_wire(DelegationTokenWire wire) {
    if (wire.hops.empty()) return std::unexpected(Error::biscuit_signature("empty token chain"));
    DelegationToken token;
    token.biscuit = std::move(wire.biscuit);
    token.hops = std::move(wire.hops);
    return hydrate(std::move(token));
}

}  // namespace orvane::core
