/*
 * Evaluates expressions written as postfix operation lists. It uses a stack of values that borrow
 * terms from the expression or the bindings until an operator makes a new term. Binary operators
 * dispatch on operand types: a set on the left is handled first, then both sides must share a
 * type, and each type has its own table of operators. Regex patterns are compiled through
 * RegexCache, which bounds pattern length, regex memory and the number of patterns kept.
 * evaluate() returns the one term left on the stack, and evaluate_condition() also requires it to
 * be a boolean.
 */
#include "biscuit/expression.hpp"

#include <algorithm>
#include <vector>

#include <re2/re2.h>

namespace biscuit {

namespace {

// Bounds on what an expression may build, so that a chain of concatenations
// cannot grow a string exponentially.
constexpr std::size_t kMaxStringLength = 1 << 20;
// A longer pattern is refused before compiling. kRegexMemory is passed to RE2 as its memory
// budget, and once kMaxCachedPatterns are cached the whole cache is emptied.
constexpr std::size_t kMaxPatternLength = 1 << 12;
constexpr std::size_t kMaxCachedPatterns = 256;
constexpr std::int64_t kRegexMemory = 1 << 22;

// A value on the evaluation stack: a reference to a term of the rule or a
// fact, or a term the evaluation made.
struct Value {
    // When ref is set the value is borrowed and owned is ignored. Pushing pointers avoids copying
    // a string or set term each time a variable or constant is read.
    const Term* ref = nullptr;
    Term owned;

    const Term& get() const { return ref != nullptr ? *ref : owned; }
};

// Wraps a computed result. Callers assign it over the stack slot whose borrowed term was its
// operand.
Value own(Term t) { return Value{nullptr, std::move(t)}; }

Error type_error(const char* op) { return Error(ErrorKind::InvalidType, std::string("operands of ") + op); }

template <typename T>
const T* as(const Term& t) {
    return std::get_if<T>(&t.value);
}

// Parens passes the value through unchanged. Length counts bytes for strings and bytes values, and
// elements for sets; any other type is a type error.
std::expected<Term, Error> unary(UnaryOp op, const Term& v) {
    switch (op) {
    case UnaryOp::Negate:
        if (const bool* b = as<bool>(v)) {
            return Term{!*b};
        }
        return std::unexpected(type_error("!"));
    case UnaryOp::Parens: return v;
    case UnaryOp::Length:
        if (const auto* s = as<std::string>(v)) {
            return Term{static_cast<std::int64_t>(s->size())};
        }
        if (const auto* b = as<Bytes>(v)) {
            return Term{static_cast<std::int64_t>(b->size())};
        }
        if (const auto* s = as<Set>(v)) {
            return Term{static_cast<std::int64_t>(s->items.size())};
        }
        return std::unexpected(type_error("length"));
    }
    // Reached only by an operation value outside the UnaryOp enumerators.
    return std::unexpected(Error(ErrorKind::InvalidExpression, "unknown unary operation"));
}

std::expected<Term, Error> overflow(const char* op) {
    return std::unexpected(Error(ErrorKind::Overflow, std::string("in ") + op));
}

// Comparisons and bitwise operators cannot fail. +, - and * go through the overflow builtins,
// which report overflow instead of wrapping. Division truncates toward zero, so -7 / 2 is -3.
// INT64_MIN / -1 is the one quotient that does not fit, since 9223372036854775808 exceeds
// INT64_MAX.
std::expected<Term, Error> integers(BinaryOp op, std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    switch (op) {
    case BinaryOp::LessThan: return Term{a < b};
    case BinaryOp::GreaterThan: return Term{a > b};
    case BinaryOp::LessOrEqual: return Term{a <= b};
    case BinaryOp::GreaterOrEqual: return Term{a >= b};
    case BinaryOp::Equal: return Term{a == b};
    case BinaryOp::NotEqual: return Term{a != b};
    case BinaryOp::Add:
        if (__builtin_add_overflow(a, b, &r)) {
            return overflow("+");
        }
        return Term{r};
    case BinaryOp::Sub:
        if (__builtin_sub_overflow(a, b, &r)) {
            return overflow("-");
        }
        return Term{r};
    case BinaryOp::Mul:
        if (__builtin_mul_overflow(a, b, &r)) {
            return overflow("*");
        }
        return Term{r};
    case BinaryOp::Div:
        if (b == 0) {
            return std::unexpected(Error(ErrorKind::DivisionByZero));
        }
        if (a == INT64_MIN && b == -1) {
            return overflow("/");
        }
        return Term{a / b};
    case BinaryOp::BitwiseAnd: return Term{a & b};
    case BinaryOp::BitwiseOr: return Term{a | b};
    case BinaryOp::BitwiseXor: return Term{a ^ b};
    default: return std::unexpected(type_error("an integer operation"));
    }
}

// Contains tests for a substring, so any string contains "". For Regex the right operand is the
// pattern and the left the subject. PartialMatch succeeds on a match anywhere unless the pattern
// is anchored.
std::expected<Term, Error> strings(BinaryOp op, const std::string& a, const std::string& b, RegexCache& regexes) {
    switch (op) {
    case BinaryOp::Equal: return Term{a == b};
    case BinaryOp::NotEqual: return Term{a != b};
    case BinaryOp::Contains: return Term{a.find(b) != std::string::npos};
    case BinaryOp::Prefix: return Term{a.starts_with(b)};
    case BinaryOp::Suffix: return Term{a.ends_with(b)};
    case BinaryOp::Regex: {
        auto re = regexes.get(b);
        if (!re) {
            return std::unexpected(re.error());
        }
        return Term{re2::RE2::PartialMatch(a, **re)};
    }
    // The limit is checked on the summed sizes before building: 1048576 bytes passes, one more is
    // refused.
    case BinaryOp::Add:
        if (a.size() + b.size() > kMaxStringLength) {
            return std::unexpected(Error(ErrorKind::Overflow, "a concatenation longer than 1 MiB"));
        }
        return Term{a + b};
    default: return std::unexpected(type_error("a string operation"));
    }
}

// binary_search, includes, set_intersection and set_union all require items sorted by Term's
// ordering. The results of intersection and union come out in that same order.
bool set_contains(const Set& s, const Term& t) { return std::binary_search(s.items.begin(), s.items.end(), t); }

std::expected<Term, Error> sets(BinaryOp op, const Set& a, const Set& b) {
    switch (op) {
    case BinaryOp::Equal: return Term{a == b};
    case BinaryOp::NotEqual: return Term{!(a == b)};
    // Set-to-set Contains is a superset test: {1,2,3} contains {1,3}, and every set contains the
    // empty set.
    case BinaryOp::Contains: return Term{std::includes(a.items.begin(), a.items.end(), b.items.begin(), b.items.end())};
    case BinaryOp::Intersection: {
        std::vector<Term> out;
        std::set_intersection(a.items.begin(), a.items.end(), b.items.begin(), b.items.end(), std::back_inserter(out));
        return Term{Set{std::move(out)}};
    }
    case BinaryOp::Union: {
        std::vector<Term> out;
        std::set_union(a.items.begin(), a.items.end(), b.items.begin(), b.items.end(), std::back_inserter(out));
        return Term{Set{std::move(out)}};
    }
    default: return std::unexpected(type_error("a set operation"));
    }
}

// A set on the left accepts Contains with an element of any type. A set on the right with a
// non-set left has a different alternative index and fails the type check. Past that check both
// sides hold the same alternative, so dereferencing as<...>(right) cannot be null.
std::expected<Term, Error> binary(BinaryOp op, const Term& left, const Term& right, RegexCache& regexes) {
    if (const auto* s = as<Set>(left)) {
        if (const auto* other = as<Set>(right)) {
            return sets(op, *s, *other);
        }
        if (op == BinaryOp::Contains) {
            return Term{set_contains(*s, right)};
        }
        return std::unexpected(type_error("a set operation"));
    }
    if (left.value.index() != right.value.index()) {
        return std::unexpected(type_error("an operation on two types"));
    }
    if (const auto* a = as<std::int64_t>(left)) {
        return integers(op, *a, *as<std::int64_t>(right));
    }
    if (const auto* a = as<std::string>(left)) {
        return strings(op, *a, *as<std::string>(right), regexes);
    }
    // Dates compare by their seconds as unsigned values. Dates only support comparison, not
    // arithmetic.
    if (const auto* a = as<Date>(left)) {
        const std::uint64_t x = a->seconds;
        const std::uint64_t y = as<Date>(right)->seconds;
        switch (op) {
        case BinaryOp::LessThan: return Term{x < y};
        case BinaryOp::GreaterThan: return Term{x > y};
        case BinaryOp::LessOrEqual: return Term{x <= y};
        case BinaryOp::GreaterOrEqual: return Term{x >= y};
        case BinaryOp::Equal: return Term{x == y};
        case BinaryOp::NotEqual: return Term{x != y};
        default: return std::unexpected(type_error("a date operation"));
        }
    }
    if (const auto* a = as<Bytes>(left)) {
        switch (op) {
        case BinaryOp::Equal: return Term{*a == *as<Bytes>(right)};
        case BinaryOp::NotEqual: return Term{*a != *as<Bytes>(right)};
        default: return std::unexpected(type_error("a bytes operation"));
        }
    }
    // Both operands are already evaluated in postfix order, so And and Or do not short-circuit: an
    // error on the right side fails the whole expression even when the left decides the result.
    if (const bool* a = as<bool>(left)) {
        const bool b = *as<bool>(right);
        switch (op) {
        case BinaryOp::Equal: return Term{*a == b};
        case BinaryOp::NotEqual: return Term{*a != b};
        case BinaryOp::And: return Term{*a && b};
        case BinaryOp::Or: return Term{*a || b};
        default: return std::unexpected(type_error("a boolean operation"));
        }
    }
    // Reached by two operands of the same type that has no operator table here.
    return std::unexpected(type_error("an operation on variables"));
}

}  // namespace

RegexCache::RegexCache() = default;
RegexCache::~RegexCache() = default;

// A cache hit returns the stored pointer before any length check. A pattern that fails to compile
// is not stored, so each later use compiles it again and returns the same error. When 256 patterns
// are held, the map is emptied before the new one is added, so the cache holds between 1 and 256
// patterns.
std::expected<const re2::RE2*, Error> RegexCache::get(const std::string& pattern) {
    if (const auto it = patterns_.find(pattern); it != patterns_.end()) {
        return it->second.get();
    }
    if (pattern.size() > kMaxPatternLength) {
        return std::unexpected(Error(ErrorKind::InvalidRegex, "a pattern longer than 4096 bytes"));
    }
    re2::RE2::Options options;
    options.set_log_errors(false);
    options.set_max_mem(kRegexMemory);
    auto re = std::make_unique<re2::RE2>(pattern, options);
    if (!re->ok()) {
        return std::unexpected(Error(ErrorKind::InvalidRegex, re->error()));
    }
    if (patterns_.size() >= kMaxCachedPatterns) {
        patterns_.clear();
    }
    const re2::RE2* out = re.get();
    patterns_.emplace(pattern, std::move(re));
    return out;
}

// Each operation pushes at most one value, so the operation count bounds the stack depth and the
// reserve prevents any reallocation. Trace of [1, 2, Add]: borrowed 1, borrowed 2; Add pops one
// and overwrites the other with own(3). A variable missing from the bindings fails with its
// "$name".
std::expected<Term, Error> evaluate(const Expression& expression, const Bindings& bindings, RegexCache& regexes) {
    std::vector<Value> stack;
    stack.reserve(expression.ops.size());
    for (const Op& op : expression.ops) {
        if (const auto* term = std::get_if<Term>(&op.value)) {
            if (const auto* v = std::get_if<Variable>(&term->value)) {
                const Term* bound = bindings.find(v->name);
                if (bound == nullptr) {
                    return std::unexpected(Error(ErrorKind::UnboundVariable, "$" + v->name));
                }
                stack.push_back(Value{bound, {}});
            } else {
                stack.push_back(Value{term, {}});
            }
        } else if (const auto* u = std::get_if<UnaryOp>(&op.value)) {
            if (stack.empty()) {
                return std::unexpected(Error(ErrorKind::InvalidExpression, "stack underflow"));
            }
            // Parens is skipped only after the underflow check, so a lone Parens on an empty stack
            // is still an error.
            if (*u == UnaryOp::Parens) {
                continue;
            }
            auto r = unary(*u, stack.back().get());
            if (!r) {
                return std::unexpected(r.error());
            }
            stack.back() = own(std::move(*r));
        } else {
            if (stack.size() < 2) {
                return std::unexpected(Error(ErrorKind::InvalidExpression, "stack underflow"));
            }
            // The left operand is second from the top and the right is on top. Both are read
            // before popping, because the pop destroys the right operand.
            auto r = binary(std::get<BinaryOp>(op.value), stack[stack.size() - 2].get(), stack.back().get(), regexes);
            if (!r) {
                return std::unexpected(r.error());
            }
            stack.pop_back();
            stack.back() = own(std::move(*r));
        }
    }
    // A well-formed program leaves exactly one value; zero or several means a malformed
    // expression.
    if (stack.size() != 1) {
        return std::unexpected(
            Error(ErrorKind::InvalidExpression, stack.empty() ? "no value left" : "several values left"));
    }
    // A borrowed result is copied out, because it points into the expression or the bindings; an
    // owned one is moved.
    if (stack.back().ref != nullptr) {
        return *stack.back().ref;
    }
    return std::move(stack.back().owned);
}

// Any evaluation error passes through unchanged, and a non-boolean result is an InvalidType error.
std::expected<bool, Error> evaluate_condition(const Expression& expression, const Bindings& bindings,
                                              RegexCache& regexes) {
    auto value = evaluate(expression, bindings, regexes);
    if (!value) {
        return std::unexpected(value.error());
    }
    const bool* b = std::get_if<bool>(&value->value);
    if (b == nullptr) {
        return std::unexpected(Error(ErrorKind::InvalidType, "an expression that is not a boolean"));
    }
    return *b;
}

}  // namespace biscuit
