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

// A token with one more block, `statements` after the hop fact naming the
// second agent, signed by that agent as a hop block is. Not hydrated.
DelegationToken with_hop_block(const DelegationSetup& s, const std::string& statements) {
    const DelegationToken minted = s.mint(core::Scope::with_budget_and_depth({"read"}, std::nullopt, 1));
    auto block = biscuit::parse_block("hop({d});" + statements, {{"d", biscuit::string(s.second.did())}});
    if (!block) throw std::runtime_error("hop block: " + block.error().message());
    return fixtures::unhydrated(s.with_block_signed_by(minted, *block, s.second),
                                {minted.hops[0], DelegationSetup::hop_of(s.second, 1)});
}

// A template-shaped authority block granting `read` on docs/, as minting
// writes one, followed by `statements`.
std::string honest_authority(const std::string& statements) {
    return "max_depth(1); root_tool(\"read\"); check if operation($op), [\"read\"].contains($op);"
           "root_resource(\"docs/a\"); check if resource($r), [\"docs/a\"].contains($r);" +
           statements;
}

// What a token's author could add to make the checks pass for any request,
// or to make reading it cost the full run limits: none of it is what a
// template writes, and each is refused when the token is read, in either
// kind of block, before any Datalog runs (an evaluation would have ended in
// a run-limit error instead).
TEST(DelegationHostileToken, StatementsNoTemplateWritesAreRefusedWhenRead) {
    const DelegationSetup s;
    struct Case {
        std::string statements;
        std::string refusal;  // after "block N "
    };
    const std::vector<Case> cases = {
        {"time(2099-01-01T00:00:00Z);", "states a fact its template does not write: time"},
        {"operation(\"wire_money\");", "states a fact its template does not write: operation"},
        {"resource(\"bank/all\");", "states a fact its template does not write: resource"},
        {"action_cost(0);", "states a fact its template does not write: action_cost"},
        {"acting_for(\"did:web:idp.example:u:z1\");", "states a fact its template does not write: acting_for"},
        // A template's name with the wrong terms is not the template's fact.
        {"max_depth(\"9\");", "states a fact its template does not write: max_depth"},
        {"gate(\"approval\");", "states a fact its template does not write: gate"},
        {"operation($op) <- root_tool($op);", "holds a rule, which no token template writes"},
        {"resource($r) <- resource($r), $r.starts_with(\"docs/\");", "holds a rule, which no token template writes"},
        // Fifty facts and a four-way join that finds nothing: evaluated, it
        // would run to the one-second limit.
        {numbered_facts("n", 50) + "q($a) <- n($a), n($b), n($c), n($d), $a + $b + $c + $d == -1;",
         "holds a rule, which no token template writes"},
        {"q($a) <- root_tool($a), root_tool($b), root_tool($c), root_tool($d), $a == \"none\";",
         "holds a rule, which no token template writes"},
        {"check if operation($op), root_tool($op);", "holds a check its template does not write: check "},
        {"check if time($t), $t <= 2099-01-01T00:00:00Z, $t >= 2000-01-01T00:00:00Z;",
         "holds a check its template does not write: check "},
        {"check if resource($r), [1, 2].contains($r);", "holds a check its template does not write: check "},
        {"check all operation($op), [\"read\"].contains($op);", "holds a check its template does not write: check "},
    };
    for (const Case& c : cases) {
        const DelegationToken authority = s.forged(s.authority(honest_authority(c.statements)));
        EXPECT_THAT(core::hydrate(authority),
                    ErrorIs(ErrorKind::BiscuitSignature, StartsWith("biscuit signature invalid: block 0 " + c.refusal)))
            << c.statements;
        EXPECT_THAT(through_cbor(authority), ErrorIs(ErrorKind::Cbor, HasSubstr("block 0 " + c.refusal)))
            << c.statements;

        const DelegationToken hop = with_hop_block(s, c.statements);
        EXPECT_THAT(core::hydrate(hop),
                    ErrorIs(ErrorKind::BiscuitSignature, StartsWith("biscuit signature invalid: block 1 " + c.refusal)))
            << c.statements;
        EXPECT_THAT(through_cbor(hop), ErrorIs(ErrorKind::Cbor, HasSubstr("block 1 " + c.refusal))) << c.statements;
    }
}

TEST(DelegationHostileToken, EachBlockHoldsOnlyItsOwnTemplatesStatements) {
    const DelegationSetup s;
    // The root fields and the principal check belong to the authority block.
    for (const std::string statements :
         {"root_tool(\"delete\");", "max_depth(9);", "budget(1000);", "principal(\"did:web:x\");", "vc_id(\"other\");",
          "issuer(\"did:web:x\");", "subject(\"did:web:x\");", "root_resource(\"db/\");",
          "check if acting_for($p), principal($p);"}) {
        EXPECT_THAT(core::hydrate(with_hop_block(s, statements)),
                    ErrorIs(ErrorKind::BiscuitSignature, StartsWith("biscuit signature invalid: block 1 ")))
            << statements;
    }
    // The hop fact belongs to hop blocks.
    EXPECT_THAT(core::hydrate(s.forged(s.authority(honest_authority("hop(\"did:web:x\");")))),
                ErrorIs(ErrorKind::BiscuitSignature,
                        "biscuit signature invalid: block 0 states a fact its template does not write: hop"));
    // A block that changes whom it trusts is refused too.
    biscuit::BlockContent trusting = s.authority(honest_authority(""));
    trusting.scopes.push_back(biscuit::Scope::previous());
    EXPECT_THAT(core::hydrate(s.forged(trusting)),
                ErrorIs(ErrorKind::BiscuitSignature,
                        "biscuit signature invalid: block 0 states which blocks it trusts, which no token template "
                        "writes"));
}

TEST(DelegationHostileToken, SingleValuedStatementsAppearOnce) {
    // A second value of a fact the template writes once, which two readers
    // could resolve differently, and a second copy of a check.
    const DelegationSetup s;
    struct Case {
        std::string statements;
        std::size_t block;
        std::string refusal;  // after "block N "
    };
    const std::string fact = "states a second fact its template writes once: ";
    const std::vector<Case> cases = {
        {"vc_id(\"other\");", 0, fact + "vc_id"},
        {"issuer(\"did:web:other\");", 0, fact + "issuer"},
        {"subject(\"did:web:other\");", 0, fact + "subject"},
        {"max_depth(9);", 0, fact + "max_depth"},
        {"budget(1); budget(1000);", 0, fact + "budget"},
        {"max_action_cost(1); max_action_cost(1000);", 0, fact + "max_action_cost"},
        {"principal(\"did:web:a\"); principal(\"did:web:b\");", 0, fact + "principal"},
        {"hop(\"did:web:other\");", 1, fact + "hop"},
        {"max_action_cost(1); max_action_cost(1000);", 1, fact + "max_action_cost"},
        {"check if time($t), $t <= 2099-01-01T00:00:00Z; check if time($t), $t <= 2098-01-01T00:00:00Z;", 0,
         "holds a second check its template writes once: check 3"},
        {"check if time($t), $t <= 2099-01-01T00:00:00Z; check if time($t), $t <= 2098-01-01T00:00:00Z;", 1,
         "holds a second check its template writes once: check 1"},
    };
    for (const Case& c : cases) {
        const DelegationToken token = c.block == 0 ? s.forged(s.authority(honest_authority(c.statements)))
                                                   : with_hop_block(s, c.statements);
        const std::string block = "block " + std::to_string(c.block) + " ";
        EXPECT_THAT(core::hydrate(token),
                    ErrorIs(ErrorKind::BiscuitSignature, "biscuit signature invalid: " + block + c.refusal))
            << c.statements;
        EXPECT_THAT(through_cbor(token), ErrorIs(ErrorKind::Cbor, HasSubstr(block + c.refusal))) << c.statements;
    }
    // Repeated root tools, resources and gates are sets, and read as such.
    EXPECT_THAT(core::hydrate(s.forged(s.authority(honest_authority(
                    "root_tool(\"read\"); gate(\"approval\", \"read\"); gate(\"approval\", \"read\");")))),
                Succeeds());
}

TEST(DelegationHostileToken, InjectedRequestFactsGrantNothingBeyondTheCredential) {
    // A credential for `read` on docs/ and a token whose authority block has
    // the template's shape plus the request facts its checks look for.
    core::CapabilityClaims claims = fixtures::capability_claims({"read"});
    claims.resources = std::vector<std::string>{"docs/"};
    const DelegationSetup s(claims);
    const DelegationToken token =
        s.forged(s.authority(honest_authority("operation(\"read\"); resource(\"docs/a\");")));
    EXPECT_THAT(core::hydrate(token), ErrorIs(ErrorKind::BiscuitSignature, HasSubstr("block 0 states a fact")));
    EXPECT_THAT(through_cbor(token), ErrorIs(ErrorKind::Cbor, HasSubstr("block 0 states a fact")));
    // A token read before it was tampered with is opened again from its new
    // bytes when verified, and refused the same way.
    auto honest = core::hydrate(s.forged(s.authority(honest_authority(""))));
    ASSERT_THAT(honest, Succeeds());
    DelegationToken swapped = *honest;
    swapped.biscuit = token.biscuit;
    EXPECT_THAT(swapped.verify_rooted(action_for("wire_money", "bank/all"), s.vc, s.anchor),
                ErrorIs(ErrorKind::BiscuitSignature, HasSubstr("block 0 states a fact")));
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

TEST(DelegationHostileToken, DeeplyNestedExpressionsAreRefusedPromptly) {
    const DelegationSetup s;
    // Deep enough that comparing, evaluating or printing it by recursion
    // would exhaust the stack.
    constexpr std::size_t kDepth = 60'000;
    for (const biscuit::UnaryOp op : {biscuit::UnaryOp::Parens, biscuit::UnaryOp::Negate}) {
        biscuit::BlockContent block = s.authority("max_depth(1); root_tool(\"read\");");
        block.checks.push_back(nested_check(kDepth, op));
        EXPECT_THAT(core::hydrate(s.forged(block)),
                    ErrorIs(ErrorKind::BiscuitSignature,
                            "biscuit signature invalid: block 0 holds a check its template does not write: check 0"));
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
    for (int i = 0; i < 20'000; ++i) items.push_back(biscuit::string("tool-" + std::to_string(i)));
    biscuit::BlockContent block = s.authority("max_depth(1); root_tool(\"read\");");
    auto check = biscuit::parse_check("check if operation($op), {set}.contains($op)",
                                      {{"set", biscuit::make_set(std::move(items))}});
    ASSERT_TRUE(check.has_value()) << check.error().message();
    block.checks.push_back(std::move(*check));
    const auto token = core::hydrate(s.forged(block));
    ASSERT_THAT(token, Succeeds());
    EXPECT_THAT(token->verify(action_for("read")),
                ErrorIs(ErrorKind::ActionDenied, HasSubstr("failed check 0 of block 0")));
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
        {"max_action_cost(-5);", "data($x) <- max_action_cost($x)"},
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

}  // namespace
