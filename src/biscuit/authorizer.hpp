#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "biscuit/datalog.hpp"
#include "biscuit/engine.hpp"
#include "biscuit/parser.hpp"
#include "biscuit/token.hpp"

namespace biscuit {

// Which facts a query may read.
enum class QueryTrust {
    // What the rule's own `trusting` clause allows; without one, the
    // authority block and the authorizer (as for the authorizer's own rules).
    RuleScopes,
    // Every block and the authorizer.
    AllBlocks,
};

// The verifier's side: its own facts, rules, checks and ordered policies, a
// token's blocks, and run limits. authorize() saturates the world and
// decides; query() reads the saturated world.
class Authorizer {
public:
    Authorizer();
    ~Authorizer();
    Authorizer(Authorizer&&) noexcept;
    Authorizer& operator=(Authorizer&&) noexcept;

    void set_limits(const RunLimits& limits) { limits_ = limits; }
    const RunLimits& limits() const { return limits_; }

    // Facts, rules, checks and policies from Datalog text with parameters.
    std::expected<void, Error> add_code(std::string_view text, const Params& params = {});
    std::expected<void, Error> add_fact(Fact fact);
    std::expected<void, Error> add_rule(Rule rule);
    std::expected<void, Error> add_check(Check check);
    std::expected<void, Error> add_policy(Policy policy);

    // Loads a verified token. Its rules must be safe (InvalidBlockRule
    // otherwise, naming the rule's index in its block). One token at most.
    std::expected<void, Error> add_token(Biscuit token);

    // Runs the token's and the authorizer's rules to a fixpoint, then every
    // check (the authorizer's, then block 0, 1, ...) and the policies in
    // order. Returns the index of the matching allow policy; otherwise
    // Unauthorized (failed checks and/or a deny policy, with what matched)
    // or NoMatchingPolicy. Any evaluation error or reached limit is returned
    // as such: it never counts as a check that passed or a policy that did
    // not match.
    std::expected<std::size_t, Error> authorize();

    // The facts the rule's head takes for each binding of its body in the
    // saturated world (saturating it first if needed), under fresh time budget.
    std::expected<std::vector<Fact>, Error> query(const Rule& rule, QueryTrust trust = QueryTrust::RuleScopes);
    std::expected<std::vector<Fact>, Error> query(std::string_view rule, const Params& params = {},
                                                  QueryTrust trust = QueryTrust::RuleScopes);

    // Size of the world after the last run, for diagnostics.
    std::size_t fact_count() const;
    std::size_t iterations() const;

private:
    struct Context {
        std::optional<std::size_t> block;  // nullopt: the authorizer
    };

    Origin trusted_origins(std::optional<std::size_t> block, const std::vector<Scope>& rule_scopes) const;
    std::expected<void, Error> saturate();
    std::expected<bool, Error> check_passes(const Check& check, std::optional<std::size_t> block);
    void invalidate();

    RunLimits limits_;
    BlockContent own_;
    std::vector<Policy> policies_;
    std::optional<Biscuit> token_;
    std::unique_ptr<RegexCache> regexes_;
    std::unique_ptr<Engine> world_;  // the saturated world of the last run
};

}  // namespace biscuit
