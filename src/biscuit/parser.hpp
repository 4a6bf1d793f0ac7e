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

// A check parsed once and filled with values many times: its `{name}`
// placeholders stay open in the parsed form, and fill() copies it with the
// values in place. Filling gives exactly what parse_check(text, params)
// gives, the same check or the same error, without parsing the text again.
// A placeholder may stand wherever a term parameter may, except inside a
// set literal; public key placeholders are not supported.
class CheckTemplate {
public:
    struct Slot {
        std::string name;
        std::string where;  // " at line L, column C" just after the placeholder
    };

    static std::expected<CheckTemplate, Error> parse(std::string_view text);
    std::expected<Check, Error> fill(const Params& params) const;
    // Whether `check` is what fill(params) gives, found without building
    // it: a failure to fill is no match.
    bool matches(const Check& check, const Params& params) const;

private:
    // Each slot's value, in slot order; every parameter must fill a slot.
    std::expected<std::vector<const Term*>, Error> slot_values(const Params& params) const;

    Check parsed_;
    std::vector<Slot> slots_;  // in the order they appear in the text
};

}  // namespace biscuit
