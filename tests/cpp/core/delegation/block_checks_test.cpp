// The checks a block carries are filled from texts parsed once: each must be
// the very check its text parses to with the term in place, so that the
// blocks' bytes are those the texts describe.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/delegation/delegation_chain.hpp"

namespace {

using namespace orvane;
using core::AuthorityStatement;
using core::Gate;
using core::HopStatement;
using fixtures::Succeeds;

// A fixed instant with a nonzero fraction, so every date literal built from it is the same in each
// run.
constexpr base::Instant kExpiry{1'714'564'800, 999'000'000};

// Binds the term, when given, to {value}. It throws on a parse failure so that a mistyped expected
// text stops the test instead of being compared as something else.
biscuit::Check parsed(std::string_view text, std::optional<biscuit::Term> value = std::nullopt) {
    biscuit::Params params;
    if (value) params.emplace("value", std::move(*value));
    auto check = biscuit::parse_check(text, params);
    if (!check) throw std::runtime_error(std::string(text) + ": " + check.error().message());
    return std::move(*check);
}

// The result is dereferenced without a check; the same literal form is used for both tools and
// resources.
biscuit::Term texts(const std::vector<std::string>& items) { return *core::tool_set_literal(items); }

TEST(DelegationBlockChecks, EveryCheckIsItsTextParsedWithItsTerm) {
    const std::vector<std::string> tools = {"read", "write"};
    const std::vector<std::string> resources = {"db/a", "db/b"};
    const std::vector<Gate> gates = {Gate::approval("write")};
    const auto authority = core::authority_block(AuthorityStatement{
        .vc_id = "urn:vc:orvane:1",
        .issuer = "did:key:zIssuer",
        .subject = "did:key:zSubject",
        .max_depth = 3,
        .budget = 100,
        .max_action_cost = 25,
        .tools = tools,
        .expires_at = kExpiry,
        .principal = "did:web:idp.example:u:z1",
        .resources = resources,
        .scope_gates = gates,
        .required_gates = gates,
    });
    ASSERT_THAT(authority, Succeeds());
    // The authority block's checks come in this order: cost, operation, time, acting_for against
    // principal, resource. The gates add facts but no checks.
    EXPECT_EQ(authority->checks,
              (std::vector<biscuit::Check>{
                  parsed("check if action_cost($c), $c <= {value}", biscuit::integer(25)),
                  parsed("check if operation($op), {value}.contains($op)", texts(tools)),
                  parsed("check if time($t), $t <= {value}", core::date_literal(kExpiry)),
                  parsed("check if acting_for($p), principal($p)"),
                  parsed("check if resource($r), {value}.contains($r)", texts(resources)),
              }));

    const std::vector<std::string> none;
    // The hop block has an empty tool list and a cost of 0. Both still produce checks, so an empty
    // list or a zero cost is not treated as absent.
    const auto hop = core::hop_block(HopStatement{
        .agent_did = "did:key:zHop",
        .tools = none,
        .expires_at = kExpiry,
        .resources = resources,
        .max_action_cost = 0,
        .gates = gates,
    });
    ASSERT_THAT(hop, Succeeds());
    // Here the cost check comes last, unlike in the authority block, where it comes first.
    EXPECT_EQ(hop->checks, (std::vector<biscuit::Check>{
                               parsed("check if operation($op), {value}.contains($op)", texts(none)),
                               parsed("check if time($t), $t <= {value}", core::date_literal(kExpiry)),
                               parsed("check if resource($r), {value}.contains($r)", texts(resources)),
                               parsed("check if action_cost($c), $c <= {value}", biscuit::integer(0)),
                           }));
}

}  // namespace
