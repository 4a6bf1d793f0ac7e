#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/bytes.hpp"
#include "biscuit/keys.hpp"

namespace biscuit {

// Datalog values. Strings hold their text (the wire's symbol indexes are
// resolved when a block is read), so values from different blocks compare
// by content.
struct Variable {
    std::string name;  // without the leading "$"
    auto operator<=>(const Variable&) const = default;
};

struct Date {
    std::uint64_t seconds = 0;  // since 1970-01-01T00:00:00Z
    auto operator<=>(const Date&) const = default;
};

struct Term;

// Sorted and without duplicates; built through make_set.
struct Set {
    std::vector<Term> items;
};

struct Term {
    // The alternatives' order is the wire's and gives the order between types.
    using Value = std::variant<Variable, std::int64_t, std::string, Date, Bytes, bool, Set>;
    Value value;

    Term() : value(false) {}
    Term(Value v) : value(std::move(v)) {}  // NOLINT: a term is its value
};

std::strong_ordering operator<=>(const Term& a, const Term& b);
bool operator==(const Term& a, const Term& b);
bool operator==(const Set& a, const Set& b);
std::strong_ordering operator<=>(const Set& a, const Set& b);

Term make_set(std::vector<Term> items);
inline Term var(std::string name) { return Term{Variable{std::move(name)}}; }
inline Term integer(std::int64_t v) { return Term{v}; }
inline Term string(std::string v) { return Term{std::move(v)}; }
inline Term date(std::uint64_t seconds) { return Term{Date{seconds}}; }
inline Term bytes(Bytes v) { return Term{std::move(v)}; }
inline Term boolean(bool v) { return Term{v}; }

bool is_variable(const Term& term);
bool has_variable(const Term& term);

struct Predicate {
    std::string name;
    std::vector<Term> terms;
    auto operator<=>(const Predicate&) const = default;
};

struct Fact {
    Predicate predicate;
    auto operator<=>(const Fact&) const = default;
};

enum class UnaryOp : std::uint8_t { Negate = 0, Parens = 1, Length = 2 };

enum class BinaryOp : std::uint8_t {
    LessThan = 0,
    GreaterThan = 1,
    LessOrEqual = 2,
    GreaterOrEqual = 3,
    Equal = 4,
    Contains = 5,
    Prefix = 6,
    Suffix = 7,
    Regex = 8,
    Add = 9,
    Sub = 10,
    Mul = 11,
    Div = 12,
    And = 13,
    Or = 14,
    Intersection = 15,
    Union = 16,
    BitwiseAnd = 17,
    BitwiseOr = 18,
    BitwiseXor = 19,
    NotEqual = 20,
};

// One instruction of a postfix expression program.
struct Op {
    using Value = std::variant<Term, UnaryOp, BinaryOp>;
    Value value;
    bool operator==(const Op&) const = default;
};

struct Expression {
    std::vector<Op> ops;
    bool operator==(const Expression&) const = default;
};

// Which blocks' facts a rule may read, beyond its own block and the authorizer.
struct Scope {
    enum class Kind : std::uint8_t { Authority, Previous, PublicKey };
    Kind kind = Kind::Authority;
    std::optional<biscuit::PublicKey> key;  // set for Kind::PublicKey

    static Scope authority() { return {Kind::Authority, std::nullopt}; }
    static Scope previous() { return {Kind::Previous, std::nullopt}; }
    static Scope public_key(biscuit::PublicKey k) { return {Kind::PublicKey, std::move(k)}; }
    bool operator==(const Scope&) const = default;
};

struct Rule {
    Predicate head;
    std::vector<Predicate> body;
    std::vector<Expression> expressions;
    std::vector<Scope> scopes;
    bool operator==(const Rule&) const = default;
};

enum class CheckKind : std::uint8_t { One = 0, All = 1 };

struct Check {
    CheckKind kind = CheckKind::One;
    std::vector<Rule> queries;  // alternatives; each has the head query()
    bool operator==(const Check&) const = default;
};

struct Policy {
    PolicyKind kind = PolicyKind::Allow;
    std::vector<Rule> queries;
    bool operator==(const Policy&) const = default;
};

// Matching recurses once per body predicate, so rules are kept to a size
// that bounds the stack; real rules stay far below it.
inline constexpr std::size_t kMaxBodyPredicates = 256;

// The head every check and policy query carries on the wire.
inline constexpr const char* kQueryHead = "query";

// A rule is safe when each variable of its head and of its expressions
// occurs in a body predicate; an unsafe rule could make facts holding
// variables. Returns the first unbound variable's name.
std::optional<std::string> first_unbound_variable(const Rule& rule);

// The Datalog content of one block.
struct BlockContent {
    std::vector<Fact> facts;
    std::vector<Rule> rules;
    std::vector<Check> checks;
    std::vector<Scope> scopes;  // the block's default trust
    std::optional<std::string> context;

    bool operator==(const BlockContent&) const = default;
};

// What a block must satisfy before it is signed: facts without variables,
// and safe rules and check queries of at most kMaxBodyPredicates body
// predicates (InvalidRule otherwise).
std::expected<void, Error> validate_rule(const Rule& rule);
std::expected<void, Error> validate_block(const BlockContent& content);

// The lowest block version that holds every feature the content uses.
std::uint32_t minimal_version(const BlockContent& content);

}  // namespace biscuit
