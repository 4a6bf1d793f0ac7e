/*
 * Orders and compares Datalog terms, builds canonical sets, and checks blocks before they are
 * signed: facts must hold no variables, rules and check queries must be safe and small, and
 * minimal_version picks the lowest block version their features need. Term ordering compares the
 * variant's alternative index first, so values of different types order by type and only then by
 * value; make_set relies on that ordering to sort and deduplicate.
 */
#include "biscuit/datalog.hpp"

#include <algorithm>
#include <string_view>

namespace biscuit {

// Lexicographic over items that are already sorted, so {1} orders before {1, 2}, which orders
// before {1, 3}.
std::strong_ordering operator<=>(const Set& a, const Set& b) {
    return std::lexicographical_compare_three_way(a.items.begin(), a.items.end(), b.items.begin(), b.items.end());
}

bool operator==(const Set& a, const Set& b) { return a.items == b.items; }

std::strong_ordering operator<=>(const Term& a, const Term& b) {
    if (a.value.index() != b.value.index()) {
        // Different alternatives never compare by content: an integer orders before any string,
        // and any value orders before a set.
        return a.value.index() <=> b.value.index();
    }
    return std::visit(
        [&b](const auto& left) -> std::strong_ordering {
            using T = std::decay_t<decltype(left)>;
            const T& right = std::get<T>(b.value);
            if constexpr (std::is_same_v<T, Bytes>) {
                return std::lexicographical_compare_three_way(left.begin(), left.end(), right.begin(), right.end());
            } else if constexpr (std::is_same_v<T, std::string>) {
                // compare() can return an int of any magnitude, so it is folded into the three
                // results that strong_ordering holds.
                const int c = left.compare(right);
                return c < 0 ? std::strong_ordering::less
                             : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
            } else {
                return left <=> right;
            }
        },
        a.value);
}

bool operator==(const Term& a, const Term& b) { return a.value == b.value; }

// Sorting and then erasing adjacent equals leaves one copy of each item: [3, 1, 3] becomes [1, 3].
Term make_set(std::vector<Term> items) {
    std::sort(items.begin(), items.end());
    items.erase(std::unique(items.begin(), items.end()), items.end());
    return Term{Set{std::move(items)}};
}

bool is_variable(const Term& term) { return std::holds_alternative<Variable>(term.value); }

// Recurses into sets, so a fact holding {1, $x} counts as holding a variable.
bool has_variable(const Term& term) {
    if (is_variable(term)) {
        return true;
    }
    if (const auto* set = std::get_if<Set>(&term.value)) {
        return std::any_of(set->items.begin(), set->items.end(), has_variable);
    }
    return false;
}

namespace {

// Appends every variable name, including those in nested sets, as views into the term; duplicates
// are kept.
void collect_variables(const Term& term, std::vector<std::string_view>& out) {
    if (const auto* v = std::get_if<Variable>(&term.value)) {
        out.push_back(v->name);
    } else if (const auto* set = std::get_if<Set>(&term.value)) {
        for (const Term& item : set->items) {
            collect_variables(item, out);
        }
    }
}

}  // namespace

std::optional<std::string> first_unbound_variable(const Rule& rule) {
    // Views of the rule's own names, sorted for lookup: checking a rule
    // allocates nothing per variable, and stays n log n however many a
    // hostile rule holds.
    std::vector<std::string_view> bound;
    for (const Predicate& p : rule.body) {
        for (const Term& t : p.terms) {
            collect_variables(t, bound);
        }
    }
    std::sort(bound.begin(), bound.end());
    std::vector<std::string_view> used;
    for (const Term& t : rule.head.terms) {
        collect_variables(t, used);
    }
    for (const Expression& e : rule.expressions) {
        for (const Op& op : e.ops) {
            if (const auto* t = std::get_if<Term>(&op.value)) {
                collect_variables(*t, used);
            }
        }
    }
    // The first in name order, so that the report does not depend on where
    // the variable occurs.
    std::optional<std::string_view> first;
    // Example: with body p($x) and head q($y, $a), both $y and $a are unbound, and "a" is
    // returned.
    for (const std::string_view name : used) {
        if (!std::binary_search(bound.begin(), bound.end(), name) && (!first || name < *first)) {
            first = name;
        }
    }
    if (!first) {
        return std::nullopt;
    }
    return std::string(*first);
}

std::expected<void, Error> validate_rule(const Rule& rule) {
    // Size is checked before safety, so a rule that is both oversized and unsafe reports the
    // predicate count.
    if (rule.body.size() > kMaxBodyPredicates) {
        return std::unexpected(
            Error(ErrorKind::InvalidRule, "more than " + std::to_string(kMaxBodyPredicates) + " body predicates"));
    }
    if (auto name = first_unbound_variable(rule)) {
        return std::unexpected(
            Error(ErrorKind::InvalidRule, "the variable $" + *name + " does not occur in a body predicate"));
    }
    return {};
}

std::expected<void, Error> validate_block(const BlockContent& content) {
    for (const Fact& f : content.facts) {
        for (const Term& t : f.predicate.terms) {
            // Nested sets are searched as well; the first variable found ends the check.
            if (has_variable(t)) {
                return std::unexpected(Error(ErrorKind::InvalidRule, "a fact cannot hold a variable"));
            }
        }
    }
    for (const Rule& r : content.rules) {
        if (auto ok = validate_rule(r); !ok) {
            return ok;
        }
    }
    // Check queries meet the same limits as rules; policies are not part of a BlockContent, so
    // they are not checked here.
    for (const Check& c : content.checks) {
        for (const Rule& q : c.queries) {
            if (auto ok = validate_rule(q); !ok) {
                return ok;
            }
        }
    }
    return {};
}

namespace {

// A rule needs version 4 if it names scopes or uses a bitwise or not-equal operator; unary
// operators and the other binary operators leave it at 3.
bool rule_needs_v4(const Rule& rule) {
    if (!rule.scopes.empty()) {
        return true;
    }
    for (const Expression& e : rule.expressions) {
        for (const Op& op : e.ops) {
            if (const auto* b = std::get_if<BinaryOp>(&op.value)) {
                if (*b == BinaryOp::BitwiseAnd || *b == BinaryOp::BitwiseOr || *b == BinaryOp::BitwiseXor ||
                    *b == BinaryOp::NotEqual) {
                    return true;
                }
            }
        }
    }
    return false;
}

}  // namespace

// Returns 4 if the block names default scopes, if any rule or check query needs it, or if any
// check is of kind All; otherwise 3, which is also the result for an empty block.
std::uint32_t minimal_version(const BlockContent& content) {
    bool v4 = !content.scopes.empty();
    for (const Rule& r : content.rules) {
        v4 = v4 || rule_needs_v4(r);
    }
    for (const Check& c : content.checks) {
        v4 = v4 || c.kind == CheckKind::All;
        for (const Rule& q : c.queries) {
            v4 = v4 || rule_needs_v4(q);
        }
    }
    return v4 ? 4 : 3;
}

}  // namespace biscuit
