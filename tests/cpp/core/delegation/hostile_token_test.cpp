// Tokens written to hurt their reader: an agent with a valid credential and
// its own delegation key can put any Datalog into the blocks it signs. Each
// must end in a clear error within the run limits (or be harmless), never in
// an unbounded run, a truncated number or authority it was not granted.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/delegation/delegation_chain.hpp"

namespace {

using namespace orvane;
using core::DelegationToken;
using core::ErrorKind;
using fixtures::action_for;
using fixtures::DelegationSetup;
using fixtures::ErrorIs;
using fixtures::Succeeds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// "n(0); n(1); ... n(count - 1);"
std::string numbered_facts(std::string_view name, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += std::string(name) + "(" + std::to_string(i) + ");";
    return out;
}

// The token read back through its CBOR form: hydration's error as the
// reader reports it.
std::expected<DelegationToken, core::Error> through_cbor(const DelegationToken& unhydrated) {
    return DelegationToken::from_cbor(unhydrated.to_cbor());
}

TEST(DelegationHostileToken, RulesThatMultiplyFactsStopAtTheFactLimit) {
    const DelegationSetup s;
    // 30 facts, 27,000 derived ones: far beyond the 1000 allowed.
    const DelegationToken token = s.forged(s.authority("max_depth(1); root_tool(\"read\");" + numbered_facts("n", 30) +
                                                       "triple($a, $b, $c) <- n($a), n($b), n($c);"));
    EXPECT_THAT(core::hydrate(token),
                ErrorIs(ErrorKind::BiscuitSignature, StartsWith("biscuit signature invalid: too many facts")));
    EXPECT_THAT(through_cbor(token), ErrorIs(ErrorKind::Cbor, HasSubstr("biscuit signature invalid: too many facts")));
}

TEST(DelegationHostileToken, RulesInALaterBlockStopAtTheFactLimitToo) {
    const DelegationSetup s;
    const DelegationToken minted = s.mint(core::Scope::with_budget_and_depth({"read"}, std::nullopt, 1));
    auto block = biscuit::parse_block("hop({d});" + numbered_facts("n", 40) + "pair($a, $b) <- n($a), n($b);",
                                      {{"d", biscuit::string(s.second.did())}});
    ASSERT_TRUE(block.has_value());
    const DelegationToken token = fixtures::unhydrated(s.with_block_signed_by(minted, *block, s.second),
                                                       {minted.hops[0], DelegationSetup::hop_of(s.second, 1)});
    EXPECT_THAT(core::hydrate(token), ErrorIs(ErrorKind::BiscuitSignature, HasSubstr("too many facts")));
    EXPECT_THAT(through_cbor(token), ErrorIs(ErrorKind::Cbor, HasSubstr("too many facts")));
}

TEST(DelegationHostileToken, RulesWaitingForTheRequestStopAtTheFactLimitWhenAuthorizing) {
    // Harmless when read back (no request facts yet); 1600 facts once the
    // relying party adds the operation.
    const DelegationSetup s;
    const auto token =
        core::hydrate(s.forged(s.authority("max_depth(1); root_tool(\"read\");" + numbered_facts("n", 40) +
                                           "pair($a, $b) <- operation($op), n($a), n($b);")));
    ASSERT_THAT(token, Succeeds());
    EXPECT_THAT(token->verify_rooted(action_for("read"), s.vc, s.anchor),
                ErrorIs(ErrorKind::ActionDenied, StartsWith("action 'read' denied by policy: too many facts")));
}

TEST(DelegationHostileToken, LongDerivationsStopAtTheIterationLimit) {
    // A chain of 150 links walked one link per iteration: few facts, too
    // many rounds.
    const DelegationSetup s;
    std::string links;
    for (int i = 0; i < 150; ++i) links += "link(" + std::to_string(i) + ", " + std::to_string(i + 1) + ");";
    const DelegationToken token = s.forged(
        s.authority("max_depth(1); root_tool(\"read\"); reach(0);" + links + "reach($b) <- reach($a), link($a, $b);"));
    EXPECT_THAT(core::hydrate(token),
                ErrorIs(ErrorKind::BiscuitSignature, StartsWith("biscuit signature invalid: too many iterations")));
    // Waiting for the request, the same chain fails the authorization.
    const auto waiting = core::hydrate(s.forged(s.authority("max_depth(1); root_tool(\"read\"); " + links +
                                                            "reach(0) <- operation($op);"
                                                            "reach($b) <- reach($a), link($a, $b);")));
    ASSERT_THAT(waiting, Succeeds());
    EXPECT_THAT(waiting->verify(action_for("read")),
                ErrorIs(ErrorKind::ActionDenied, StartsWith("action 'read' denied by policy: too many iterations")));
}

// A check whose one expression is `false` wrapped `depth` times in an
// operator of one operand, built as terms because the parser refuses such
// nesting.
biscuit::Check nested_check(std::size_t depth, biscuit::UnaryOp op) {
    biscuit::Rule query;
    query.head = biscuit::Predicate{biscuit::kQueryHead, {}};
    query.body.push_back(biscuit::Predicate{"operation", {biscuit::var("op")}});
    biscuit::Expression expression;
    expression.ops.push_back(biscuit::Op{biscuit::boolean(false)});
    for (std::size_t i = 0; i < depth; ++i) expression.ops.push_back(biscuit::Op{op});
    query.expressions.push_back(std::move(expression));
    return biscuit::Check{biscuit::CheckKind::One, {std::move(query)}};
}

TEST(DelegationHostileToken, DeeplyNestedExpressionsEndPromptly) {
    const DelegationSetup s;
    // Negating `false` an even number of times leaves it false: the check
    // fails, and its text goes into the refusal.
    // Deep enough that evaluating or printing it by recursion would
    // exhaust the stack.
    constexpr std::size_t kDepth = 60'000;
    for (const biscuit::UnaryOp op : {biscuit::UnaryOp::Parens, biscuit::UnaryOp::Negate}) {
        biscuit::BlockContent block = s.authority("max_depth(1); root_tool(\"read\");");
        block.checks.push_back(nested_check(kDepth, op));
        const auto token = core::hydrate(s.forged(block));
        ASSERT_THAT(token, Succeeds());
        EXPECT_THAT(token->verify(action_for("read")),
                    ErrorIs(ErrorKind::ActionDenied, StartsWith("action 'read' denied by policy: ")));
    }
}

TEST(DelegationHostileToken, OversizedTokensAreRefusedBeforeTheyAreRead) {
    // A set of 120,000 texts: beyond the one-megabyte limit on a token.
    const DelegationSetup s;
    std::vector<biscuit::Term> items;
    for (int i = 0; i < 120'000; ++i) items.push_back(biscuit::string("tool-" + std::to_string(i)));
    biscuit::BlockContent block = s.authority("max_depth(1); root_tool(\"read\");");
    block.facts.push_back(biscuit::Fact{biscuit::Predicate{"catalogue", {biscuit::make_set(std::move(items))}}});
    const DelegationToken token = s.forged(block);
    ASSERT_GT(token.biscuit.size(), std::size_t{1} << 20);
    EXPECT_THAT(core::hydrate(token),
                ErrorIs(ErrorKind::BiscuitSignature, StartsWith("biscuit signature invalid: input too large")));
    EXPECT_THAT(through_cbor(token), ErrorIs(ErrorKind::Cbor, HasSubstr("input too large")));
}

TEST(DelegationHostileToken, LargeSetsWithinTheLimitsAreEvaluatedPromptly) {
    const DelegationSetup s;
    std::vector<biscuit::Term> items;
    for (int i = 0; i < 20'000; ++i) items.push_back(biscuit::integer(i));
    biscuit::BlockContent block = s.authority("max_depth(1); root_tool(\"read\");");
    biscuit::Params params{{"set", biscuit::make_set(std::move(items))}};
    auto checks = biscuit::parse_block(
        "check if time($t), {set}.contains(19999); check if operation($op), {set}.contains(20000);", params);
    ASSERT_TRUE(checks.has_value()) << checks.error().message();
    for (biscuit::Check& check : checks->checks) block.checks.push_back(std::move(check));
    const auto token = core::hydrate(s.forged(block));
    ASSERT_THAT(token, Succeeds());
    EXPECT_THAT(token->verify(action_for("read")),
                ErrorIs(ErrorKind::ActionDenied, HasSubstr("failed check 1 of block 0")));
}

TEST(DelegationHostileToken, NumbersBeyondThirtyTwoBitsAreRefusedNotTruncated) {
    const DelegationSetup s;
    struct Case {
        std::string fact;
        std::string query;
    };
    const std::vector<Case> cases = {
        {"max_depth(4294967296);", "data($x) <- max_depth($x)"},  // would read as 0
        {"max_depth(4294967298);", "data($x) <- max_depth($x)"},  // would read as 2
        {"max_depth(-1);", "data($x) <- max_depth($x)"},
        {"budget(4294967396);", "data($x) <- budget($x)"},  // would read as 100
        {"max_action_cost(9223372036854775807);", "data($x) <- max_action_cost($x)"},
        {"max_action_cost(5); max_action_cost(-5);", "data($x) <- max_action_cost($x)"},
    };
    for (const Case& c : cases) {
        const DelegationToken token = s.forged(s.authority("root_tool(\"read\");" + c.fact));
        EXPECT_THAT(core::hydrate(token),
                    ErrorIs(ErrorKind::BiscuitSignature,
                            ::testing::AllOf(StartsWith("biscuit signature invalid: "), HasSubstr(c.query))))
            << c.fact;
        EXPECT_THAT(through_cbor(token), ErrorIs(ErrorKind::Cbor)) << c.fact;
    }
    // The largest value is a value.
    const auto widest = core::hydrate(s.forged(s.authority("root_tool(\"read\"); max_depth(4294967295);")));
    ASSERT_THAT(widest, Succeeds());
    EXPECT_EQ(widest->max_depth, 4'294'967'295u);
}

TEST(DelegationHostileToken, LaterBlocksCannotStateTheRootFields) {
    // The second agent writes root facts, and rules deriving them, into its
    // own block: they are read from the authority block only.
    const DelegationSetup s;
    const DelegationToken minted = s.mint(core::Scope::with_budget_and_depth({"read"}, 10, 1));
    auto block = biscuit::parse_block(
        "hop({d}); root_tool(\"delete\"); max_depth(9); budget(1000); principal(\"did:web:x\"); vc_id(\"other\");"
        "root_tool($op) <- operation($op); gate(\"approval\", \"read\");",
        {{"d", biscuit::string(s.second.did())}});
    ASSERT_TRUE(block.has_value());
    const auto token = core::hydrate(fixtures::unhydrated(s.with_block_signed_by(minted, *block, s.second),
                                                          {minted.hops[0], DelegationSetup::hop_of(s.second, 1)}));
    ASSERT_THAT(token, Succeeds());
    EXPECT_THAT(token->root_tools, ElementsAre("read"));
    EXPECT_EQ(token->max_depth, 1u);
    EXPECT_EQ(token->budget, 10u);
    EXPECT_EQ(token->principal, std::nullopt);
    EXPECT_EQ(token->vc_id, s.vc.id);
    // Gates are the one thing read from every block.
    EXPECT_EQ(token->gates, (std::vector<core::Gate>{core::Gate::approval("read")}));
    EXPECT_THAT(token->verify_rooted(action_for("read"), s.vc, s.anchor), Succeeds());
    EXPECT_THAT(token->verify_rooted(action_for("delete"), s.vc, s.anchor),
                ErrorIs(ErrorKind::ActionDenied, StartsWith("action 'delete' denied by policy: ")));
}

TEST(DelegationHostileToken, AuthorityRulesFedByTheRequestDoNotWidenTheGrant) {
    // The minting agent derives root_tool from whatever operation is asked
    // for, and checks nothing else: the grant stays the tools read back.
    const DelegationSetup s;
    const auto token = core::hydrate(
        s.forged(s.authority("max_depth(1); root_tool(\"read\"); root_tool($op) <- operation($op);"
                             "root_resource($r) <- resource($r); check if operation($op), root_tool($op);")));
    ASSERT_THAT(token, Succeeds());
    ASSERT_THAT(token->root_tools, ElementsAre("read"));
    EXPECT_THAT(token->verify_rooted(action_for("read"), s.vc, s.anchor), Succeeds());
    EXPECT_THAT(token->verify_rooted(action_for("write"), s.vc, s.anchor), ErrorIs(ErrorKind::ActionDenied));
    EXPECT_THAT(token->verify_rooted(action_for("delete", "db/x"), s.vc, s.anchor), ErrorIs(ErrorKind::ActionDenied));
}

}  // namespace
