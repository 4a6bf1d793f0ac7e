#include "biscuit/engine.hpp"

#include <algorithm>

namespace biscuit {

namespace {

// How many matching steps run between two looks at the clock.
constexpr std::size_t kStepsPerClockCheck = 256;

std::size_t combine(std::size_t h, std::size_t v) { return h ^ (v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2)); }

std::size_t hash_term(const Term& term) {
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
std::pair<int, bool> slot_of(std::vector<std::string>& variables, const std::string& name) {
    for (std::size_t i = 0; i < variables.size(); ++i) {
        if (variables[i] == name) {
            return {static_cast<int>(i), false};
        }
    }
    variables.push_back(name);
    return {static_cast<int>(variables.size() - 1), true};
}

CompiledRule::Atom compile_atom(const Predicate& p, std::vector<std::string>& variables) {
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

std::size_t hash_fact(const Origin& origin, const Fact& fact) {
    std::size_t h = combine(origin.hash(), std::hash<std::string>{}(fact.predicate.name));
    for (const Term& t : fact.predicate.terms) {
        h = combine(h, hash_term(t));
    }
    return h;
}

CompiledRule compile_rule(const Rule& rule, Origin context, Origin trusted) {
    CompiledRule out;
    out.source = &rule;
    out.body.reserve(rule.body.size());
    for (const Predicate& p : rule.body) {
        out.body.push_back(compile_atom(p, out.variables));
    }
    out.head = compile_atom(rule.head, out.variables);
    out.context = std::move(context);
    out.trusted = std::move(trusted);
    return out;
}

std::size_t Engine::FactHash::operator()(std::size_t index) const {
    const StoredFact& f = engine->facts_[index];
    return hash_fact(f.origin, *f.fact);
}

std::size_t Engine::FactHash::operator()(const Probe& probe) const { return hash_fact(*probe.origin, *probe.fact); }

bool Engine::FactEqual::operator()(std::size_t a, std::size_t b) const {
    const StoredFact& x = engine->facts_[a];
    const StoredFact& y = engine->facts_[b];
    return x.origin == y.origin && *x.fact == *y.fact;
}

bool Engine::FactEqual::operator()(const Probe& a, std::size_t b) const {
    const StoredFact& y = engine->facts_[b];
    return *a.origin == y.origin && *a.fact == *y.fact;
}

bool Engine::FactEqual::operator()(std::size_t a, const Probe& b) const { return (*this)(b, a); }

Engine::Engine(const RunLimits& limits, std::chrono::steady_clock::time_point deadline, RegexCache& regexes)
    : limits_(limits), deadline_(deadline), regexes_(regexes), index_(16, FactHash{this}, FactEqual{this}) {}

bool Engine::contains(const Origin& origin, const Fact& fact) const {
    return index_.find(Probe{&origin, &fact}) != index_.end();
}

void Engine::reserve(std::size_t facts) {
    const std::size_t room = std::min(facts, limits_.max_facts);
    facts_.reserve(room);
    index_.reserve(room);
}

std::expected<void, Error> Engine::add_fact(const Origin& origin, const Fact& fact) {
    if (contains(origin, fact)) {
        return {};
    }
    if (facts_.size() >= limits_.max_facts) {
        return std::unexpected(Error(ErrorKind::TooManyFacts, "the limit is " + std::to_string(limits_.max_facts)));
    }
    facts_.push_back(StoredFact{origin, &fact});
    const std::size_t index = facts_.size() - 1;
    index_.insert(index);
    by_name_[fact.predicate.name].push_back(index);
    return {};
}

std::expected<void, Error> Engine::tick(std::size_t steps) {
    steps_ += steps;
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
    if (atom == rule.body.size()) {
        return visit(values, origins[atom]);
    }
    const CompiledRule::Atom& pattern = rule.body[atom];
    const auto bucket = by_name_.find(*pattern.name);
    if (bucket == by_name_.end()) {
        return true;
    }
    // The slots this atom binds are exactly those of the variables that
    // first occur in it; they are released before the next fact is tried.
    const auto release = [&pattern, &values] {
        for (const CompiledRule::Slot& slot : pattern.terms) {
            if (slot.binds) {
                values[static_cast<std::size_t>(slot.variable)] = nullptr;
            }
        }
    };
    for (const std::size_t index : bucket->second) {
        if (auto ok = tick(); !ok) {
            return std::unexpected(ok.error());
        }
        const StoredFact& stored = facts_[index];
        const std::vector<Term>& terms = stored.fact->predicate.terms;
        if (terms.size() != pattern.terms.size() || !stored.origin.subset_of(rule.trusted)) {
            continue;
        }
        bool unifies = true;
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
            origins[atom + 1] = origins[atom];
            origins[atom + 1] |= stored.origin;
            auto go_on = match_from(rule, atom + 1, values, origins, visit);
            if (!go_on || !*go_on) {
                release();
                return go_on;
            }
        }
        release();
    }
    return true;
}

template <typename Visitor>
std::expected<void, Error> Engine::match(const CompiledRule& rule, Visitor&& visit) {
    std::vector<const Term*> values(rule.variables.size(), nullptr);
    std::vector<Origin> origins(rule.body.size() + 1);
    auto done = match_from(rule, 0, values, origins, visit);
    if (!done) {
        return std::unexpected(done.error());
    }
    return {};
}

Fact Engine::instantiate(const CompiledRule& rule, const std::vector<const Term*>& values) const {
    Fact fact;
    fact.predicate.name = *rule.head.name;
    fact.predicate.terms.reserve(rule.head.terms.size());
    for (const CompiledRule::Slot& slot : rule.head.terms) {
        fact.predicate.terms.push_back(slot.variable < 0 ? *slot.constant
                                                         : *values[static_cast<std::size_t>(slot.variable)]);
    }
    return fact;
}

std::expected<void, Error> Engine::saturate(const std::vector<CompiledRule>& rules) {
    // Safe rules bind every head variable; unsafe ones are refused when loaded.
    for (;;) {
        if (iterations_ >= limits_.max_iterations) {
            return std::unexpected(
                Error(ErrorKind::TooManyIterations, "the limit is " + std::to_string(limits_.max_iterations)));
        }
        ++iterations_;
        struct Derived {
            Origin origin;
            Fact fact;
        };
        std::vector<Derived> derived;
        std::unordered_set<std::size_t> derived_hashes;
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
                    Origin origin = read_from;
                    origin |= rule.context;
                    Fact fact = instantiate(rule, values);
                    if (contains(origin, fact)) {
                        return true;
                    }
                    const std::size_t h = hash_fact(origin, fact);
                    if (derived_hashes.contains(h)) {
                        const bool seen = std::any_of(derived.begin(), derived.end(), [&](const Derived& d) {
                            return d.origin == origin && d.fact == fact;
                        });
                        if (seen) {
                            return true;
                        }
                    }
                    // Bounded here too, so that one iteration of an exploding
                    // rule cannot hold more than the world may.
                    if (facts_.size() + derived.size() >= limits_.max_facts) {
                        return std::unexpected(
                            Error(ErrorKind::TooManyFacts, "the limit is " + std::to_string(limits_.max_facts)));
                    }
                    derived_hashes.insert(h);
                    derived.push_back(Derived{std::move(origin), std::move(fact)});
                    return true;
                });
            if (!ok) {
                return ok;
            }
        }
        if (derived.empty()) {
            return {};
        }
        for (Derived& f : derived) {
            // Every one is new (checked when it was made), so each is kept.
            derived_.push_back(std::move(f.fact));
            if (auto ok = add_fact(f.origin, derived_.back()); !ok) {
                return ok;
            }
        }
    }
}

std::expected<bool, Error> Engine::query_any(const CompiledRule& query) {
    bool found = false;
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
