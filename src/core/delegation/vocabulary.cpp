/*
 * Defines the fixed Datalog vocabulary that delegation-token blocks are written in and read back
 * by, and builds the authorizer that judges a request against a token. authority_block and
 * hop_block feed statements through a BlockWriter, which keeps the first refused term and hands
 * back either the whole block or that error. On the reading side, check_block_template refuses any
 * block holding a rule, a scope, or a fact or check outside its writer's template, or a once-only
 * statement twice. block_bounds and past_time_bounds read the filled constants back out, and
 * verifying_authorizer adds the request's facts, the single allow policy and the token to one
 * authorizer.
 */
#include "core/delegation/vocabulary.hpp"

#include <algorithm>
#include <bitset>
#include <chrono>
#include <span>
#include <variant>

#include "base/unicode_text.hpp"

namespace orvane::core {
namespace {

// The statements' texts; {value} is where the term goes.
constexpr std::string_view kOperationCheck = "check if operation($op), {value}.contains($op)";
// A request at exactly the bound's second still passes; past_time_bounds uses the matching strict
// `requested > bound`.
constexpr std::string_view kTimeCheck = "check if time($t), $t <= {value}";
// Written only when resources are listed. With no resource fact in the request the query finds no
// match, so an action naming no resource fails wherever this check is written.
constexpr std::string_view kResourceCheck = "check if resource($r), {value}.contains($r)";
// Likewise an action that states no cost fails in any block holding this check.
constexpr std::string_view kActionCostCheck = "check if action_cost($c), $c <= {value}";
// Holds only when the request's acting_for value equals a principal fact's value, so it carries no
// term.
constexpr std::string_view kActingForCheck = "check if acting_for($p), principal($p)";
// The only policy, so whether a request is allowed rests entirely on the blocks' checks passing.
constexpr std::string_view kAllowPolicy = "allow if true";

// What a term of a template stands for.
enum class TermKind : std::uint8_t { Text, Number, Date, TextSet };

// Which of the two templates writes a statement.
enum Writers : std::uint8_t { kAuthority = 1, kHop = 2 };

// One entry per check a template may write; check_template uses the table to tell template checks
// from anything else.
struct CheckShape {
    std::string_view text;
    std::string_view first_predicate;  // tells the templates apart
    std::optional<TermKind> value;     // the kind of the {value} term; none for a check without one
    // Bitmask of Writers; a check is refused in a block whose writer bit is absent, e.g.
    // acting_for in a hop block.
    std::uint8_t writers;
};

// Every check a template writes.
constexpr CheckShape kCheckShapes[] = {
    {kOperationCheck, "operation", TermKind::TextSet, kAuthority | kHop},
    {kTimeCheck, "time", TermKind::Date, kAuthority | kHop},
    {kResourceCheck, "resource", TermKind::TextSet, kAuthority | kHop},
    {kActionCostCheck, "action_cost", TermKind::Number, kAuthority | kHop},
    {kActingForCheck, "acting_for", std::nullopt, kAuthority},
};

// A fact with a single predicate and no other content, as every template fact is.
biscuit::Fact fact(std::string name, std::vector<biscuit::Term> terms) {
    return biscuit::Fact{biscuit::Predicate{std::move(name), std::move(terms)}};
}

// Every number the templates write (depth, budget, costs) arrives as uint32 and is widened here.
biscuit::Term number(std::uint32_t value) { return biscuit::integer(value); }

// The check texts are fixed and written into every block: each is parsed
// once and filled with its term on each use.
const biscuit::CheckTemplate* vocabulary_check(std::string_view text) {
    // A function-local static, so the five texts are parsed on the first call only. value() throws
    // std::bad_expected_access if a fixed text fails to parse.
    static const auto parsed = [] {
        std::vector<std::pair<std::string_view, biscuit::CheckTemplate>> checks;
        for (const CheckShape& shape : kCheckShapes) {
            checks.emplace_back(shape.text, biscuit::CheckTemplate::parse(shape.text).value());
        }
        return checks;
    }();
    // Lookup by text content, not by address, so any equal string_view finds its template.
    for (const auto& [check, parsed_check] : parsed) {
        if (check == text) return &parsed_check;
    }
    // Null for a text outside the table; check_template only asks for texts taken from
    // kCheckShapes.
    return nullptr;
}

// A check text with its parameters: the vocabulary's own filled, any other
// parsed.
std::expected<biscuit::Check, biscuit::Error> check_from_text(std::string_view text, const biscuit::Params& params) {
    if (const biscuit::CheckTemplate* known = vocabulary_check(text)) return known->fill(params);
    // Texts outside the vocabulary get a full parse with the same parameters.
    return biscuit::parse_check(text, params);
}

// Builds a block statement by statement. The first refused term or
// statement is kept and every later statement ignored, so a writer reads as
// the block's list of statements and take() reports the first failure; no
// part of a refused block survives.
class BlockWriter {
public:
    // term_or_failure returns nothing both after an earlier failure and when datalog_str refuses
    // the text; the latter is recorded.
    void text_fact(std::string name, std::string_view text) {
        auto term = term_or_failure(datalog_str(text));
        if (term) block_.facts.push_back(fact(std::move(name), {std::move(*term)}));
    }
    // Cannot fail itself, but must still stop after a failure so no later statement is kept.
    void number_fact(std::string name, std::uint32_t value) {
        if (ok()) block_.facts.push_back(fact(std::move(name), {number(value)}));
    }
    void date_fact(std::string name, base::Instant instant) {
        if (ok()) block_.facts.push_back(fact(std::move(name), {date_literal(instant)}));
    }
    // Both terms are computed first. If the kind fails, the tool's call sees the recorded failure
    // and returns nothing without overwriting it.
    void gate_fact(const Gate& gate) {
        auto kind = term_or_failure(datalog_str(gate.kind));
        auto tool = term_or_failure(datalog_str(gate.tool));
        if (kind && tool) block_.facts.push_back(fact("gate", {std::move(*kind), std::move(*tool)}));
    }
    // The "value" parameter is set only when a term is given; the acting_for check has none.
    void check(std::string_view text, std::optional<biscuit::Term> value = std::nullopt) {
        if (!ok()) return;
        biscuit::Params params;
        if (value) params.emplace("value", std::move(*value));
        auto parsed = check_from_text(text, params);
        if (!parsed) {
            failure_ = biscuit_failure(parsed.error());
            return;
        }
        block_.checks.push_back(std::move(*parsed));
    }
    // An empty list gives an empty set, and an operation check on it matches no tool at all.
    void set_check(std::string_view text, std::span<const std::string> texts) {
        auto set = term_or_failure(tool_set_literal(texts));
        if (set) check(text, std::move(*set));
    }
    // The fact, then the check that holds every action to it.
    void action_cost_limit(std::uint32_t limit) {
        number_fact("max_action_cost", limit);
        check(kActionCostCheck, number(limit));
    }

    // Moves the block or error out, so the writer is spent after one call.
    std::expected<biscuit::BlockContent, Error> take() {
        if (failure_) return std::unexpected(std::move(*failure_));
        return std::move(block_);
    }

private:
    bool ok() const { return !failure_; }
    // Turns a term result into an optional while recording the first error; later errors are
    // dropped.
    std::optional<biscuit::Term> term_or_failure(std::expected<biscuit::Term, Error> term) {
        if (!ok()) return std::nullopt;
        if (!term) {
            failure_ = std::move(term.error());
            return std::nullopt;
        }
        return std::move(*term);
    }

    biscuit::BlockContent block_;
    std::optional<Error> failure_;
};

}  // namespace

// Refuses NUL, CR, LF, double quote and backslash, the characters that would end or escape a
// quoted Datalog string. The error names the scope field and quotes the text.
std::expected<biscuit::Term, Error> datalog_str(std::string_view text) {
    const bool refused =
        std::ranges::any_of(text, [](char c) { return c == '\0' || c == '\n' || c == '\r' || c == '"' || c == '\\'; });
    if (refused) {
        return std::unexpected(
            Error::out_of_bounds("scope", "illegal character in Datalog string term: " + base::quoted_literal(text)));
    }
    return biscuit::string(std::string(text));
}

// Fractions of a second are dropped and instants before the epoch clamp to 0: unix_seconds 90 with
// 0.5s of nanos gives 90, and -5 gives 0.
biscuit::Term date_literal(base::Instant instant) { return biscuit::date(date_seconds(instant)); }

std::uint64_t date_seconds(base::Instant instant) {
    return instant.unix_seconds < 0 ? 0 : static_cast<std::uint64_t>(instant.unix_seconds);
}

// The first refused element aborts the whole set; nothing partial is returned.
std::expected<biscuit::Term, Error> tool_set_literal(std::span<const std::string> texts) {
    std::vector<biscuit::Term> items;
    items.reserve(texts.size());
    for (const std::string& text : texts) {
        auto term = datalog_str(text);
        if (!term) return std::unexpected(term.error());
        items.push_back(std::move(*term));
    }
    return biscuit::make_set(std::move(items));
}

std::vector<std::string> sorted_tools(const Scope& scope) { return {scope.tools.begin(), scope.tools.end()}; }

std::vector<std::string> sorted_resources(const Scope& scope) {
    return {scope.resources.begin(), scope.resources.end()};
}

// The seed is used as an Ed25519 private key, and a rejection is reported as an invalid delegation
// key.
std::expected<biscuit::KeyPair, Error> keypair_from_secret(base::ByteView seed) {
    auto pair = biscuit::KeyPair::from_private_key(biscuit::Algorithm::Ed25519, seed);
    if (!pair) return std::unexpected(Error::invalid_key("delegation private key invalid: " + pair.error().message()));
    return std::move(*pair);
}

namespace {

Error delegation_key_error(const biscuit::Error& failure) {
    return Error::invalid_key("delegation public key invalid: " + failure.message());
}

}  // namespace

// Parses first, then checks the curve point. A failure at either stage is reported through
// delegation_key_error.
std::expected<biscuit::PublicKey, Error> pubkey_from_bytes(base::ByteView bytes) {
    auto key = pubkey_from_bytes_unchecked_point(bytes);
    if (!key) return key;
    if (auto ok = key->check_point(); !ok) return std::unexpected(delegation_key_error(ok.error()));
    return key;
}

std::expected<biscuit::PublicKey, Error> pubkey_from_bytes_unchecked_point(base::ByteView bytes) {
    auto key = biscuit::PublicKey::from_bytes_unchecked_point(biscuit::Algorithm::Ed25519, bytes);
    if (!key) return std::unexpected(delegation_key_error(key.error()));
    return std::move(*key);
}

// When the root key itself fails the point check, the key error is reported instead of the biscuit
// failure, so a malformed root key does not surface as a signature error.
Error root_failure(const biscuit::PublicKey& root, const biscuit::Error& failure) {
    if (auto ok = root.check_point(); !ok) return delegation_key_error(ok.error());
    return biscuit_failure(failure);
}

// The resource facts and check appear only when resources are listed, so an empty list writes no
// resource restriction. Principal and acting_for are written as a pair. A gate in both gate lists
// is written twice, which check_block_template allows since gate is not a once-only fact.
std::expected<biscuit::BlockContent, Error> authority_block(const AuthorityStatement& s) {
    BlockWriter w;
    w.text_fact("vc_id", s.vc_id);
    w.text_fact("issuer", s.issuer);
    w.text_fact("subject", s.subject);
    w.number_fact("max_depth", s.max_depth);
    if (s.budget) w.number_fact("budget", *s.budget);
    if (s.max_action_cost) w.action_cost_limit(*s.max_action_cost);
    for (const std::string& tool : s.tools) w.text_fact("root_tool", tool);
    w.set_check(kOperationCheck, s.tools);
    w.check(kTimeCheck, date_literal(s.expires_at));
    if (s.principal) {
        w.text_fact("principal", *s.principal);
        w.check(kActingForCheck);
    }
    if (!s.resources.empty()) {
        for (const std::string& resource : s.resources) w.text_fact("root_resource", resource);
        w.set_check(kResourceCheck, s.resources);
    }
    for (const Gate& gate : s.scope_gates) w.gate_fact(gate);
    for (const Gate& gate : s.required_gates) w.gate_fact(gate);
    return w.take();
}

// A hop block carries no principal or acting_for check; its hop fact names the agent DID that
// hop_facts reads back.
std::expected<biscuit::BlockContent, Error> hop_block(const HopStatement& s) {
    BlockWriter w;
    w.text_fact("hop", s.agent_did);
    w.set_check(kOperationCheck, s.tools);
    w.check(kTimeCheck, date_literal(s.expires_at));
    if (!s.resources.empty()) w.set_check(kResourceCheck, s.resources);
    if (s.max_action_cost) w.action_cost_limit(*s.max_action_cost);
    for (const Gate& gate : s.gates) w.gate_fact(gate);
    return w.take();
}

// Every one-term hop fact whose term is text is collected, so a caller can refuse a block naming
// zero or several agents.
std::vector<std::string> hop_facts(const biscuit::BlockContent& block) {
    std::vector<std::string> out;
    for (const biscuit::Fact& f : block.facts) {
        if (f.predicate.name != "hop" || f.predicate.terms.size() != 1) continue;
        if (const auto* did = std::get_if<std::string>(&f.predicate.terms[0].value)) out.push_back(*did);
    }
    return out;
}

namespace {

// An empty set counts as TextSet, since all_of holds on no items.
bool is_kind(const biscuit::Term& term, TermKind kind) {
    switch (kind) {
    case TermKind::Text: return std::holds_alternative<std::string>(term.value);
    case TermKind::Number: return std::holds_alternative<std::int64_t>(term.value);
    case TermKind::Date: return std::holds_alternative<biscuit::Date>(term.value);
    case TermKind::TextSet: {
        const auto* set = std::get_if<biscuit::Set>(&term.value);
        return set != nullptr && std::ranges::all_of(set->items, [](const biscuit::Term& item) {
                   return std::holds_alternative<std::string>(item.value);
               });
    }
    }
    // Reached only for a value outside the listed enumerators.
    return false;
}

// One entry per fact a template may write; the writers bitmask works as in CheckShape.
struct FactShape {
    std::string_view name;
    std::span<const TermKind> terms;
    std::uint8_t writers;
    // Written at most once per block: two values would let two readers of
    // one token pick different ones.
    bool single;
};

constexpr TermKind kOneText[] = {TermKind::Text};
constexpr TermKind kOneNumber[] = {TermKind::Number};
constexpr TermKind kTwoTexts[] = {TermKind::Text, TermKind::Text};

// root_tool, root_resource and gate may repeat; every other fact is single.
constexpr FactShape kFactShapes[] = {
    {"vc_id", kOneText, kAuthority, true},
    {"issuer", kOneText, kAuthority, true},
    {"subject", kOneText, kAuthority, true},
    {"max_depth", kOneNumber, kAuthority, true},
    {"budget", kOneNumber, kAuthority, true},
    {"max_action_cost", kOneNumber, kAuthority | kHop, true},
    {"root_tool", kOneText, kAuthority, false},
    {"principal", kOneText, kAuthority, true},
    {"root_resource", kOneText, kAuthority, false},
    {"gate", kTwoTexts, kAuthority | kHop, false},
    {"hop", kOneText, kHop, true},
};

// The template fact `f` is, or null.
const FactShape* fact_template(const biscuit::Fact& f, std::uint8_t writer) {
    // ranges::equal also compares lengths, so the term count must match exactly. For example,
    // max_depth(3) in a hop block returns null because its writers bit is kAuthority only.
    const auto shape = std::ranges::find_if(kFactShapes, [&](const FactShape& candidate) {
        return (candidate.writers & writer) != 0 && candidate.name == f.predicate.name &&
               std::ranges::equal(f.predicate.terms, candidate.terms, is_kind);
    });
    return shape == std::ranges::end(kFactShapes) ? nullptr : &*shape;
}

// The constant terms of a check's expressions: a template's check has one,
// its {value}, or none.
std::vector<const biscuit::Term*> constant_terms(const biscuit::Check& check) {
    // Only expression operands are looked at; predicate terms in the body are not. A filled time
    // check yields its one date, and the acting_for check yields none.
    std::vector<const biscuit::Term*> out;
    for (const biscuit::Rule& query : check.queries) {
        for (const biscuit::Expression& expression : query.expressions) {
            for (const biscuit::Op& op : expression.ops) {
                const auto* term = std::get_if<biscuit::Term>(&op.value);
                if (term != nullptr && !biscuit::is_variable(*term)) out.push_back(term);
            }
        }
    }
    return out;
}

// The first predicate of a one-query check's body, which tells the
// templates apart; empty for any other check.
std::string_view first_body_predicate(const biscuit::Check& check) {
    // Empty also when the single query has no body, and no template's first predicate is empty.
    if (check.queries.size() != 1 || check.queries.front().body.empty()) return {};
    return check.queries.front().body.front().name;
}

// The template a check is, or null: a check is a template's when it is that
// template filled with a term of the template's kind, the one constant the
// check holds. The first body predicate names the one template it can be.
const CheckShape* check_template(const biscuit::Check& check, std::uint8_t writer) {
    // Each first predicate names one template, so a single lookup picks the only candidate.
    const auto shape = std::ranges::find(kCheckShapes, first_body_predicate(check), &CheckShape::first_predicate);
    if (shape == std::ranges::end(kCheckShapes) || (shape->writers & writer) == 0) return nullptr;
    const std::vector<const biscuit::Term*> constants = constant_terms(check);
    biscuit::Params params;
    if (shape->value) {
        // Exactly one constant of the template's kind must be present, and it becomes the fill
        // value for the comparison below.
        if (constants.size() != 1 || !is_kind(*constants.front(), *shape->value)) return nullptr;
        params.emplace("value", *constants.front());
    } else if (!constants.empty()) {
        return nullptr;
    }
    // Refilling the parsed template with that constant and comparing the whole check refuses
    // look-alikes that share the first predicate but differ elsewhere.
    return vocabulary_check(shape->text)->matches(check, params) ? &*shape : nullptr;
}

Error stray_statement(std::size_t index, std::string_view what) {
    return Error::biscuit_signature("block " + std::to_string(index) + " " + std::string(what));
}

}  // namespace

// Block 0 is judged as authority and every other block as hop. Only extra or repeated statements
// are refused; no statement is required to be present.
std::expected<void, Error> check_block_template(const biscuit::BlockContent& block, std::size_t index) {
    const std::uint8_t writer = index == 0 ? kAuthority : kHop;
    if (!block.rules.empty()) return std::unexpected(stray_statement(index, "holds a rule, which no token template writes"));
    if (!block.scopes.empty()) {
        return std::unexpected(stray_statement(index, "states which blocks it trusts, which no token template writes"));
    }
    std::bitset<std::size(kFactShapes)> facts_seen;
    for (const biscuit::Fact& f : block.facts) {
        const FactShape* shape = fact_template(f, writer);
        if (shape == nullptr) {
            return std::unexpected(
                stray_statement(index, "states a fact its template does not write: " + f.predicate.name));
        }
        if (!shape->single) continue;
        // The pointer's offset into the table gives the entry's bit in facts_seen.
        const auto slot = static_cast<std::size_t>(shape - kFactShapes);
        if (facts_seen.test(slot)) {
            return std::unexpected(
                stray_statement(index, "states a second fact its template writes once: " + f.predicate.name));
        }
        facts_seen.set(slot);
    }
    // Every template check is written at most once per block, so that the
    // bounds read back from a block (its time bound) have one value.
    std::bitset<std::size(kCheckShapes)> checks_seen;
    // Unlike facts, every check is once-only, so no single flag is consulted.
    for (std::size_t i = 0; i < block.checks.size(); ++i) {
        const CheckShape* shape = check_template(block.checks[i], writer);
        if (shape == nullptr) {
            return std::unexpected(
                stray_statement(index, "holds a check its template does not write: check " + std::to_string(i)));
        }
        const auto slot = static_cast<std::size_t>(shape - kCheckShapes);
        if (checks_seen.test(slot)) {
            return std::unexpected(
                stray_statement(index, "holds a second check its template writes once: check " + std::to_string(i)));
        }
        checks_seen.set(slot);
    }
    return {};
}

// Later matches overwrite earlier ones, which is harmless only after check_block_template has held
// each check to once. The set and fact pointers point into `block`, so the block must outlive the
// bounds.
BlockBounds block_bounds(const biscuit::BlockContent& block) {
    BlockBounds bounds;
    for (const biscuit::Check& check : block.checks) {
        const std::string_view predicate = first_body_predicate(check);
        for (const biscuit::Term* term : constant_terms(check)) {
            if (const auto* date = std::get_if<biscuit::Date>(&term->value); date && predicate == "time") {
                bounds.time_bound = date->seconds;
            } else if (const auto* set = std::get_if<biscuit::Set>(&term->value)) {
                if (predicate == "operation") bounds.tools = set;
                if (predicate == "resource") bounds.resources = set;
            }
        }
    }
    for (const biscuit::Fact& f : block.facts) {
        if (f.predicate.name == "max_action_cost") bounds.max_action_cost = &f;
    }
    return bounds;
}

// True when any block's bound lies before the request's whole second. With a bound of 100, an
// instant of 100.9 gives 100 and is not past, while 101 is.
bool past_time_bounds(const biscuit::Biscuit& token, base::Instant at) {
    const std::uint64_t requested = date_seconds(at);
    for (std::size_t i = 0; i < token.block_count(); ++i) {
        const std::optional<std::uint64_t> bound = block_bounds(token.block(i).decoded.content).time_bound;
        if (bound && requested > *bound) return true;
    }
    return false;
}

// Caps the Datalog run to 1000 facts, 100 iterations and one second.
biscuit::RunLimits token_run_limits() {
    return biscuit::RunLimits{.max_facts = 1000, .max_iterations = 100, .max_time = std::chrono::seconds(1)};
}

// Request facts go through a BlockWriter, so the same character refusals apply to them as to token
// text.
std::expected<biscuit::Authorizer, Error> verifying_authorizer(biscuit::Biscuit token, const Action& action,
                                                               base::Instant at) {
    BlockWriter w;
    w.date_fact("time", at);
    w.text_fact("operation", action.tool);
    if (action.resource) w.text_fact("resource", *action.resource);
    if (action.action_cost) w.number_fact("action_cost", *action.action_cost);
    if (action.acting_for) w.text_fact("acting_for", *action.acting_for);
    auto request = w.take();
    if (!request) return std::unexpected(request.error());
    // Fixed: parsed once.
    static const auto kAllow = biscuit::parse_policy(kAllowPolicy);
    // A copy, because add_policy consumes it and the static must stay intact for later calls.
    auto policy = kAllow;
    if (!policy) return std::unexpected(biscuit_failure(policy.error()));

    biscuit::Authorizer authorizer;
    authorizer.set_limits(token_run_limits());
    std::expected<void, biscuit::Error> added;
    // Adding stops at the first failure: facts, then the policy, then the token.
    for (biscuit::Fact& f : request->facts) {
        if (added) added = authorizer.add_fact(std::move(f));
    }
    if (added) added = authorizer.add_policy(std::move(*policy));
    if (added) added = authorizer.add_token(std::move(token));
    if (!added) return std::unexpected(biscuit_failure(added.error()));
    return authorizer;
}

bool resource_within_authority(std::string_view resource, std::span<const std::string> patterns) {
    return std::ranges::any_of(patterns, [resource](std::string_view pattern) {
        if (pattern.ends_with('*')) pattern.remove_suffix(1);
        return resource.starts_with(pattern);
    });
}

// Every biscuit library error is reported under the signature error kind with the library's
// message.
Error biscuit_failure(const biscuit::Error& failure) { return Error::biscuit_signature(failure.message()); }

}  // namespace orvane::core
