#pragma once

#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "biscuit/datalog.hpp"

namespace biscuit {

// A value for a placeholder written `{name}` in Datalog text: a term where a
// term may stand, a public key after `trusting`. Values are inserted into the
// parsed rules, never into the text, so no value can change what the text
// means. Every placeholder needs a value and every value a placeholder.
using Parameter = std::variant<Term, PublicKey>;
using Params = std::map<std::string, Parameter, std::less<>>;

// The contents of Datalog source: a block's statements, plus policies when
// the source is an authorizer's.
struct Source {
    BlockContent block;
    std::vector<Policy> policies;
};

// Bounds on what the parser accepts, so that hostile text fails early.
inline constexpr std::size_t kMaxSourceSize = 1 << 20;
inline constexpr std::size_t kMaxExpressionDepth = 64;

// Block code: an optional leading `trusting ...;`, then facts, rules and checks.
std::expected<BlockContent, Error> parse_block(std::string_view text, const Params& params = {});
// Authorizer code: facts, rules, checks and policies.
std::expected<Source, Error> parse_authorizer(std::string_view text, const Params& params = {});

// Single statements, without the trailing ";" (one is tolerated).
std::expected<Fact, Error> parse_fact(std::string_view text, const Params& params = {});
std::expected<Rule, Error> parse_rule(std::string_view text, const Params& params = {});
std::expected<Check, Error> parse_check(std::string_view text, const Params& params = {});
std::expected<Policy, Error> parse_policy(std::string_view text, const Params& params = {});
std::expected<Term, Error> parse_term(std::string_view text);

}  // namespace biscuit
