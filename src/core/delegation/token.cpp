#include "core/delegation/token.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <tuple>
#include <utility>
#include <variant>

#include "base/hex.hpp"
#include "base/sha256.hpp"
#include "core/delegation/vocabulary.hpp"

namespace orvane::core {
namespace {

// The fields are read straight from the blocks' facts. Every block has
// passed its template check before this runs: no block holds a rule, each
// fact has its template's terms, and each single-valued fact appears at
// most once, so these are the facts the field queries would derive, without
// running any Datalog. The query texts still name a field in errors.

const std::string& text_term(const biscuit::Fact& f, std::size_t index = 0) {
    return std::get<std::string>(f.predicate.terms[index].value);
}

// A number fact's value as an unsigned 32-bit field: integers outside
// 0..2^32-1 are refused, never truncated.
std::expected<std::optional<std::uint32_t>, Error> unsigned_field(const biscuit::Fact* f, std::string_view query) {
    if (f == nullptr) return std::nullopt;
    const std::int64_t value = std::get<std::int64_t>(f->predicate.terms[0].value);
    if (value < 0 || value > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(Error::biscuit_signature("integer out of range for an unsigned 32-bit field: " +
                                                        std::to_string(value) + " from " + std::string(query)));
    }
    return static_cast<std::uint32_t>(value);
}

// Ascending (by `projection`), each once: a Datalog fact holds once however
// often a block states it.
template <class T, class Projection = std::identity>
void sort_unique(std::vector<T>& values, Projection projection = {}) {
    std::ranges::sort(values, {}, projection);
    const auto [first, last] = std::ranges::unique(values, {}, projection);
    values.erase(first, last);
}

// Whether block `index` adds its gate designations: the authority block
// does, and so does every later block signed by one of the hops' delegation
// keys. A hop key of the wrong length signed no block.
bool reads_gates_of(const biscuit::Biscuit& opened, std::size_t index, const std::vector<Hop>& hops) {
    if (index == 0) return true;
    const std::optional<biscuit::PublicKey> signer = opened.external_key(index);
    if (!signer) return false;
    return std::ranges::any_of(hops.begin() + 1, hops.end(), [&](const Hop& hop) {
        return std::ranges::equal(signer->bytes(), hop.delegation_public);
    });
}

std::expected<void, Error> read_fields(DelegationToken& token, const biscuit::Biscuit& opened) {
    // The single-valued facts by name, then read in the order the field
    // queries run, so that the first failure is the one they would report.
    const biscuit::Fact* vc_id = nullptr;
    const biscuit::Fact* issuer = nullptr;
    const biscuit::Fact* subject = nullptr;
    const biscuit::Fact* max_depth = nullptr;
    const biscuit::Fact* budget = nullptr;
    const biscuit::Fact* max_action_cost = nullptr;
    const biscuit::Fact* principal = nullptr;
    for (const biscuit::Fact& f : opened.block(0).decoded.content.facts) {
        const std::string& name = f.predicate.name;
        if (name == "root_tool") {
            token.root_tools.push_back(text_term(f));
        } else if (name == "root_resource") {
            token.root_resources.push_back(text_term(f));
        } else {
            for (auto [field, wanted] :
                 {std::pair{&vc_id, "vc_id"}, std::pair{&issuer, "issuer"}, std::pair{&subject, "subject"},
                  std::pair{&max_depth, "max_depth"}, std::pair{&budget, "budget"},
                  std::pair{&max_action_cost, "max_action_cost"}, std::pair{&principal, "principal"}}) {
                if (name == wanted) *field = &f;
            }
        }
    }
    for (const auto& [fact, query] :
         {std::pair{vc_id, kQueryVcId}, std::pair{issuer, kQueryIssuer}, std::pair{subject, kQuerySubject}}) {
        if (fact == nullptr) {
            return std::unexpected(Error::biscuit_signature("missing required fact: " + std::string(query)));
        }
    }
    auto depth = unsigned_field(max_depth, kQueryMaxDepth);
    if (!depth) return std::unexpected(depth.error());
    auto budget_usd = unsigned_field(budget, kQueryBudget);
    if (!budget_usd) return std::unexpected(budget_usd.error());
    auto cost = unsigned_field(max_action_cost, kQueryMaxActionCost);
    if (!cost) return std::unexpected(cost.error());

    token.vc_id = text_term(*vc_id);
    token.issuer = text_term(*issuer);
    token.subject = text_term(*subject);
    token.max_depth = depth->value_or(0);
    token.budget = *budget_usd;
    token.max_action_cost = *cost;
    if (principal != nullptr) token.principal = text_term(*principal);
    sort_unique(token.root_tools);
    sort_unique(token.root_resources);
    for (std::size_t i = 0; i < opened.block_count(); ++i) {
        if (!reads_gates_of(opened, i, token.hops)) continue;
        for (const biscuit::Fact& f : opened.block(i).decoded.content.facts) {
            if (f.predicate.name != "gate") continue;
            token.gates.push_back(Gate{text_term(f, 0), text_term(f, 1)});
            if (i == 0) token.authority_gates.push_back(token.gates.back());
        }
    }
    const auto by_kind_then_tool = [](const Gate& g) { return std::tie(g.kind, g.tool); };
    sort_unique(token.gates, by_kind_then_tool);
    sort_unique(token.authority_gates, by_kind_then_tool);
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

// Reads the fields from the blocks, then keeps the opened Biscuit with the
// token.
std::expected<DelegationToken, Error> hydrate_opened(DelegationToken token, biscuit::Biscuit opened) {
    if (auto ok = read_fields(token, opened); !ok) return std::unexpected(ok.error());
    token.time_bound = block_bounds(opened.block(0).decoded.content).time_bound;
    token.opened_biscuit = std::make_shared<const OpenedBiscuit>(
        OpenedBiscuit{token.biscuit, token.hops.front().delegation_public, std::move(opened)});
    return token;
}

// ---------------------------------------------------------------- hop records against their blocks

// The texts of a record's list as a set: ascending by bytes, each once.
std::vector<std::string_view> as_set(const std::vector<std::string>& texts) {
    std::vector<std::string_view> set(texts.begin(), texts.end());
    sort_unique(set);
    return set;
}

// Whether a record's list names the texts of a block's set term, in any
// order and however often.
bool same_texts(const std::vector<std::string>& record, const biscuit::Set& held) {
    return std::ranges::equal(as_set(record), held.items, {}, {}, [](const biscuit::Term& item) -> std::string_view {
        return std::get<std::string>(item.value);
    });
}

// A record's optional number against the block's fact, absent when the
// block states none.
bool same_number(std::optional<std::uint32_t> record, const biscuit::Fact* held) {
    if (held == nullptr) return !record;
    return record && std::get<std::int64_t>(held->predicate.terms[0].value) == *record;
}

// The record's expiry to the whole second, as a time check holds it.
bool same_expiry(const Hop& hop, std::optional<std::uint64_t> time_bound) {
    return time_bound && *time_bound == date_seconds(hop.expires_at);
}

Error record_differs(std::size_t index, std::string_view field) {
    return Error::biscuit_signature("hop " + std::to_string(index) +
                                    " record differs from its signed block: " + std::string(field));
}

// Hop 0 against the authority block, as hydration read it.
std::expected<void, Error> check_first_record(const DelegationToken& token) {
    const Hop& hop = token.hops.front();
    const std::pair<bool, std::string_view> fields[] = {
        {std::ranges::equal(as_set(hop.tools), token.root_tools), "tools"},
        {std::ranges::equal(as_set(hop.resources), token.root_resources), "resources"},
        {hop.budget_usd == token.budget, "budget_usd"},
        {hop.max_action_cost == token.max_action_cost, "max_action_cost"},
        {same_expiry(hop, token.time_bound), "expires_at"},
        {hop.depth == 0, "depth"},
    };
    for (const auto& [same, field] : fields) {
        if (!same) return std::unexpected(record_differs(0, field));
    }
    return {};
}

// Hop i (i >= 1) against block i. The block lists resources only when it
// restricts them, which a record states as an empty list.
std::expected<void, Error> check_later_record(const Hop& hop, std::size_t index, const biscuit::BlockContent& block) {
    const BlockBounds held = block_bounds(block);
    const bool same_resources = held.resources == nullptr
                                    ? hop.resources.empty()
                                    : !hop.resources.empty() && same_texts(hop.resources, *held.resources);
    const std::pair<bool, std::string_view> fields[] = {
        {held.tools != nullptr && same_texts(hop.tools, *held.tools), "tools"},
        {same_resources, "resources"},
        {same_number(hop.max_action_cost, held.max_action_cost), "max_action_cost"},
        {same_expiry(hop, held.time_bound), "expires_at"},
        {hop.depth == index, "depth"},
    };
    for (const auto& [same, field] : fields) {
        if (!same) return std::unexpected(record_differs(index, field));
    }
    return {};
}

// One record per block, each against its block: a record without a block
// would show a hop nobody signed, and a block without a record would be
// missing from the chain the token reports.
std::expected<void, Error> check_hop_records(const DelegationToken& token, const biscuit::Biscuit& opened) {
    if (opened.block_count() != token.hops.size()) {
        return std::unexpected(hop_count_differs(opened.block_count(), token.hops.size()));
    }
    if (auto ok = check_first_record(token); !ok) return ok;
    for (std::size_t i = 1; i < token.hops.size(); ++i) {
        if (auto ok = check_later_record(token.hops[i], i, opened.block(i).decoded.content); !ok) return ok;
    }
    return {};
}

}  // namespace

Error hop_count_differs(std::size_t blocks, std::size_t hops) {
    return Error::biscuit_signature("block count " + std::to_string(blocks) + " does not match hop count " +
                                    std::to_string(hops));
}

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
    auto read = hydrate(std::move(token));
    if (!read) return read;
    if (auto ok = check_hop_records(*read, read->opened_biscuit->token); !ok) return std::unexpected(ok.error());
    return read;
}

}  // namespace orvane::core
