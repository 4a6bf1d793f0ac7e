/*
 * Parses Datalog source text by recursive descent: a Parser walks a string_view with a byte
 * position. Each public entry point first checks the size. It then builds a Parser over the text
 * and the caller's named parameters, and calls source for a whole block or authorizer, or single
 * for one fact, rule, check, policy or term. A successful run ends in finish, which refuses any
 * parameter the text never used. Expressions become op lists in postfix order. In template mode,
 * placeholders become indexed slot terms, which CheckTemplate later fills from parameters or
 * compares against a given check.
 */
#include "biscuit/parser.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <set>

#include "base/hex.hpp"
#include "biscuit/date.hpp"

namespace biscuit {

namespace {

// Accepts letters of either case and any byte of 0x80 or above, so UTF-8 names pass byte by byte;
// digits, '_' and ':' are allowed only after the first character.
bool is_name_start(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || u >= 0x80;
}

bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9') || c == '_' || c == ':'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Where a template's placeholder stands until it is filled: a set holding a
// set, which neither text nor a parameter can produce, holding the
// placeholder's index.
Term open_slot(std::size_t index) {
    // The index is stored as an integer inside the inner set, and slot_index reads it back.
    return Term{Set{{Term{Set{{integer(static_cast<std::int64_t>(index))}}}}}};
}

std::optional<std::size_t> slot_index(const Term& term) {
    // Any term not of exactly this shape (a one-item set holding a one-item set holding an
    // integer) is not a slot.
    const auto* outer = std::get_if<Set>(&term.value);
    if (outer == nullptr || outer->items.size() != 1) {
        return std::nullopt;
    }
    const auto* inner = std::get_if<Set>(&outer->items.front().value);
    if (inner == nullptr || inner->items.size() != 1) {
        return std::nullopt;
    }
    const auto* index = std::get_if<std::int64_t>(&inner->items.front().value);
    if (index == nullptr) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(*index);
}

// The term a parameter gives where a term stands, or why it cannot stand
// there (the caller adds the position).
std::expected<const Term*, std::string> parameter_term(const Parameter& parameter) {
    // A parameter that holds a public key, not a term, cannot stand where a term is expected.
    const Term* t = std::get_if<Term>(&parameter);
    if (t == nullptr) {
        return std::unexpected(std::string("a public key parameter stands where a term is expected"));
    }
    if (has_variable(*t)) {
        return std::unexpected(std::string("a parameter cannot be a variable"));
    }
    // A set parameter is refused if it holds a set, as set_literal refuses in text; this also
    // keeps a parameter from taking the shape of a slot.
    if (const auto* set = std::get_if<Set>(&t->value)) {
        for (const Term& item : set->items) {
            if (std::holds_alternative<Set>(item.value)) {
                return std::unexpected(std::string("a set cannot hold a set"));
            }
        }
    }
    return t;
}

class Parser {
public:
    // In normal mode, each {name} is looked up in params and recorded in used_.
    Parser(std::string_view text, const Params& params) : text_(text), params_(params) {}
    // Leaves each placeholder open, recorded in `slots`, rather than
    // looking its value up.
    Parser(std::string_view text, const Params& params, std::vector<CheckTemplate::Slot>& slots)
        : text_(text), params_(params), slots_(&slots) {}

    // With block set, a leading trusting clause is read and policies are refused; without it,
    // policies are collected beside the block. Each statement must end in ';', and after the last
    // one finish checks that every parameter was used.
    std::expected<Source, Error> source(bool block) {
        Source out;
        skip();
        // This is tested only at the very start. A later "trusting" is not treated as a statement
        // keyword, so it is read as a predicate name and fails with "expected (".
        if (block && statement_ahead("trusting")) {
            keyword("trusting");
            auto scopes = scope_list();
            if (!scopes) {
                return std::unexpected(scopes.error());
            }
            out.block.scopes = std::move(*scopes);
            if (!expect(';')) {
                return std::unexpected(error_);
            }
        }
        for (skip(); !at_end(); skip()) {
            // statement_ahead keeps a predicate such as check($x) from being read as a check
            // statement.
            if (statement_ahead("check")) {
                auto c = check();
                if (!c) {
                    return std::unexpected(c.error());
                }
                out.block.checks.push_back(std::move(*c));
            } else if (statement_ahead("allow") || statement_ahead("deny")) {
                if (block) {
                    return fail("policies belong to the authorizer, not to a block");
                }
                auto p = policy();
                if (!p) {
                    return std::unexpected(p.error());
                }
                out.policies.push_back(std::move(*p));
            } else {
                // The head is read first with variables allowed. Only a following <- decides
                // between a rule and a fact, and as_fact then refuses any variable.
                auto head = predicate(true);
                if (!head) {
                    return std::unexpected(head.error());
                }
                skip();
                if (literal("<-")) {
                    auto r = rule_body(std::move(*head));
                    if (!r) {
                        return std::unexpected(r.error());
                    }
                    out.block.rules.push_back(std::move(*r));
                } else {
                    auto f = as_fact(std::move(*head));
                    if (!f) {
                        return std::unexpected(f.error());
                    }
                    out.block.facts.push_back(std::move(*f));
                }
            }
            // This also catches two statements written with no ';' between them.
            if (!expect(';')) {
                return std::unexpected(error_);
            }
        }
        if (auto ok = finish(); !ok) {
            return std::unexpected(ok.error());
        }
        return out;
    }

    template <typename T, typename F>
    std::expected<T, Error> single(F&& parse_one) {
        skip();
        auto out = parse_one();
        if (!out) {
            return out;
        }
        skip();
        if (!at_end() && peek() == ';') {
            ++pos_;
            skip();
        }
        if (!at_end()) {
            return fail("unexpected text after the statement");
        }
        // finish still runs, so an unused parameter fails even a parse of a single item.
        if (auto ok = finish(); !ok) {
            return std::unexpected(ok.error());
        }
        return out;
    }

    std::expected<Fact, Error> fact() {
        auto p = predicate(true);
        if (!p) {
            return std::unexpected(p.error());
        }
        return as_fact(std::move(*p));
    }

    // Unlike source, this requires <- after the head, so a bare predicate is not accepted as a
    // rule.
    std::expected<Rule, Error> rule() {
        auto head = predicate(true);
        if (!head) {
            return std::unexpected(head.error());
        }
        skip();
        if (!literal("<-")) {
            return fail("expected <-");
        }
        return rule_body(std::move(*head));
    }

    std::expected<Check, Error> check() {
        // Only "all" sets the kind; after "if", the kind keeps the value that Check starts with.
        // Queries follow, joined by "or".
        if (!keyword("check")) {
            return fail("expected check");
        }
        Check out;
        if (keyword("all")) {
            out.kind = CheckKind::All;
        } else if (!keyword("if")) {
            return fail("expected if or all after check");
        }
        auto queries = query_list();
        if (!queries) {
            return std::unexpected(queries.error());
        }
        out.queries = std::move(*queries);
        return out;
    }

    std::expected<Policy, Error> policy() {
        Policy out;
        if (keyword("allow")) {
            out.kind = PolicyKind::Allow;
        } else if (keyword("deny")) {
            out.kind = PolicyKind::Deny;
        } else {
            return fail("expected allow or deny");
        }
        // Unlike a check, a policy always needs "if" after its kind.
        if (!keyword("if")) {
            return fail("expected if");
        }
        auto queries = query_list();
        if (!queries) {
            return std::unexpected(queries.error());
        }
        out.queries = std::move(*queries);
        return out;
    }

    // Neither variables nor parameters are allowed, so {x} fails with "expected a term".
    std::expected<Term, Error> literal_term() { return term(false, false); }

private:
    // ---- errors and positions

    std::unexpected<Error> fail(const std::string& what) {
        // The error is also stored in error_, so a caller that learns of a failure only through a
        // bool, as after expect, can still return it.
        error_ = Error(ErrorKind::Parse, what + where());
        return std::unexpected(error_);
    }

    // " at line L, column C" of the current position.
    std::string where() const {
        // Counts lines and columns from the start of the text on each call. A column counts bytes,
        // so a multibyte character advances it by more than one.
        std::size_t line = 1;
        std::size_t column = 1;
        for (std::size_t i = 0; i < pos_ && i < text_.size(); ++i) {
            if (text_[i] == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        return " at line " + std::to_string(line) + ", column " + std::to_string(column);
    }

    std::expected<void, Error> finish() {
        // Any parameter that parameter() never looked up is an error, so a value meant for the
        // text but never placed in it is reported.
        for (const auto& [name, value] : params_) {
            if (!used_.contains(name)) {
                return std::unexpected(Error(ErrorKind::UnusedParameter, name));
            }
        }
        return {};
    }

    // ---- characters

    bool at_end() const { return pos_ >= text_.size(); }
    // Returns '\0' past the end, so lookahead never reads beyond the text; callers that must tell
    // '\0' from the end also test at_end.
    char peek(std::size_t ahead = 0) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0'; }

    void skip() {
        while (!at_end()) {
            const char c = peek();
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                ++pos_;
            } else if (c == '/' && peek(1) == '/') {
                while (!at_end() && peek() != '\n') {
                    ++pos_;
                }
            } else {
                return;
            }
        }
    }

    bool literal(std::string_view s) {
        // Matches the exact bytes with no word-boundary test, unlike keyword_ahead.
        if (text_.substr(pos_).starts_with(s)) {
            pos_ += s.size();
            return true;
        }
        return false;
    }

    bool expect(char c) {
        skip();
        // at_end is tested as well because peek returns '\0' at the end.
        if (peek() != c || at_end()) {
            fail(std::string("expected ") + c);
            return false;
        }
        ++pos_;
        return true;
    }

    bool keyword_ahead(std::string_view word) const {
        // The word must end at the end of the text or before a character that cannot be part of a
        // name, so "check" does not match the start of "checked" or "check_1".
        return text_.substr(pos_).starts_with(word) &&
               (pos_ + word.size() >= text_.size() || !is_name_char(text_[pos_ + word.size()]));
    }

    // A statement keyword, as opposed to a predicate of the same name.
    bool statement_ahead(std::string_view word) const {
        if (!keyword_ahead(word)) {
            return false;
        }
        std::size_t at = pos_ + word.size();
        while (at < text_.size() && (text_[at] == ' ' || text_[at] == '\t' || text_[at] == '\n' || text_[at] == '\r')) {
            ++at;
        }
        // Only an opening parenthesis, after optional white space, makes the word a predicate
        // name: "check(" starts a predicate, while "check if" starts a statement.
        return at >= text_.size() || text_[at] != '(';
    }

    // Consumes the word (and the white space before it) when it is next.
    bool keyword(std::string_view word) {
        // Restoring pos_ on a miss leaves the white space unconsumed for whatever is read next.
        const std::size_t saved = pos_;
        skip();
        if (keyword_ahead(word)) {
            pos_ += word.size();
            return true;
        }
        pos_ = saved;
        return false;
    }

    std::string name() {
        // The name may be empty; each caller tests for that or fails on it.
        const std::size_t start = pos_;
        while (!at_end() && is_name_char(peek())) {
            ++pos_;
        }
        return std::string(text_.substr(start, pos_ - start));
    }

    // ---- terms

    std::expected<std::string_view, Error> placeholder() {
        // Reads {id} and returns id as a view into the text. An empty id or a missing } is a parse
        // error.
        ++pos_;  // {
        const std::size_t start = pos_;
        while (!at_end() && (is_name_char(peek()) || is_digit(peek()))) {
            ++pos_;
        }
        const std::string_view id = text_.substr(start, pos_ - start);
        if (id.empty() || peek() != '}') {
            return fail("expected a parameter name and }");
        }
        ++pos_;
        return id;
    }

    std::expected<const Parameter*, Error> parameter() {
        // In template mode this is reached only from a trusting clause, because term handles
        // template placeholders itself before calling here.
        if (slots_ != nullptr) {
            return fail("a template's placeholders stand for terms only");
        }
        const auto placed = placeholder();
        if (!placed) {
            return std::unexpected(placed.error());
        }
        const std::string_view id = *placed;
        const auto it = params_.find(id);
        // An unknown name is reported as MissingParameter, not as a parse error, with the name as
        // its message.
        if (it == params_.end()) {
            return std::unexpected(Error(ErrorKind::MissingParameter, std::string(id)));
        }
        used_.insert(std::string(id));
        // The pointer points into the caller's parameter map.
        return &it->second;
    }

    std::expected<Term, Error> string_literal() {
        ++pos_;  // "
        std::string out;
        while (!at_end() && peek() != '"') {
            if (peek() == '\\') {
                const char next = peek(1);
                if (next != '"' && next != '\\') {
                    return fail("unknown escape in a string");
                }
                out += next;
                pos_ += 2;
            } else {
                out += peek();
                ++pos_;
            }
        }
        if (at_end()) {
            return fail("unterminated string");
        }
        ++pos_;
        return Term{std::move(out)};
    }

    std::expected<Term, Error> number_or_date() {
        // A date is tried only when the text begins with four digits and a dash, as in text
        // starting "2024-". parse_date reports how many bytes it consumed.
        const std::size_t start = pos_;
        std::size_t consumed = 0;
        if (peek() != '-' && is_digit(peek(1)) && is_digit(peek(2)) && is_digit(peek(3)) && peek(4) == '-') {
            if (auto d = parse_date(text_.substr(pos_), &consumed)) {
                pos_ += consumed;
                return Term{Date{*d}};
            }
            // Not a date: "2024-1" is a subtraction.
            if (peek(5) == '-' || (is_digit(peek(5)) && is_digit(peek(6)) && peek(7) == '-')) {
                // Text that still looks like a date (a second dash right after the first, or two
                // digits and a dash) is refused instead of being read as a subtraction.
                return fail("invalid date");
            }
        }
        // A leading '-' belongs to the literal; term comes here only when a digit follows it.
        if (peek() == '-') {
            ++pos_;
        }
        while (!at_end() && is_digit(peek())) {
            ++pos_;
        }
        std::int64_t value = 0;
        const char* first = text_.data() + start;
        const char* last = text_.data() + pos_;
        // from_chars reads exactly the scanned bytes. 9223372036854775808 overflows int64_t and
        // fails, and pos_ moves back so the error points at the start of the number.
        const auto [ptr, ec] = std::from_chars(first, last, value);
        if (ec != std::errc() || ptr != last) {
            pos_ = start;
            return fail("integer out of range");
        }
        return Term{value};
    }

    std::expected<Term, Error> set_literal(bool allow_params) {
        // Items are read without variables and are separated by commas. A trailing comma before ]
        // fails, because an item is then expected.
        ++pos_;  // [
        std::vector<Term> items;
        skip();
        // [] gives the empty set at once.
        if (peek() == ']') {
            ++pos_;
            return make_set({});
        }
        for (;;) {
            skip();
            // Checked before parsing the item, so that nested brackets
            // cannot recurse.
            if (peek() == '[') {
                return fail("a set cannot hold a set");
            }
            // A slot inside a set could never be filled, because fill_term looks only at top-level
            // terms.
            if (peek() == '{' && allow_params && slots_ != nullptr) {
                return fail("a template's placeholder cannot stand inside a set");
            }
            auto item = term(false, allow_params);
            if (!item) {
                return item;
            }
            // This catches a set that arrives through a parameter, which the '[' test above cannot
            // see.
            if (std::holds_alternative<Set>(item->value)) {
                return fail("a set cannot hold a set");
            }
            items.push_back(std::move(*item));
            skip();
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            if (peek() == ']') {
                ++pos_;
                return make_set(std::move(items));
            }
            return fail("expected , or ] in a set");
        }
    }

    // Dispatches on the first character: $ for a variable, a quote for a string, a digit or
    // minus-digit for a number or date, [ for a set, { for a placeholder or parameter; then it
    // tries hex:, true and false.
    std::expected<Term, Error> term(bool allow_variables, bool allow_params = true) {
        skip();
        const char c = peek();
        if (at_end()) {
            return fail("expected a term");
        }
        if (c == '$') {
            if (!allow_variables) {
                return fail("a variable is not allowed here");
            }
            ++pos_;
            // Variable names are read by name(), so $1 and $a:b are accepted.
            std::string n = name();
            if (n.empty()) {
                return fail("expected a variable name");
            }
            return Term{Variable{std::move(n)}};
        }
        if (c == '"') {
            return string_literal();
        }
        if (is_digit(c) || (c == '-' && is_digit(peek(1)))) {
            return number_or_date();
        }
        if (c == '[') {
            return set_literal(allow_params);
        }
        // In template mode, the slot is recorded with its name and the position just after the }.
        // It is replaced by a slot term whose index is its place in slots_, so a name used twice
        // gets two slots.
        if (c == '{' && allow_params && slots_ != nullptr) {
            const auto placed = placeholder();
            if (!placed) {
                return std::unexpected(placed.error());
            }
            slots_->push_back(CheckTemplate::Slot{std::string(*placed), where()});
            return open_slot(slots_->size() - 1);
        }
        // In normal mode, the parameter's term is copied in after the same checks that slot_value
        // applies to a template's values.
        if (c == '{' && allow_params) {
            auto p = parameter();
            if (!p) {
                return std::unexpected(p.error());
            }
            const auto t = parameter_term(**p);
            if (!t) {
                return fail(t.error());
            }
            return **t;
        }
        if (literal("hex:")) {
            const std::size_t start = pos_;
            // Hex digits are consumed greedily, and hex_decode then judges the whole run.
            while (!at_end() && std::isxdigit(static_cast<unsigned char>(peek()))) {
                ++pos_;
            }
            auto decoded = orvane::base::hex_decode(text_.substr(start, pos_ - start));
            if (!decoded) {
                return fail("invalid hexadecimal bytes");
            }
            return Term{std::move(*decoded)};
        }
        // keyword_ahead keeps a name such as trueish from being read as true.
        if (keyword_ahead("true")) {
            pos_ += 4;
            return Term{true};
        }
        if (keyword_ahead("false")) {
            pos_ += 5;
            return Term{false};
        }
        return fail("expected a term");
    }

    // ---- predicates, rules and queries

    std::expected<Predicate, Error> predicate(bool allow_variables) {
        // A predicate needs at least one term, so p() fails with "expected a term".
        skip();
        if (!is_name_start(peek())) {
            return fail("expected a predicate name");
        }
        Predicate out;
        out.name = name();
        skip();
        if (peek() != '(') {
            return fail("expected (");
        }
        ++pos_;
        for (;;) {
            auto t = term(allow_variables);
            if (!t) {
                return std::unexpected(t.error());
            }
            out.terms.push_back(std::move(*t));
            skip();
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            if (peek() == ')') {
                ++pos_;
                return out;
            }
            return fail("expected , or )");
        }
    }

    std::expected<Fact, Error> as_fact(Predicate p) {
        // The check comes after parsing, so facts and rule heads share one reading; a variable in
        // a fact would have nothing to bind it.
        for (const Term& t : p.terms) {
            if (has_variable(t)) {
                return fail("a fact cannot hold a variable");
            }
        }
        return Fact{std::move(p)};
    }

    // Reads comma-separated scopes: authority, previous, a {parameter} holding a public key, or a
    // key written as algorithm/hex.
    std::expected<std::vector<Scope>, Error> scope_list() {
        std::vector<Scope> out;
        for (;;) {
            skip();
            if (keyword("authority")) {
                out.push_back(Scope::authority());
            } else if (keyword("previous")) {
                out.push_back(Scope::previous());
            } else if (peek() == '{') {
                auto p = parameter();
                if (!p) {
                    return std::unexpected(p.error());
                }
                const PublicKey* key = std::get_if<PublicKey>(*p);
                if (key == nullptr) {
                    return fail("a term parameter stands where a public key is expected");
                }
                out.push_back(Scope::public_key(*key));
            } else if (is_name_start(peek())) {
                const std::size_t start = pos_;
                // The key text runs over name characters and '/', which covers the algorithm name,
                // the slash and the hex digits.
                while (!at_end() && (is_name_char(peek()) || peek() == '/')) {
                    ++pos_;
                }
                auto key = PublicKey::from_text(text_.substr(start, pos_ - start));
                if (!key) {
                    // pos_ moves back to the start of the key, so the error points at it.
                    pos_ = start;
                    return fail("invalid public key: " + key.error().message());
                }
                out.push_back(Scope::public_key(std::move(*key)));
            } else {
                return fail("expected authority, previous or a public key");
            }
            skip();
            // Stops at the first scope not followed by a comma and leaves the next text to the
            // caller.
            if (peek() != ',') {
                return out;
            }
            ++pos_;
        }
    }

    // Body elements, then an optional trusting clause.
    std::expected<void, Error> body(Rule& rule) {
        for (;;) {
            skip();
            // A letter normally begins a predicate, but true, false and hex: also begin with
            // letters and start expression terms instead.
            if (is_name_start(peek()) && !keyword_ahead("true") && !keyword_ahead("false") && !literal_ahead("hex:")) {
                auto p = predicate(true);
                if (!p) {
                    return std::unexpected(p.error());
                }
                rule.body.push_back(std::move(*p));
            } else {
                Expression e;
                // Nesting depth is counted separately for each expression, starting from zero.
                depth_ = 0;
                if (auto ok = expression(e.ops); !ok) {
                    return ok;
                }
                rule.expressions.push_back(std::move(e));
            }
            skip();
            if (peek() != ',') {
                break;
            }
            ++pos_;
        }
        // A trusting clause after the body sets the rule's own scopes; keyword leaves the text
        // untouched when the clause is absent.
        if (keyword("trusting")) {
            auto scopes = scope_list();
            if (!scopes) {
                return std::unexpected(scopes.error());
            }
            rule.scopes = std::move(*scopes);
        }
        if (auto ok = validate_rule(rule); !ok) {
            return ok;
        }
        return {};
    }

    bool literal_ahead(std::string_view s) const { return text_.substr(pos_).starts_with(s); }

    std::expected<Rule, Error> rule_body(Predicate head) {
        Rule out;
        out.head = std::move(head);
        if (auto ok = body(out); !ok) {
            return std::unexpected(ok.error());
        }
        return out;
    }

    // Queries are joined by "or"; each one is a rule whose head is named kQueryHead and has no
    // terms.
    std::expected<std::vector<Rule>, Error> query_list() {
        std::vector<Rule> out;
        for (;;) {
            Rule q;
            q.head.name = kQueryHead;
            if (auto ok = body(q); !ok) {
                return std::unexpected(ok.error());
            }
            out.push_back(std::move(q));
            if (!keyword("or")) {
                return out;
            }
        }
    }

    // ---- expressions, emitted in postfix order

    using Ops = std::vector<Op>;

    std::expected<void, Error> expression(Ops& ops) {
        // Counts nesting across parentheses, method arguments and each '!' in unary. Past
        // kMaxExpressionDepth, parsing stops with an error instead of recursing further.
        if (++depth_ > kMaxExpressionDepth) {
            return fail("expression nested too deeply");
        }
        auto ok = binary_level(ops, 0);
        --depth_;
        return ok;
    }

    // Binary levels from the loosest: ||, &&, comparisons, ^, |, &, + -, * /.
    std::expected<void, Error> binary_level(Ops& ops, int level) {
        // Level 8 lies below * and /, so the operand of the tightest operator is a unary
        // expression.
        if (level == 8) {
            return unary(ops);
        }
        // Each level reads its operands from the next tighter level and loops over its own
        // operators, so operators associate to the left. For example, 1 - 2 - 3 emits 1 2 Sub 3
        // Sub, and 1 + 2 * 3 emits 1 2 3 Mul Add.
        if (auto ok = binary_level(ops, level + 1); !ok) {
            return ok;
        }
        bool compared = false;
        for (;;) {
            skip();
            std::optional<BinaryOp> op = operator_at(level);
            if (!op) {
                return {};
            }
            // At most one comparison is allowed per level-2 run: a < b < c fails, while (a < b) ==
            // c is accepted.
            if (level == 2) {
                if (compared) {
                    return fail("comparisons do not chain; use parentheses");
                }
                compared = true;
            }
            if (auto ok = binary_level(ops, level + 1); !ok) {
                return ok;
            }
            // The operator is emitted after both of its operands, which gives postfix order.
            ops.push_back(Op{*op});
        }
    }

    // Consumes the operator of the given level when it is next.
    std::optional<BinaryOp> operator_at(int level) {
        const char c = peek();
        const char n = peek(1);
        // take consumes the operator's characters only when that operator is chosen.
        auto take = [this](std::size_t count, BinaryOp op) {
            pos_ += count;
            return std::optional<BinaryOp>(op);
        };
        switch (level) {
        case 0: return c == '|' && n == '|' ? take(2, BinaryOp::Or) : std::nullopt;
        case 1: return c == '&' && n == '&' ? take(2, BinaryOp::And) : std::nullopt;
        case 2:
            if (c == '<' && n == '=') return take(2, BinaryOp::LessOrEqual);
            if (c == '>' && n == '=') return take(2, BinaryOp::GreaterOrEqual);
            if (c == '=' && n == '=') return take(2, BinaryOp::Equal);
            if (c == '!' && n == '=') return take(2, BinaryOp::NotEqual);
            // A '<' followed by '-' is left alone so the arrow <- is never taken as less-than; $a
            // < -1 therefore needs the space.
            if (c == '<' && n != '-') return take(1, BinaryOp::LessThan);
            if (c == '>') return take(1, BinaryOp::GreaterThan);
            return std::nullopt;
        case 3: return c == '^' ? take(1, BinaryOp::BitwiseXor) : std::nullopt;
        // Tighter levels are tried first, so a single | or & is taken there only when not doubled;
        // this leaves || and && for levels 0 and 1.
        case 4: return c == '|' && n != '|' ? take(1, BinaryOp::BitwiseOr) : std::nullopt;
        case 5: return c == '&' && n != '&' ? take(1, BinaryOp::BitwiseAnd) : std::nullopt;
        case 6:
            if (c == '+') return take(1, BinaryOp::Add);
            if (c == '-') return take(1, BinaryOp::Sub);
            return std::nullopt;
        case 7:
            if (c == '*') return take(1, BinaryOp::Mul);
            // "//" starts a comment, not a division, as in skip.
            if (c == '/' && n != '/') return take(1, BinaryOp::Div);
            return std::nullopt;
        default: return std::nullopt;
        }
    }

    std::expected<void, Error> unary(Ops& ops) {
        skip();
        // A '!' before '=' is left for !=. Any other '!' negates the unary expression after it,
        // and Negate is emitted after its operand.
        if (peek() == '!' && peek(1) != '=') {
            ++pos_;
            if (++depth_ > kMaxExpressionDepth) {
                return fail("expression nested too deeply");
            }
            auto ok = unary(ops);
            --depth_;
            if (!ok) {
                return ok;
            }
            ops.push_back(Op{UnaryOp::Negate});
            return {};
        }
        return methods(ops);
    }

    // Method calls chain left to right after a primary: $s.length() emits $s Length, and
    // $s.contains("a") emits $s "a" Contains.
    std::expected<void, Error> methods(Ops& ops) {
        if (auto ok = primary(ops); !ok) {
            return ok;
        }
        for (;;) {
            skip();
            if (peek() != '.') {
                return {};
            }
            ++pos_;
            const std::string method = name();
            skip();
            if (peek() != '(') {
                return fail("expected ( after a method name");
            }
            ++pos_;
            // length takes no argument; every other method takes exactly one expression.
            if (method == "length") {
                if (!expect(')')) {
                    return std::unexpected(error_);
                }
                ops.push_back(Op{UnaryOp::Length});
                continue;
            }
            std::optional<BinaryOp> op;
            if (method == "contains") op = BinaryOp::Contains;
            if (method == "starts_with") op = BinaryOp::Prefix;
            if (method == "ends_with") op = BinaryOp::Suffix;
            if (method == "matches") op = BinaryOp::Regex;
            if (method == "intersection") op = BinaryOp::Intersection;
            if (method == "union") op = BinaryOp::Union;
            // An empty name after the dot also fails here, as "unknown method ".
            if (!op) {
                return fail("unknown method " + method);
            }
            // The argument is a full expression, so it counts toward the depth limit just as a
            // parenthesized one does.
            if (auto ok = expression(ops); !ok) {
                return ok;
            }
            if (!expect(')')) {
                return std::unexpected(error_);
            }
            ops.push_back(Op{*op});
        }
    }

    std::expected<void, Error> primary(Ops& ops) {
        skip();
        if (peek() == '(') {
            ++pos_;
            if (auto ok = expression(ops); !ok) {
                return ok;
            }
            if (!expect(')')) {
                return std::unexpected(error_);
            }
            // Parentheses are kept as an op of their own after the inner expression, instead of
            // being dropped.
            ops.push_back(Op{UnaryOp::Parens});
            return {};
        }
        // Any term may be an operand, variables and parameters included.
        auto t = term(true);
        if (!t) {
            return std::unexpected(t.error());
        }
        ops.push_back(Op{std::move(*t)});
        return {};
    }

    // This is a view, so the text must outlive the parser; placeholder ids are views into it as
    // well.
    std::string_view text_;
    // The caller's parameters, by name; parameter() returns pointers into this map.
    const Params& params_;
    // Non-null only in template mode, where placeholders become slots instead of lookups.
    std::vector<CheckTemplate::Slot>* slots_ = nullptr;
    std::size_t pos_ = 0;
    // The nesting depth of the expression being read; body resets it for each expression.
    std::size_t depth_ = 0;
    // Names of the parameters the text has used, checked by finish.
    std::set<std::string> used_;
    // The last error made by fail, for paths that report failure as a bool.
    Error error_{ErrorKind::Parse};
};

// Every entry point here calls this before any parsing.
std::expected<void, Error> check_size(std::string_view text) {
    if (text.size() > kMaxSourceSize) {
        return std::unexpected(Error(ErrorKind::TooLarge, "Datalog source beyond 1 MiB"));
    }
    return {};
}

// A placeholder's value, checked as the parser checks a parameter where a
// term stands.
std::expected<const Term*, Error> slot_value(const CheckTemplate::Slot& slot, const Params& params) {
    // A name repeated across slots is looked up once per slot, and each lookup gives the same
    // term.
    const auto it = params.find(slot.name);
    if (it == params.end()) {
        return std::unexpected(Error(ErrorKind::MissingParameter, slot.name));
    }
    const auto t = parameter_term(it->second);
    if (!t) {
        // Reported as a parse error at the position recorded when the slot was read.
        return std::unexpected(Error(ErrorKind::Parse, t.error() + slot.where));
    }
    return *t;
}

void fill_term(Term& term, const std::vector<const Term*>& values) {
    // Slots occur only as whole top-level terms, never inside sets, so one test per term finds
    // them all.
    if (const auto index = slot_index(term)) {
        term = *values[*index];
    }
}

void fill_rule(Rule& rule, const std::vector<const Term*>& values) {
    for (Term& t : rule.head.terms) {
        fill_term(t, values);
    }
    for (Predicate& p : rule.body) {
        for (Term& t : p.terms) {
            fill_term(t, values);
        }
    }
    // Expression operands are terms too, so they may be slots.
    for (Expression& e : rule.expressions) {
        for (Op& op : e.ops) {
            if (auto* t = std::get_if<Term>(&op.value)) {
                fill_term(*t, values);
            }
        }
    }
}

// Whether `actual` is `form` with its slots filled by `values`.
bool term_matches(const Term& form, const Term& actual, const std::vector<const Term*>& values) {
    // The form comes from a parsed template, where slot shapes arise only from open_slot, so the
    // index is always below values.size().
    if (const auto index = slot_index(form)) {
        return *values[*index] == actual;
    }
    // Terms that are not slots compare by plain equality.
    return form == actual;
}

bool predicate_matches(const Predicate& form, const Predicate& actual, const std::vector<const Term*>& values) {
    return form.name == actual.name &&
           std::ranges::equal(form.terms, actual.terms, [&values](const Term& f, const Term& a) {
               return term_matches(f, a, values);
           });
}

bool op_matches(const Op& form, const Op& actual, const std::vector<const Term*>& values) {
    const auto* form_term = std::get_if<Term>(&form.value);
    const auto* actual_term = std::get_if<Term>(&actual.value);
    // Only two terms are compared with slots in mind; any other pair compares plainly, so a slot
    // never matches an operator.
    if (form_term != nullptr && actual_term != nullptr) {
        return term_matches(*form_term, *actual_term, values);
    }
    return form == actual;
}

bool rule_matches(const Rule& form, const Rule& actual, const std::vector<const Term*>& values) {
    const auto predicates = [&values](const Predicate& f, const Predicate& a) {
        return predicate_matches(f, a, values);
    };
    const auto expressions = [&values](const Expression& f, const Expression& a) {
        return std::ranges::equal(f.ops, a.ops, [&values](const Op& fo, const Op& ao) {
            return op_matches(fo, ao, values);
        });
    };
    // Everything must match in order: the head, each body predicate, each expression op by op, and
    // the trusting scopes, which never hold slots.
    return predicate_matches(form.head, actual.head, values) && std::ranges::equal(form.body, actual.body, predicates) &&
           std::ranges::equal(form.expressions, actual.expressions, expressions) && form.scopes == actual.scopes;
}

}  // namespace

std::expected<CheckTemplate, Error> CheckTemplate::parse(std::string_view text) {
    if (auto ok = check_size(text); !ok) {
        return std::unexpected(ok.error());
    }
    // A template takes no parameters while parsing, so finish has nothing to refuse.
    static const Params kNone;
    CheckTemplate out;
    // In slot mode, each placeholder is appended to out.slots_, and that order gives the slot
    // indices.
    Parser parser(text, kNone, out.slots_);
    auto parsed = parser.single<Check>([&parser] { return parser.check(); });
    if (!parsed) {
        return std::unexpected(parsed.error());
    }
    out.parsed_ = std::move(*parsed);
    return out;
}

// Produces one value per slot in slot order, so values[i] fills slot i; with slots {a}, {b}, {a},
// the value of a is fetched twice.
std::expected<std::vector<const Term*>, Error> CheckTemplate::slot_values(const Params& params) const {
    std::vector<const Term*> values;
    values.reserve(slots_.size());
    for (const Slot& slot : slots_) {
        auto value = slot_value(slot, params);
        if (!value) {
            return std::unexpected(value.error());
        }
        values.push_back(*value);
    }
    // A parameter whose name matches no slot is refused, as finish refuses one in ordinary
    // parsing.
    for (const auto& [name, value] : params) {
        if (std::ranges::none_of(slots_, [&name](const Slot& slot) { return slot.name == name; })) {
            return std::unexpected(Error(ErrorKind::UnusedParameter, name));
        }
    }
    return values;
}

std::expected<Check, Error> CheckTemplate::fill(const Params& params) const {
    const auto values = slot_values(params);
    if (!values) {
        return std::unexpected(values.error());
    }
    // The parsed check is copied and the copy is filled, so the template can be filled again with
    // other values.
    Check out = parsed_;
    for (Rule& query : out.queries) {
        fill_rule(query, *values);
    }
    return out;
}

bool CheckTemplate::matches(const Check& check, const Params& params) const {
    // A missing, unused or ill-formed parameter makes the match false rather than an error.
    const auto values = slot_values(params);
    if (!values || check.kind != parsed_.kind) {
        return false;
    }
    // ranges::equal also requires the same number of queries; queries are paired in order.
    return std::ranges::equal(parsed_.queries, check.queries, [&values](const Rule& form, const Rule& rule) {
        return rule_matches(form, rule, *values);
    });
}

std::expected<BlockContent, Error> parse_block(std::string_view text, const Params& params) {
    if (auto ok = check_size(text); !ok) {
        return std::unexpected(ok.error());
    }
    Parser parser(text, params);
    // Block mode allows trusting first and refuses policies; only the block part is returned.
    auto source = parser.source(true);
    if (!source) {
        return std::unexpected(source.error());
    }
    return std::move(source->block);
}

std::expected<Source, Error> parse_authorizer(std::string_view text, const Params& params) {
    if (auto ok = check_size(text); !ok) {
        return std::unexpected(ok.error());
    }
    // Authorizer mode collects policies alongside the block's facts, rules and checks.
    Parser parser(text, params);
    return parser.source(false);
}

std::expected<Fact, Error> parse_fact(std::string_view text, const Params& params) {
    if (auto ok = check_size(text); !ok) {
        return std::unexpected(ok.error());
    }
    Parser parser(text, params);
    return parser.single<Fact>([&parser] { return parser.fact(); });
}

std::expected<Rule, Error> parse_rule(std::string_view text, const Params& params) {
    if (auto ok = check_size(text); !ok) {
        return std::unexpected(ok.error());
    }
    Parser parser(text, params);
    return parser.single<Rule>([&parser] { return parser.rule(); });
}

std::expected<Check, Error> parse_check(std::string_view text, const Params& params) {
    if (auto ok = check_size(text); !ok) {
        return std::unexpected(ok.error());
    }
    Parser parser(text, params);
    return parser.single<Check>([&parser] { return parser.check(); });
}

std::expected<Policy, Error> parse_policy(std::string_view text, const Params& params) {
    if (auto ok = check_size(text); !ok) {
        return std::unexpected(ok.error());
    }
    Parser parser(text, params);
    return parser.single<Policy>([&parser] { return parser.policy(); });
}

// Without parameters or variables, only a literal term is accepted, optionally followed by ';'.
std::expected<Term, Error> parse_term(std::string_view text) {
    if (auto ok = check_size(text); !ok) {
        return std::unexpected(ok.error());
    }
    static const Params kNone;
    Parser parser(text, kNone);
    return parser.single<Term>([&parser] { return parser.literal_term(); });
}

}  // namespace biscuit
