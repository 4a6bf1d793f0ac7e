#pragma once

// The Datalog a delegation token carries, as a format: the terms values
// become, the authority block written at minting, the block each hop adds,
// the authorizer a relying party runs and its run limits, and how the
// Biscuit library's failures become errors.
//
// Values enter blocks as terms of the Biscuit library (facts built directly,
// checks parsed from fixed texts with parameters), so no value is ever
// spliced into Datalog text; printed, each block reads as its fixed texts
// with the terms in place.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "base/rfc3339.hpp"
#include "biscuit/biscuit.hpp"
#include "core/credential/gate.hpp"
#include "core/delegation/action.hpp"
#include "core/delegation/scope.hpp"
#include "core/error.hpp"

namespace orvane::core {

// ---------------------------------------------------------------- terms

// A text as a string term. Refuses NUL, line feed, carriage return, double
// quote and backslash (OutOfBounds on "scope"), which this format never
// escapes: a term holding none of them reads back as exactly the text.
std::expected<biscuit::Term, Error> datalog_str(std::string_view text);
// An instant as a date term of its whole second (the fraction is dropped).
// Instants before 1970, which a date term cannot hold, become 1970-01-01:
// they stand before every expiry a token can carry either way.
biscuit::Term date_literal(base::Instant instant);
// The seconds since 1970 of that date term.
std::uint64_t date_seconds(base::Instant instant);
// Texts as a set term, or the first refused element's error.
std::expected<biscuit::Term, Error> tool_set_literal(std::span<const std::string> texts);

// A scope's tools and resources in the order blocks and hops list them:
// ascending by bytes.
std::vector<std::string> sorted_tools(const Scope& scope);
std::vector<std::string> sorted_resources(const Scope& scope);

// ---------------------------------------------------------------- keys

// An agent's 32-byte delegation seed as a Biscuit key pair; InvalidKey
// "delegation private key invalid: ..." otherwise.
std::expected<biscuit::KeyPair, Error> keypair_from_secret(base::ByteView seed);
// A 32-byte Ed25519 delegation public key; InvalidKey "delegation public key
// invalid: ..." otherwise.
std::expected<biscuit::PublicKey, Error> pubkey_from_bytes(base::ByteView bytes);
// The same without decoding the curve point, for a key about to verify a
// token's signatures, which decode it anyway (see
// biscuit::PublicKey::from_bytes_unchecked_point); when they fail,
// root_failure gives the error pubkey_from_bytes would have given first.
std::expected<biscuit::PublicKey, Error> pubkey_from_bytes_unchecked_point(base::ByteView bytes);
// Why a token did not open under `root`: the key's own failure when it is no
// curve point, else the Biscuit library's (biscuit_failure).
Error root_failure(const biscuit::PublicKey& root, const biscuit::Error& failure);

// ---------------------------------------------------------------- blocks

// What the authority block states; the lists are already sorted.
struct AuthorityStatement {
    std::string_view vc_id;
    std::string_view issuer;
    std::string_view subject;
    std::uint32_t max_depth = 0;
    std::optional<std::uint32_t> budget;
    std::optional<std::uint32_t> max_action_cost;
    std::span<const std::string> tools;
    base::Instant expires_at;
    std::optional<std::string_view> principal;
    std::span<const std::string> resources;
    // The requested gates, then the credential's required gates.
    std::span<const Gate> scope_gates;
    std::span<const Gate> required_gates;
};

// What a hop block states; the lists are already sorted.
struct HopStatement {
    std::string_view agent_did;
    std::span<const std::string> tools;
    base::Instant expires_at;
    std::span<const std::string> resources;
    std::optional<std::uint32_t> max_action_cost;
    std::span<const Gate> gates;
};

std::expected<biscuit::BlockContent, Error> authority_block(const AuthorityStatement& statement);
std::expected<biscuit::BlockContent, Error> hop_block(const HopStatement& statement);

// The agent DIDs a block names in its "hop" facts, in the block's order.
std::vector<std::string> hop_facts(const biscuit::BlockContent& block);

// Whether block `index` of a token (0 the authority block, any other a hop
// block) holds only what its template writes: facts of the template's names
// and term types, checks of the template's texts with a term of the right
// type, no rule and no trust scope. A token's author signs its blocks, so
// without this it could state request facts (`operation`, `resource`, ...)
// that satisfy the checks, or rules that cost the full run limits, before
// anything about it is trusted. BiscuitSignature naming the first stray
// statement otherwise.
// Each single-valued fact (vc_id, issuer, subject, max_depth, budget,
// max_action_cost, principal, hop) and each check appears at most once.
std::expected<void, Error> check_block_template(const biscuit::BlockContent& block, std::size_t index);

// What a block's template statements bound a request by, as the block holds
// them; for a block that passed check_block_template, which holds each at
// most once. Null or none for a statement the block lacks.
struct BlockBounds {
    const biscuit::Set* tools = nullptr;      // the operation check's set of texts
    const biscuit::Set* resources = nullptr;  // the resource check's set of texts
    // The instant, in whole seconds since 1970, up to which the time check
    // admits actions.
    std::optional<std::uint64_t> time_bound;
    const biscuit::Fact* max_action_cost = nullptr;  // the fact, one number
};
BlockBounds block_bounds(const biscuit::BlockContent& block);

// Whether `token`'s blocks refuse every action at `at` for its time: `at`
// lies past the last whole second some block's time check admits. The
// request's time fact is date_literal(at), so this is the answer those
// checks give, at every nanosecond: a token stays valid to the end of the
// second its blocks sign, whatever fraction a hop record claims. A token
// whose blocks bound no time never expires here.
bool past_time_bounds(const biscuit::Biscuit& token, base::Instant at);

// ---------------------------------------------------------------- authorizers

// Every authorizer of a token: 1000 facts, 100 iterations, one second.
biscuit::RunLimits token_run_limits();

// The authorizer that decides one action at one instant: the request facts,
// the allow-all policy, and the token, whose checks decide.
std::expected<biscuit::Authorizer, Error> verifying_authorizer(biscuit::Biscuit token, const Action& action,
                                                               base::Instant at);

// ---------------------------------------------------------------- field queries

// The rules whose results are a token's fields, over the authority block.
// Reading a token takes the fields from the checked block's facts directly
// (see hydrate), which these would derive; their texts name the field in a
// reading error ("missing required fact: data($x) <- vc_id($x)").
inline constexpr std::string_view kQueryVcId = "data($x) <- vc_id($x)";
inline constexpr std::string_view kQueryIssuer = "data($x) <- issuer($x)";
inline constexpr std::string_view kQuerySubject = "data($x) <- subject($x)";
inline constexpr std::string_view kQueryMaxDepth = "data($x) <- max_depth($x)";
inline constexpr std::string_view kQueryBudget = "data($x) <- budget($x)";
inline constexpr std::string_view kQueryMaxActionCost = "data($x) <- max_action_cost($x)";

// ---------------------------------------------------------------- patterns and failures

// Whether a resource matches one of the patterns: a pattern less one
// trailing "*" is a byte prefix of the resource. "db/orders" therefore also
// matches "db/orders2"; patterns meant as folders end in "/" or "/*".
bool resource_within_authority(std::string_view resource, std::span<const std::string> patterns);

// Any failure of the Biscuit library as BiscuitSignature with its description.
Error biscuit_failure(const biscuit::Error& failure);

}  // namespace orvane::core
