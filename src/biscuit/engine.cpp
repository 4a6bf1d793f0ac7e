/*
 * Holds a Datalog world of facts, each tagged with an origin, and derives new facts from compiled
 * rules until nothing changes. Each stored fact can be found by a hash of its origin and content
 * in fact_index_. Facts that share a predicate name are chained in insertion order through
 * next_with_name, starting from their relation's first entry. match_from walks those chains one
 * body atom at a time: it binds variable slots, skips facts from origins the rule does not trust,
 * and hands each full binding to a visitor. saturate and the three query functions differ only in
 * that visitor, and fact count, iteration count and a deadline bound every run.
 */
#include "biscuit/engine.hpp"

#include <algorithm>

namespace biscuit {

namespace {

// How many matching steps run between two looks at the clock.
constexpr std::size_t kStepsPerClockCheck = 256;

std::size_t combine(std::size_t h, std::size_t v) { return h ^ (v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2)); }

std::size_t hash_term(const Term& term) {
    // Seeding with the alternative index means the integer 1 and true start from different seeds.
    // Set items are hashed in their stored order, which make_set keeps sorted.
    std::size_t h = term.value.index();
    std::visit(
        [&h](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Variable>) {
                h = combine(h, std::hash<std::string>{}(v.name));
            } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, bool>) {
                h = combine(h, std::hash<T>{}(v));
            } else if constexpr (std::is_same_v<T, std::string>) {
                h = combine(h, std::hash<std::string>{}(v));
            } else if constexpr (std::is_same_v<T, Date>) {
                h = combine(h, std::hash<std::uint64_t>{}(v.seconds));
            } else if constexpr (std::is_same_v<T, Bytes>) {
                h = combine(h, std::hash<std::string_view>{}(orvane::base::as_text(v)));
            } else {
                for (const Term& item : v.items) {
                    h = combine(h, hash_term(item));
                }
            }
        },
        term.value);
    return h;
}

// The variable's slot, and whether this is its first occurrence.
std::pair<int, bool> slot_of(std::vector<std::string_view>& variables, std::string_view name) {
    // Equal names share one slot, so $x in two atoms refers to a single binding.
    for (std::size_t i = 0; i < variables.size(); ++i) {
        if (variables[i] == name) {
            return {static_cast<int>(i), false};
        }
    }
    variables.push_back(name);
    return {static_cast<int>(variables.size() - 1), true};
}

// Constants keep a pointer to the rule's own term, and a variable's slot is marked as binding only
// where the variable first appears. The compiled atom therefore points into the rule and is valid
// only while the rule lives.
CompiledRule::Atom compile_atom(const Predicate& p, std::vector<std::string_view>& variables) {
    CompiledRule::Atom atom;
    atom.name = &p.name;
    atom.terms.reserve(p.terms.size());
    for (const Term& t : p.terms) {
        if (const auto* v = std::get_if<Variable>(&t.value)) {
            const auto [slot, first] = slot_of(variables, v->name);
            atom.terms.push_back({slot, nullptr, first});
        } else {
            atom.terms.push_back({-1, &t, false});
        }
    }
    return atom;
}

}  // namespace

// Both origin and content enter the hash, because the same fact from two origins is stored twice.
std::size_t hash_fact(const Origin& origin, const Fact& fact) {
    std::size_t h = combine(origin.hash(), std::hash<std::string>{}(fact.predicate.name));
    for (const Term& t : fact.predicate.terms) {
        h = combine(h, hash_term(t));
    }
    return h;
}

// Body atoms are compiled before the head, so slots are numbered in body order and every binding
// happens in the body. Example: with body p($x), q($x, $y) and head r($y), $x takes slot 0 and is
// bound in p, and $y takes slot 1 and is bound in q; the head's $y only reads slot 1.
CompiledRule compile_rule(const Rule& rule, Origin context, Origin trusted) {
    CompiledRule out;
    out.source = &rule;
    out.body.reserve(rule.body.size());
    std::size_t terms = rule.head.terms.size();
    for (const Predicate& p : rule.body) {
        terms += p.terms.size();
    }
    out.variables.reserve(terms);  // room for the most there can be
    for (const Predicate& p : rule.body) {
        out.body.push_back(compile_atom(p, out.variables));
    }
    out.head = compile_atom(rule.head, out.variables);
    out.context = std::move(context);
    out.trusted = std::move(trusted);
    return out;
}

Engine::Engine(const RunLimits& limits, std::chrono::steady_clock::time_point deadline, RegexCache& regexes)
    : limits_(limits), deadline_(deadline), regexes_(regexes) {}

// Every hash hit is confirmed by comparing the origin and the full content, so colliding hashes
// cannot merge different facts.
bool Engine::contains(const Origin& origin, const Fact& fact, std::size_t hash) const {
    return fact_index_.find(hash, [&](std::size_t i) { return facts_[i].origin == origin && *facts_[i].fact == fact; })
        .has_value();
}

std::size_t Engine::first_named(std::string_view name) const {
    const auto relation = relation_index_.find(std::hash<std::string_view>{}(name),
                                               [&](std::size_t i) { return relations_[i].name == name; });
    // Returns kNoFact when no stored fact has that name, which ends match_from's walk at once.
    return relation ? relations_[*relation].first : kNoFact;
}

void Engine::reserve(std::size_t facts) {
    // The hint is capped at max_facts because no run may hold more facts than that.
    const std::size_t room = std::min(facts, limits_.max_facts);
    facts_.reserve(room);
    fact_index_.reserve(room);
}

std::expected<void, Error> Engine::add_fact(const Origin& origin, const Fact& fact) {
    return add_fact(origin, fact, hash_fact(origin, fact));
}

std::expected<void, Error> Engine::add_fact(const Origin& origin, const Fact& fact, std::size_t hash) {
    // A fact already present with the same origin is accepted silently, even when the world is
    // full.
    if (contains(origin, fact, hash)) {
        return {};
    }
    if (facts_.size() >= limits_.max_facts) {
        return std::unexpected(Error(ErrorKind::TooManyFacts, "the limit is " + std::to_string(limits_.max_facts)));
    }
    const std::size_t index = facts_.size();
    // Only the fact's address is kept, so the Fact must outlive its use by this engine.
    facts_.push_back(StoredFact{origin, &fact, kNoFact});
    fact_index_.insert(hash, index);
    const std::string_view name = fact.predicate.name;
    const std::size_t name_hash = std::hash<std::string_view>{}(name);
    const auto relation = relation_index_.find(name_hash, [&](std::size_t i) { return relations_[i].name == name; });
    // Appends the new index to the end of its name's chain by linking the previous last fact to
    // it; a new name starts a chain of one.
    if (relation) {
        facts_[relations_[*relation].last].next_with_name = index;
        relations_[*relation].last = index;
    } else {
        relations_.push_back(Relation{name, index, index});
        relation_index_.insert(name_hash, relations_.size() - 1);
    }
    return {};
}

std::expected<void, Error> Engine::tick(std::size_t steps) {
    steps_ += steps;
    // The clock is read only once kStepsPerClockCheck steps have passed since the last read, so
    // most calls cost only an addition.
    if (steps_ - steps_at_last_check_ >= kStepsPerClockCheck) {
        steps_at_last_check_ = steps_;
        if (std::chrono::steady_clock::now() > deadline_) {
            return std::unexpected(Error(ErrorKind::Timeout));
        }
    }
    return {};
}

std::expected<bool, Error> Engine::expressions_hold(const CompiledRule& rule, const std::vector<const Term*>& values) {
    const Bindings bindings{rule.variables, values};
    // Every expression must hold. Each one is charged its op count in steps before it runs, and
    // the first false result ends the loop.
    for (const Expression& e : rule.source->expressions) {
        if (auto ok = tick(e.ops.size()); !ok) {
            return std::unexpected(ok.error());
        }
        auto holds = evaluate_condition(e, bindings, regexes_);
        if (!holds) {
            return std::unexpected(holds.error());
        }
        if (!*holds) {
            return false;
        }
    }
    return true;
}

template <typename Visitor>
std::expected<bool, Error> Engine::match_from(const CompiledRule& rule, std::size_t atom,
                                              std::vector<const Term*>& values, std::vector<Origin>& origins,
                                              Visitor& visit) {
    // Every atom has matched, so the visitor gets the bindings and the union of the origins read.
    // A true result continues the search, false stops it, and an error aborts it.
    if (atom == rule.body.size()) {
        return visit(values, origins[atom]);
    }
    const CompiledRule::Atom& pattern = rule.body[atom];
    // The slots this atom binds are exactly those of the variables that
    // first occur in it; they are released before the next fact is tried.
    const auto release = [&pattern, &values] {
        for (const CompiledRule::Slot& slot : pattern.terms) {
            if (slot.binds) {
                values[static_cast<std::size_t>(slot.variable)] = nullptr;
            }
        }
    };
    // Walks only the facts with the atom's predicate name, in the order they were added.
    for (std::size_t index = first_named(*pattern.name); index != kNoFact; index = facts_[index].next_with_name) {
        if (auto ok = tick(); !ok) {
            return std::unexpected(ok.error());
        }
        const StoredFact& stored = facts_[index];
        const std::vector<Term>& terms = stored.fact->predicate.terms;
        // A fact of another arity never unifies, and a fact from an origin outside the rule's
        // trusted set is invisible to the rule.
        if (terms.size() != pattern.terms.size() || !stored.origin.subset_of(rule.trusted)) {
            continue;
        }
        bool unifies = true;
        // Each slot is a constant to compare, a variable already bound to compare against, or a
        // first occurrence that binds now. A repeated variable in one atom, as in p($x, $x), binds
        // at the first position and compares at the second.
        for (std::size_t i = 0; i < terms.size() && unifies; ++i) {
            const CompiledRule::Slot& slot = pattern.terms[i];
            if (slot.variable < 0) {
                unifies = *slot.constant == terms[i];
            } else if (const Term* bound = values[static_cast<std::size_t>(slot.variable)]) {
                unifies = *bound == terms[i];
            } else {
                values[static_cast<std::size_t>(slot.variable)] = &terms[i];
            }
        }
        if (unifies) {
            // Each depth copies its parent's origin and adds this fact's, so the origin of a
            // sibling that was backtracked never reaches the next match.
            origins[atom + 1] = origins[atom];
            origins[atom + 1] |= stored.origin;
            auto go_on = match_from(rule, atom + 1, values, origins, visit);
            if (!go_on || !*go_on) {
                // Slots are cleared even when the search stops, so values_ holds no stale pointers
                // for the next match.
                release();
                return go_on;
            }
        }
        // Without this, a binding left by a fact that failed or finished would be compared against
        // the next fact.
        release();
    }
    return true;
}

template <typename Visitor>
std::expected<void, Error> Engine::match(const CompiledRule& rule, Visitor&& visit) {
    // Every slot starts unbound. origins_ has one entry per depth plus one for the result, and
    // depth 0 is empty. A rule with no body reaches the visitor once, with no bindings and an
    // empty origin.
    values_.assign(rule.variables.size(), nullptr);
    origins_.assign(rule.body.size() + 1, Origin());
    auto done = match_from(rule, 0, values_, origins_, visit);
    if (!done) {
        return std::unexpected(done.error());
    }
    return {};
}

Fact Engine::instantiate(const CompiledRule& rule, const std::vector<const Term*>& values) const {
    Fact fact;
    fact.predicate.name = *rule.head.name;
    fact.predicate.terms.reserve(rule.head.terms.size());
    // Head variables read their bound values; for a safe rule, each one is bound once matching has
    // reached the end of the body.
    for (const CompiledRule::Slot& slot : rule.head.terms) {
        fact.predicate.terms.push_back(slot.variable < 0 ? *slot.constant
                                                         : *values[static_cast<std::size_t>(slot.variable)]);
    }
    return fact;
}

std::expected<void, Error> Engine::saturate(const std::vector<CompiledRule>& rules) {
    // Safe rules bind every head variable; unsafe ones are refused when loaded.
    for (;;) {
        // The limit is checked before every round, including the last one, which finds nothing
        // new: a world that needs two rounds of derivation uses three iterations. iterations_ is
        // not reset here, so repeated calls add up.
        if (iterations_ >= limits_.max_iterations) {
            return std::unexpected(
                Error(ErrorKind::TooManyIterations, "the limit is " + std::to_string(limits_.max_iterations)));
        }
        ++iterations_;
        struct Derived {
            Origin origin;
            Fact fact;
            std::size_t hash;
        };
        std::vector<Derived> derived;
        // New facts are buffered and added only after all rules have run. Every rule in a round
        // therefore reads the same world, and new facts become visible in the next round.
        PositionIndex derived_index;  // derived by origin and content
        for (const CompiledRule& rule : rules) {
            auto ok = match(
                rule,
                [&](const std::vector<const Term*>& values, const Origin& read_from) -> std::expected<bool, Error> {
                    auto holds = expressions_hold(rule, values);
                    if (!holds) {
                        return std::unexpected(holds.error());
                    }
                    if (!*holds) {
                        return true;
                    }
                    // A derived fact's origin is every origin it read from plus the rule's
                    // context.
                    Origin origin = read_from;
                    origin |= rule.context;
                    Fact fact = instantiate(rule, values);
                    const std::size_t hash = hash_fact(origin, fact);
                    // A fact already in the world, or already derived earlier in this round, is
                    // dropped without counting against the limit.
                    if (contains(origin, fact, hash) || derived_index.find(hash, [&](std::size_t i) {
                            return derived[i].origin == origin && derived[i].fact == fact;
                        })) {
                        return true;
                    }
                    // Bounded here too, so that one iteration of an exploding
                    // rule cannot hold more than the world may.
                    if (facts_.size() + derived.size() >= limits_.max_facts) {
                        // Example: with max_facts 10, 8 facts stored and 2 already derived, the
                        // next new fact fails here.
                        return std::unexpected(
                            Error(ErrorKind::TooManyFacts, "the limit is " + std::to_string(limits_.max_facts)));
                    }
                    derived_index.insert(hash, derived.size());
                    derived.push_back(Derived{std::move(origin), std::move(fact), hash});
                    return true;
                });
            if (!ok) {
                return ok;
            }
        }
        // A whole round with no new fact is the fixpoint.
        if (derived.empty()) {
            return {};
        }
        for (Derived& f : derived) {
            // Every one is new (checked when it was made), so each is kept.
            derived_.push_back(std::move(f.fact));
            if (auto ok = add_fact(f.origin, derived_.back(), f.hash); !ok) {
                return ok;
            }
        }
    }
}

std::expected<bool, Error> Engine::query_any(const CompiledRule& query) {
    bool found = false;
    // Stops at the first binding whose expressions hold. Returns false when no binding holds,
    // including when nothing matches at all.
    auto ok = match(query, [&](const std::vector<const Term*>& values, const Origin&) -> std::expected<bool, Error> {
        auto holds = expressions_hold(query, values);
        if (!holds) {
            return std::unexpected(holds.error());
        }
        found = *holds;
        return !found;
    });
    if (!ok) {
        return std::unexpected(ok.error());
    }
    return found;
}

std::expected<bool, Error> Engine::query_all(const CompiledRule& query) {
    bool any = false;
    bool all = true;
    // At least one binding must exist, and every binding must satisfy the expressions. No match
    // gives false, and the first failing binding stops the search with false.
    auto ok = match(query, [&](const std::vector<const Term*>& values, const Origin&) -> std::expected<bool, Error> {
        any = true;
        auto holds = expressions_hold(query, values);
        if (!holds) {
            return std::unexpected(holds.error());
        }
        all = *holds;
        return all;
    });
    if (!ok) {
        return std::unexpected(ok.error());
    }
    return any && all;
}

// Collects each distinct head fact once. Origins are ignored, so a fact read from two blocks
// appears only once. Deduplication scans the output linearly, and the output is bounded by
// max_facts as well.
std::expected<std::vector<Fact>, Error> Engine::query_facts(const CompiledRule& query) {
    std::vector<Fact> out;
    auto ok = match(query, [&](const std::vector<const Term*>& values, const Origin&) -> std::expected<bool, Error> {
        auto holds = expressions_hold(query, values);
        if (!holds) {
            return std::unexpected(holds.error());
        }
        if (*holds) {
            Fact fact = instantiate(query, values);
            if (std::find(out.begin(), out.end(), fact) == out.end()) {
                if (out.size() >= limits_.max_facts) {
                    return std::unexpected(
                        Error(ErrorKind::TooManyFacts, "the limit is " + std::to_string(limits_.max_facts)));
                }
                out.push_back(std::move(fact));
            }
        }
        return true;
    });
    if (!ok) {
        return std::unexpected(ok.error());
    }
    return out;
}

}  // namespace biscuit
