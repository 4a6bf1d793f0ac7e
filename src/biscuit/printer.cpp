/*
 * Renders parsed Datalog back to source text: terms, predicates, expressions, scopes, rules,
 * checks, policies and whole blocks. Each larger form is built from the to_text of its parts: a
 * block prints its statements, a rule its head and body, and a body its predicates, expressions
 * and scopes. Expressions are stored as a postfix list of ops and are rebuilt with a stack of
 * two-ended text buffers. Malformed expressions and scopes print a bracketed marker instead of
 * failing.
 */
#include "biscuit/printer.hpp"

#include <string_view>

#include "base/hex.hpp"
#include "biscuit/date.hpp"

namespace biscuit {

namespace {

// Only the quote and the backslash are escaped, so a"b prints as "a\"b"; every other character,
// including a newline, is copied unchanged.
void append_string_literal(std::string& out, const std::string& text) {
    out += '"';
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    out += '"';
}

void append_term(std::string& out, const Term& term) {
    std::visit(
        [&out](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Variable>) {
                out += '$';
                out += v.name;
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                out += std::to_string(v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                append_string_literal(out, v);
            } else if constexpr (std::is_same_v<T, Date>) {
                out += format_date(v.seconds);
            } else if constexpr (std::is_same_v<T, Bytes>) {
                out += "hex:";
                out += orvane::base::hex_encode(v);
            } else if constexpr (std::is_same_v<T, bool>) {
                out += v ? "true" : "false";
            } else {
                // The only alternative left has an items list, printed as [a, b] by recursing into
                // each item, so nested lists print nested.
                out += '[';
                for (std::size_t i = 0; i < v.items.size(); ++i) {
                    if (i > 0) {
                        out += ", ";
                    }
                    append_term(out, v.items[i]);
                }
                out += ']';
            }
        },
        term.value);
}

// nullptr marks an operator that is not written infix, and to_text(Expression) uses that to switch
// to method-call form.
const char* infix_text(BinaryOp op) {
    switch (op) {
    case BinaryOp::LessThan: return " < ";
    case BinaryOp::GreaterThan: return " > ";
    case BinaryOp::LessOrEqual: return " <= ";
    case BinaryOp::GreaterOrEqual: return " >= ";
    case BinaryOp::Equal: return " == ";
    case BinaryOp::NotEqual: return " != ";
    case BinaryOp::Add: return " + ";
    case BinaryOp::Sub: return " - ";
    case BinaryOp::Mul: return " * ";
    case BinaryOp::Div: return " / ";
    case BinaryOp::And: return " && ";
    case BinaryOp::Or: return " || ";
    case BinaryOp::BitwiseAnd: return " & ";
    case BinaryOp::BitwiseOr: return " | ";
    case BinaryOp::BitwiseXor: return " ^ ";
    default: return nullptr;
    }
}

const char* method_text(BinaryOp op) {
    switch (op) {
    case BinaryOp::Contains: return ".contains(";
    case BinaryOp::Prefix: return ".starts_with(";
    case BinaryOp::Suffix: return ".ends_with(";
    case BinaryOp::Regex: return ".matches(";
    case BinaryOp::Intersection: return ".intersection(";
    case BinaryOp::Union: return ".union(";
    default: return "";
    }
}

void append_body(std::string& out, const Rule& rule) {
    // One flag spans both loops, so a body that has no predicates gets no leading comma before its
    // first expression.
    bool first = true;
    for (const Predicate& p : rule.body) {
        out += first ? "" : ", ";
        out += to_text(p);
        first = false;
    }
    for (const Expression& e : rule.expressions) {
        out += first ? "" : ", ";
        out += to_text(e);
        first = false;
    }
    if (!rule.scopes.empty()) {
        out += " trusting ";
        for (std::size_t i = 0; i < rule.scopes.size(); ++i) {
            out += i > 0 ? ", " : "";
            out += to_text(rule.scopes[i]);
        }
    }
}

void append_queries(std::string& out, const std::vector<Rule>& queries) {
    for (std::size_t i = 0; i < queries.size(); ++i) {
        // Queries are alternatives, joined by " or "; each prints only its body, with no head.
        out += i > 0 ? " or " : "";
        append_body(out, queries[i]);
    }
}

// Text under construction, growable at both ends: what goes in front is kept
// reversed, so adding to either end costs only what is added. Merging two
// operands copies the shorter one into the longer, so deeply nested
// expressions print in O(n log n) rather than O(n^2).
struct TwoEndedText {
    std::string front_reversed;
    std::string back;

    std::size_t size() const { return front_reversed.size() + back.size(); }
    void prepend(std::string_view text) { front_reversed.append(text.rbegin(), text.rend()); }
    std::string text() const { return std::string(front_reversed.rbegin(), front_reversed.rend()) + back; }
};

// left + middle + right + tail, reusing the larger operand.
TwoEndedText join(TwoEndedText left, std::string_view middle, TwoEndedText right, std::string_view tail) {
    if (left.size() >= right.size()) {
        left.back += middle;
        left.back += right.text();
        left.back += tail;
        return left;
    }
    // Prepending reverses order, so middle goes in first and then left: with left "a", middle " <
    // " and right "bcd", this gives " < bcd" and then "a < bcd".
    right.prepend(middle);
    right.prepend(left.text());
    right.back += tail;
    return right;
}

}  // namespace

std::string to_text(const Term& term) {
    std::string out;
    append_term(out, term);
    return out;
}

std::string to_text(const Predicate& predicate) {
    std::string out = predicate.name + "(";
    for (std::size_t i = 0; i < predicate.terms.size(); ++i) {
        out += i > 0 ? ", " : "";
        append_term(out, predicate.terms[i]);
    }
    out += ')';
    return out;
}

std::string to_text(const Fact& fact) { return to_text(fact.predicate); }

// Ops are postfix: a term pushes its text, a unary op rewrites the top entry, and a binary op
// replaces the top two. For example [1, 2, Add] prints "1 + 2", and [$s, "x", Contains] prints
// $s.contains("x").
std::string to_text(const Expression& expression) {
    std::vector<TwoEndedText> stack;
    for (const Op& op : expression.ops) {
        if (const auto* term = std::get_if<Term>(&op.value)) {
            stack.push_back(TwoEndedText{{}, to_text(*term)});
        } else if (const auto* unary = std::get_if<UnaryOp>(&op.value)) {
            if (stack.empty()) {
                return "<invalid expression>";
            }
            TwoEndedText& top = stack.back();
            // Precedence is never inferred: parentheses appear only where a Parens op stands in
            // the list.
            switch (*unary) {
            case UnaryOp::Negate: top.prepend("!"); break;
            case UnaryOp::Parens:
                top.prepend("(");
                top.back += ')';
                break;
            case UnaryOp::Length: top.back += ".length()"; break;
            }
        } else {
            const BinaryOp binary = std::get<BinaryOp>(op.value);
            if (stack.size() < 2) {
                return "<invalid expression>";
            }
            // The right operand is on top, so it is popped first.
            TwoEndedText right = std::move(stack.back());
            stack.pop_back();
            // Left is moved out but not popped; its slot is reused for the joined result two lines
            // below.
            TwoEndedText left = std::move(stack.back());
            const char* infix = infix_text(binary);
            stack.back() = infix ? join(std::move(left), infix, std::move(right), "")
                                 : join(std::move(left), method_text(binary), std::move(right), ")");
        }
    }
    // More than one entry left, or none, means the ops did not reduce to one expression.
    if (stack.size() != 1) {
        return "<invalid expression>";
    }
    return stack.back().text();
}

std::string to_text(const Scope& scope) {
    switch (scope.kind) {
    case Scope::Kind::Authority: return "authority";
    case Scope::Kind::Previous: return "previous";
    case Scope::Kind::PublicKey: return scope.key ? scope.key->to_text() : "<missing key>";
    }
    // Reached only for a kind value outside the three named ones; it prints as empty text.
    return {};
}

std::string to_text(const Rule& rule) {
    std::string out = to_text(rule.head) + " <- ";
    append_body(out, rule);
    return out;
}

std::string to_text(const Check& check) {
    // Any kind other than All prints as "check if".
    std::string out = check.kind == CheckKind::All ? "check all " : "check if ";
    append_queries(out, check.queries);
    return out;
}

std::string to_text(const Policy& policy) {
    std::string out = policy.kind == PolicyKind::Allow ? "allow if " : "deny if ";
    append_queries(out, policy.queries);
    return out;
}

std::string to_text(const BlockContent& block) {
    std::string out;
    // The trusting line comes first, and after it the facts, rules and checks, each ending in
    // ";\n". An empty block gives an empty string.
    if (!block.scopes.empty()) {
        out += "trusting ";
        for (std::size_t i = 0; i < block.scopes.size(); ++i) {
            out += i > 0 ? ", " : "";
            out += to_text(block.scopes[i]);
        }
        out += ";\n";
    }
    for (const Fact& f : block.facts) {
        out += to_text(f) + ";\n";
    }
    for (const Rule& r : block.rules) {
        out += to_text(r) + ";\n";
    }
    for (const Check& c : block.checks) {
        out += to_text(c) + ";\n";
    }
    return out;
}

}  // namespace biscuit
