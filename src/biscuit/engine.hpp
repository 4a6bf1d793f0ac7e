#pragma once

// The Datalog engine: a world of facts tagged with their origins, rules
// compiled against it, saturation to a fixpoint and queries, all under run
// limits. Internal to the library; the Authorizer is its public face.

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "biscuit/datalog.hpp"
#include "biscuit/expression.hpp"
#include "biscuit/origin.hpp"
#include "biscuit/position_index.hpp"

namespace biscuit {

// Run limits of an authorization (or a query). Each one reached is its own
// error, and reaching one always fails: never a partial result.
struct RunLimits {
    std::size_t max_facts = 1000;
    std::size_t max_iterations = 100;
    std::chrono::nanoseconds max_time = std::chrono::milliseconds(1);
};

// A rule prepared for matching: variables become slots.
struct CompiledRule {
    struct Slot {
        int variable = -1;  // index into variables, or -1 for a constant
        const Term* constant = nullptr;
        // The variable's first occurrence in the body: matching this atom
        // binds it, and releases it before trying the next fact.
        bool binds = false;
    };
    struct Atom {
        const std::string* name = nullptr;
        std::vector<Slot> terms;
    };

    const Rule* source = nullptr;
    std::vector<std::string_view> variables;  // the rule's own names, which outlive its compiled form
    Atom head;
    std::vector<Atom> body;
    Origin context;  // added to the origin of every fact the rule derives
    Origin trusted;  // the origins whose facts the rule may read
};

CompiledRule compile_rule(const Rule& rule, Origin context, Origin trusted);

class Engine {
public:
    Engine(const RunLimits& limits, std::chrono::steady_clock::time_point deadline, RegexCache& regexes);

    // Room for the facts about to be added (at most the limit allows).
    void reserve(std::size_t facts);
    // Adds a fact, which the engine refers to rather than copies: it must
    // outlive the engine (the authorizer's own facts and its token's do).
    // Refuses with TooManyFacts once the world is full.
    std::expected<void, Error> add_fact(const Origin& origin, const Fact& fact);
    // Runs the rules until no new fact appears.
    std::expected<void, Error> saturate(const std::vector<CompiledRule>& rules);

    // A binding of the body for which every expression holds exists.
    std::expected<bool, Error> query_any(const CompiledRule& query);
    // Bindings of the body exist and every one satisfies every expression.
    std::expected<bool, Error> query_all(const CompiledRule& query);
    // The head facts of every binding that satisfies the expressions.
    std::expected<std::vector<Fact>, Error> query_facts(const CompiledRule& query);

    std::size_t fact_count() const { return facts_.size(); }
    std::size_t iterations() const { return iterations_; }
    void set_deadline(std::chrono::steady_clock::time_point deadline) { deadline_ = deadline; }

    struct StoredFact {
        Origin origin;
        const Fact* fact;            // a given fact, or one of derived_
        std::size_t next_with_name;  // the next stored fact of the same name, or kNoFact
    };
    static constexpr std::size_t kNoFact = SIZE_MAX;

private:
    // Calls visit(values, origin) for each binding of the body with the
    // origin it was read from; the visitor returning false stops the
    // enumeration. The visitor is a template parameter rather than a
    // std::function, so that matching allocates nothing to hold it.
    template <typename Visitor>
    std::expected<void, Error> match(const CompiledRule& rule, Visitor&& visit);
    template <typename Visitor>
    std::expected<bool, Error> match_from(const CompiledRule& rule, std::size_t atom, std::vector<const Term*>& values,
                                          std::vector<Origin>& origins, Visitor& visit);
    std::expected<bool, Error> expressions_hold(const CompiledRule& rule, const std::vector<const Term*>& values);
    // Counts work (a fact tried, an operation run) and looks at the clock
    // every kStepsPerClockCheck steps.
    std::expected<void, Error> tick(std::size_t steps = 1);
    Fact instantiate(const CompiledRule& rule, const std::vector<const Term*>& values) const;
    // `hash` is hash_fact(origin, fact), which callers often have already.
    std::expected<void, Error> add_fact(const Origin& origin, const Fact& fact, std::size_t hash);
    bool contains(const Origin& origin, const Fact& fact, std::size_t hash) const;
    // The position of the first stored fact named `name`, or kNoFact.
    std::size_t first_named(std::string_view name) const;

    // The facts of one name, chained in the order they were stored.
    struct Relation {
        std::string_view name;  // the first fact's, which outlives the engine
        std::size_t first;
        std::size_t last;
    };

    RunLimits limits_;
    std::chrono::steady_clock::time_point deadline_;
    RegexCache& regexes_;
    std::vector<StoredFact> facts_;
    std::deque<Fact> derived_;  // the facts rules made; a deque never moves them
    // The bindings and origins of the match in progress, kept between
    // matches for their room: one match runs at a time, as no visitor
    // starts another.
    std::vector<const Term*> values_;
    std::vector<Origin> origins_;
    PositionIndex fact_index_;  // facts_ by origin and content
    std::vector<Relation> relations_;
    PositionIndex relation_index_;  // relations_ by name
    std::size_t steps_ = 0;
    std::size_t steps_at_last_check_ = 0;
    std::size_t iterations_ = 0;
};

std::size_t hash_fact(const Origin& origin, const Fact& fact);

}  // namespace biscuit
