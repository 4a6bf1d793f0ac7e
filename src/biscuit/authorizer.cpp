/*
 * Gathers the authorizer's own facts, rules, checks and policies plus at most one token, and
 * evaluates them in an Engine. Each add_ call validates first and drops the cached world only on
 * success, so the next authorize or query rebuilds it. saturate loads authorizer facts, then each
 * block's facts under that block's origin, and compiles every rule with the origins
 * trusted_origins allows it to read. authorize then runs every check and picks the first matching
 * policy, while query reuses an existing world and only renews its deadline.
 */
#include "biscuit/authorizer.hpp"

#include "biscuit/printer.hpp"

namespace biscuit {

namespace {

// Clamps to the latest time point when now plus max_time would overflow the clock, so a huge
// max_time sets no real limit.
std::chrono::steady_clock::time_point deadline_after(const RunLimits& limits) {
    const auto now = std::chrono::steady_clock::now();
    const auto budget = std::chrono::duration_cast<std::chrono::steady_clock::duration>(limits.max_time);
    if (budget > std::chrono::steady_clock::time_point::max() - now) {
        return std::chrono::steady_clock::time_point::max();
    }
    return now + budget;
}

}  // namespace

// Each Engine is handed *regexes_; on the heap the cache keeps its address when the Authorizer is
// moved and outlives every rebuilt Engine.
Authorizer::Authorizer() : regexes_(std::make_unique<RegexCache>()) {}
Authorizer::~Authorizer() = default;
Authorizer::Authorizer(Authorizer&&) noexcept = default;
Authorizer& Authorizer::operator=(Authorizer&&) noexcept = default;

// fact_count and iterations read 0 until the next saturation.
void Authorizer::invalidate() { world_.reset(); }

// Parsing comes before any change, so text with an error adds nothing; on success its items are
// appended after those already held.
std::expected<void, Error> Authorizer::add_code(std::string_view text, const Params& params) {
    auto source = parse_authorizer(text, params);
    if (!source) {
        return std::unexpected(source.error());
    }
    invalidate();
    for (Fact& f : source->block.facts) {
        own_.facts.push_back(std::move(f));
    }
    for (Rule& r : source->block.rules) {
        own_.rules.push_back(std::move(r));
    }
    for (Check& c : source->block.checks) {
        own_.checks.push_back(std::move(c));
    }
    // Policies keep the order they were added in, and authorize takes the first that matches.
    for (Policy& p : source->policies) {
        policies_.push_back(std::move(p));
    }
    return {};
}

// Only variables are refused here; nothing else about the fact is checked.
std::expected<void, Error> Authorizer::add_fact(Fact fact) {
    for (const Term& t : fact.predicate.terms) {
        if (has_variable(t)) {
            return std::unexpected(Error(ErrorKind::InvalidRule, "a fact cannot hold a variable"));
        }
    }
    invalidate();
    own_.facts.push_back(std::move(fact));
    return {};
}

std::expected<void, Error> Authorizer::add_rule(Rule rule) {
    if (auto ok = validate_rule(rule); !ok) {
        return ok;
    }
    invalidate();
    own_.rules.push_back(std::move(rule));
    return {};
}

std::expected<void, Error> Authorizer::add_check(Check check) {
    for (const Rule& q : check.queries) {
        if (auto ok = validate_rule(q); !ok) {
            return ok;
        }
    }
    invalidate();
    own_.checks.push_back(std::move(check));
    return {};
}

std::expected<void, Error> Authorizer::add_policy(Policy policy) {
    for (const Rule& q : policy.queries) {
        if (auto ok = validate_rule(q); !ok) {
            return ok;
        }
    }
    invalidate();
    policies_.push_back(std::move(policy));
    return {};
}

// A second token is refused. Every rule and check query of each block must bind all its variables;
// the error carries the offending text and its index within that block's rules or checks.
std::expected<void, Error> Authorizer::add_token(Biscuit token) {
    if (token_) {
        return std::unexpected(Error(ErrorKind::InvalidRule, "the authorizer already holds a token"));
    }
    for (std::size_t b = 0; b < token.block_count(); ++b) {
        const BlockContent& content = token.block(b).decoded.content;
        for (std::size_t r = 0; r < content.rules.size(); ++r) {
            if (first_unbound_variable(content.rules[r])) {
                return std::unexpected(Error(ErrorKind::InvalidBlockRule, to_text(content.rules[r]), r));
            }
        }
        for (std::size_t c = 0; c < content.checks.size(); ++c) {
            for (const Rule& q : content.checks[c].queries) {
                if (first_unbound_variable(q)) {
                    return std::unexpected(Error(ErrorKind::InvalidBlockRule, to_text(content.checks[c]), c));
                }
            }
        }
    }
    invalidate();
    token_ = std::move(token);
    return {};
}

// Always trusts the authorizer and, for a block, the block itself. The scopes come from the rule,
// else from the block's own scopes, else authority; a scopeless rule in a scopeless block 2
// therefore reads the authorizer and blocks 2 and 0.
Origin Authorizer::trusted_origins(std::optional<std::size_t> block, const std::vector<Scope>& rule_scopes) const {
    Origin trusted = Origin::authorizer();
    if (block) {
        trusted.add_block(*block);
    }
    static const std::vector<Scope> kDefault = {Scope::authority()};
    const std::vector<Scope>* scopes = &rule_scopes;
    if (scopes->empty() && block && token_) {
        scopes = &token_->block(*block).decoded.content.scopes;
    }
    if (scopes->empty()) {
        scopes = &kDefault;
    }
    for (const Scope& s : *scopes) {
        switch (s.kind) {
        case Scope::Kind::Authority: trusted.add_block(0); break;
        case Scope::Kind::Previous:
            // Meaningless for the authorizer, which comes after every block.
            if (block) {
                // For block 2 this trusts blocks 0, 1 and 2.
                for (std::size_t i = 0; i <= *block; ++i) {
                    trusted.add_block(i);
                }
            }
            break;
        case Scope::Kind::PublicKey:
            if (token_ && s.key) {
                // Starts at block 1, so block 0 is never trusted by key; each block whose external
                // signer's public key equals the scope's key is added.
                for (std::size_t j = 1; j < token_->block_count(); ++j) {
                    const auto& external = token_->block(j).external;
                    if (external && external->public_key == *s.key) {
                        trusted.add_block(j);
                    }
                }
            }
            break;
        }
    }
    return trusted;
}

// Builds a new Engine with a fresh deadline each time. Block rules are compiled in block order,
// then the authorizer's own rules, and all are run together.
std::expected<void, Error> Authorizer::saturate() {
    world_ = std::make_unique<Engine>(limits_, deadline_after(limits_), *regexes_);
    std::size_t given_facts = own_.facts.size();
    for (std::size_t b = 0; token_ && b < token_->block_count(); ++b) {
        given_facts += token_->block(b).decoded.content.facts.size();
    }
    world_->reserve(given_facts);
    for (const Fact& f : own_.facts) {
        if (auto ok = world_->add_fact(Origin::authorizer(), f); !ok) {
            return ok;
        }
    }
    std::vector<CompiledRule> rules;
    if (token_) {
        for (std::size_t b = 0; b < token_->block_count(); ++b) {
            const BlockContent& content = token_->block(b).decoded.content;
            const Origin origin = Origin::block(b);
            for (const Fact& f : content.facts) {
                if (auto ok = world_->add_fact(origin, f); !ok) {
                    return ok;
                }
            }
            for (const Rule& r : content.rules) {
                rules.push_back(compile_rule(r, origin, trusted_origins(b, r.scopes)));
            }
        }
    }
    for (const Rule& r : own_.rules) {
        rules.push_back(compile_rule(r, Origin::authorizer(), trusted_origins(std::nullopt, r.scopes)));
    }
    auto ok = world_->saturate(rules);
    // A failed saturation drops the engine, so a later query builds a new one.
    if (!ok) {
        world_.reset();
    }
    return ok;
}

// Queries are tried in order and the first true one passes the check; an All check asks query_all,
// any other kind query_any, and an engine error stops at once.
std::expected<bool, Error> Authorizer::check_passes(const Check& check, std::optional<std::size_t> block) {
    const Origin context = block ? Origin::block(*block) : Origin::authorizer();
    for (const Rule& q : check.queries) {
        const CompiledRule compiled = compile_rule(q, context, trusted_origins(block, q.scopes));
        auto passes = check.kind == CheckKind::All ? world_->query_all(compiled) : world_->query_any(compiled);
        if (!passes) {
            return passes;
        }
        if (*passes) {
            return true;
        }
    }
    return false;
}

// Re-saturates on every call. Every check runs, the authorizer's first and then each block's in
// order, and each failure is collected instead of stopping.
std::expected<std::size_t, Error> Authorizer::authorize() {
    if (auto ok = saturate(); !ok) {
        return std::unexpected(ok.error());
    }
    std::vector<FailedCheck> failed;
    for (std::size_t i = 0; i < own_.checks.size(); ++i) {
        auto passes = check_passes(own_.checks[i], std::nullopt);
        if (!passes) {
            return std::unexpected(passes.error());
        }
        if (!*passes) {
            failed.push_back(FailedCheck{std::nullopt, static_cast<std::uint32_t>(i), to_text(own_.checks[i])});
        }
    }
    if (token_) {
        for (std::size_t b = 0; b < token_->block_count(); ++b) {
            const auto& checks = token_->block(b).decoded.content.checks;
            for (std::size_t i = 0; i < checks.size(); ++i) {
                auto passes = check_passes(checks[i], b);
                if (!passes) {
                    return std::unexpected(passes.error());
                }
                if (!*passes) {
                    failed.push_back(
                        FailedCheck{static_cast<std::uint32_t>(b), static_cast<std::uint32_t>(i), to_text(checks[i])});
                }
            }
        }
    }
    std::optional<MatchedPolicy> matched;
    for (std::size_t i = 0; i < policies_.size() && !matched; ++i) {
        const Policy& policy = policies_[i];
        for (const Rule& q : policy.queries) {
            const CompiledRule compiled =
                compile_rule(q, Origin::authorizer(), trusted_origins(std::nullopt, q.scopes));
            auto passes = world_->query_any(compiled);
            if (!passes) {
                return std::unexpected(passes.error());
            }
            if (*passes) {
                matched = MatchedPolicy{policy.kind, i};
                break;
            }
        }
    }
    // Success needs no failed check and an Allow as the first matching policy, returning its
    // index; otherwise the error holds the matched policy (a Deny or none) and all failures.
    if (failed.empty() && matched && matched->kind == PolicyKind::Allow) {
        return matched->index;
    }
    return std::unexpected(Error::unauthorized(matched, std::move(failed)));
}

// Saturates only when no world exists. AllBlocks adds every block to the origins the rule's scopes
// already trust, and the rule is compiled as the authorizer's own.
std::expected<std::vector<Fact>, Error> Authorizer::query(const Rule& rule, QueryTrust trust) {
    if (auto ok = validate_rule(rule); !ok) {
        return std::unexpected(ok.error());
    }
    if (!world_) {
        if (auto ok = saturate(); !ok) {
            return std::unexpected(ok.error());
        }
    } else {
        world_->set_deadline(deadline_after(limits_));
    }
    Origin trusted = trusted_origins(std::nullopt, rule.scopes);
    if (trust == QueryTrust::AllBlocks && token_) {
        for (std::size_t b = 0; b < token_->block_count(); ++b) {
            trusted.add_block(b);
        }
    }
    return world_->query_facts(compile_rule(rule, Origin::authorizer(), std::move(trusted)));
}

std::expected<std::vector<Fact>, Error> Authorizer::query(std::string_view rule, const Params& params,
                                                          QueryTrust trust) {
    auto parsed = parse_rule(rule, params);
    if (!parsed) {
        return std::unexpected(parsed.error());
    }
    return query(*parsed, trust);
}

// 0 before the first saturation and after any change invalidates the world.
std::size_t Authorizer::fact_count() const { return world_ ? world_->fact_count() : 0; }
std::size_t Authorizer::iterations() const { return world_ ? world_->iterations() : 0; }

}  // namespace biscuit
