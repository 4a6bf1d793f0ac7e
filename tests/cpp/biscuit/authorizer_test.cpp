// The authorizer's decisions: scopes, policies, checks, queries and limits.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "biscuit/authorizer.hpp"
#include "biscuit/parser.hpp"
#include "biscuit/third_party.hpp"
#include "unhurried.hpp"

namespace {

using biscuit::Authorizer;
using biscuit::Biscuit;
using biscuit::ErrorKind;
using biscuit::KeyPair;

// Ed25519 keys derive deterministically from the 32-byte seed, so equal bytes give equal keys and
// distinct bytes give the root, signer and stranger keys used below.
KeyPair key_from_byte(std::uint8_t b) {
    const std::vector<std::uint8_t> seed(32, b);
    return *KeyPair::from_private_key(biscuit::Algorithm::Ed25519, seed);
}

// Parses block text with optional parameters. A parse failure becomes a test failure and yields an
// empty BlockContent, so the caller can go on.
biscuit::BlockContent block(std::string_view code, const biscuit::Params& params = {}) {
    auto parsed = biscuit::parse_block(code, params);
    // gtest evaluates the streamed message only when the assertion fails, so error() is read only
    // from a failed parse.
    EXPECT_TRUE(parsed.has_value()) << parsed.error().message();
    return parsed.value_or(biscuit::BlockContent{});
}

// Each row expects either success with the matched allow policy's index, or an error with its
// kind, the matched policy if any and the count of failed checks. Every check runs even after one
// fails, so the fifth row reports two failures alongside a matched allow. A matched deny, or
// failed checks under a matched allow, gives Unauthorized.
TEST(Authorizer, PoliciesDecideInOrderAfterEveryCheck) {
    const struct {
        const char* code;
        ErrorKind kind;  // Unauthorized / NoMatchingPolicy, or Deserialization meaning "allowed"
        std::optional<biscuit::MatchedPolicy> policy;
        std::size_t failed_checks;
    } cases[] = {
        {"a(1); allow if a(1);", ErrorKind::Deserialization, biscuit::MatchedPolicy{biscuit::PolicyKind::Allow, 0}, 0},
        {"a(1); deny if a(1); allow if true;", ErrorKind::Unauthorized,
         biscuit::MatchedPolicy{biscuit::PolicyKind::Deny, 0}, 0},
        {"a(1); deny if a(2); allow if a(1);", ErrorKind::Deserialization,
         biscuit::MatchedPolicy{biscuit::PolicyKind::Allow, 1}, 0},
        {"a(1); allow if a(2);", ErrorKind::NoMatchingPolicy, std::nullopt, 0},
        {"a(1); check if a(2); check if a(3); check if a(1); allow if true;", ErrorKind::Unauthorized,
         biscuit::MatchedPolicy{biscuit::PolicyKind::Allow, 0}, 2},
        {"check if a(2); allow if a(9);", ErrorKind::NoMatchingPolicy, std::nullopt, 1},
        // check all needs at least one match
        {"check all a($x), $x > 0; allow if true;", ErrorKind::Unauthorized,
         biscuit::MatchedPolicy{biscuit::PolicyKind::Allow, 0}, 1},
        {"a(1); a(2); check all a($x), $x > 1; allow if true;", ErrorKind::Unauthorized,
         biscuit::MatchedPolicy{biscuit::PolicyKind::Allow, 0}, 1},
        {"a(1); a(2); check all a($x), $x > 0; allow if true;", ErrorKind::Deserialization,
         biscuit::MatchedPolicy{biscuit::PolicyKind::Allow, 0}, 0},
        // a real fact named query does not satisfy checks
        {"query(1); check if false; allow if true;", ErrorKind::Unauthorized,
         biscuit::MatchedPolicy{biscuit::PolicyKind::Allow, 0}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        Authorizer authorizer;
        authorizer.set_limits(biscuit_test::kUnhurried);
        ASSERT_TRUE(authorizer.add_code(c.code).has_value());
        auto result = authorizer.authorize();
        if (c.kind == ErrorKind::Deserialization) {
            ASSERT_TRUE(result.has_value()) << result.error().message();
            // The index counts policies only. In the third row, deny if a(2) is policy 0 and does
            // not match, so allow if a(1) gives 1.
            EXPECT_EQ(*result, c.policy->index);
            continue;
        }
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind(), c.kind);
        // The matched policy is reported separately from the kind: nullopt for NoMatchingPolicy,
        // and the allow policy even when checks failed.
        EXPECT_EQ(result.error().policy(), c.policy);
        EXPECT_EQ(result.error().failed_checks().size(), c.failed_checks);
    }
}

// An error inside a deny policy is not a policy that did not match.
TEST(Authorizer, EvaluationErrorsFailClosed) {
    // Each program raises an evaluation error in a different place. One is a deny policy dividing
    // by zero. Another is a rule whose $x = 1 plus the largest int64 overflows. The third is a
    // check adding an integer to a string. Each aborts authorization with an Execution error even
    // though allow if true is present.
    const char* cases[] = {
        "deny if 1 / 0 == 1; allow if true;",
        "a(1); b($x) <- a($x), $x + 9223372036854775807 > 0; allow if true;",
        "check if 1 + \"a\" == 1; allow if true;",
    };
    for (const char* code : cases) {
        SCOPED_TRACE(code);
        Authorizer authorizer;
        authorizer.set_limits(biscuit_test::kUnhurried);
        ASSERT_TRUE(authorizer.add_code(code).has_value());
        auto result = authorizer.authorize();
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().category(), biscuit::ErrorCategory::Execution) << result.error().message();
    }
}

// Both are refused when added, before any authorization: a rule whose head variable x is absent
// from its body, and a fact holding a variable.
TEST(Authorizer, UnsafeRulesAreRefused) {
    Authorizer authorizer;
    authorizer.set_limits(biscuit_test::kUnhurried);
    auto rule = biscuit::Rule{{"h", {biscuit::var("x")}}, {{"b", {biscuit::var("y")}}}, {}, {}};
    EXPECT_EQ(authorizer.add_rule(rule).error().kind(), ErrorKind::InvalidRule);
    EXPECT_EQ(authorizer.add_fact(biscuit::Fact{{"f", {biscuit::var("x")}}}).error().kind(), ErrorKind::InvalidRule);
}

// The saturated world refers to the facts of the token and the authorizer
// and holds the derived ones: it stays readable after the authorizer is
// moved, and is rebuilt when a fact is added.
TEST(Authorizer, QueriesReadTheWorldAfterMovesAndAdditions) {
    const KeyPair root = key_from_byte(1);
    // Two edges and a transitive rule give three paths: first to second, second to third, and
    // first to third.
    auto token = Biscuit::create(root, block("edge(\"did:key:first-long-node\", \"did:key:second-long-node\");"
                                             "edge(\"did:key:second-long-node\", \"did:key:third-long-node\");"
                                             "path($a, $b) <- edge($a, $b);"
                                             "path($a, $c) <- path($a, $b), edge($b, $c);"));
    ASSERT_TRUE(token.has_value());
    auto first = std::make_unique<Authorizer>();
    first->set_limits(biscuit_test::kUnhurried);
    ASSERT_TRUE(first->add_token(*token).has_value());
    ASSERT_TRUE(
        first->add_code("allow if path(\"did:key:first-long-node\", \"did:key:third-long-node\");").has_value());
    // Authorizing saturates the world, so the later query reads derived path facts without another
    // authorize call.
    ASSERT_TRUE(first->authorize().has_value());
    Authorizer moved = std::move(*first);
    // Resetting the unique_ptr destroys the moved-from authorizer, so the query below depends only
    // on what the moved one holds.
    first.reset();
    const std::string every_path = "p($a, $b) <- path($a, $b)";
    auto paths = moved.query(every_path, {}, biscuit::QueryTrust::AllBlocks);
    ASSERT_TRUE(paths.has_value()) << paths.error().message();
    EXPECT_EQ(paths->size(), 3u);
    // Enough facts to move the authorizer's own list: the world must follow.
    for (int i = 0; i < 64; ++i) {
        // No authorize call follows these additions, so the second query itself must see the new
        // edges and the paths derived from them.
        ASSERT_TRUE(moved.add_code("edge(\"did:key:third-long-node\", \"did:key:node-" + std::to_string(i) + "\");")
                        .has_value());
    }
    paths = moved.query(every_path, {}, biscuit::QueryTrust::AllBlocks);
    ASSERT_TRUE(paths.has_value()) << paths.error().message();
    // The token's rules read the authorizer's edges too: each new node is
    // reached from the three nodes before it.
    EXPECT_EQ(paths->size(), 3u + 3u * 64u);
    auto edges = moved.query("e($a, $b) <- edge($a, $b)", {}, biscuit::QueryTrust::AllBlocks);
    ASSERT_TRUE(edges.has_value());
    // 66 edges: the token's 2 plus the 64 added, so 195 paths (3 + 3 × 64) above.
    EXPECT_EQ(edges->size(), 66u);
}

// Visibility of facts across blocks: the authority and the authorizer by
// default, the rule's own block, `previous`, and third-party keys.
class ScopeTest : public ::testing::Test {
protected:
    // Three distinct seeds give three distinct keys: root signs the token, and signer and stranger
    // each sign one third-party block.
    KeyPair root = key_from_byte(1);
    KeyPair signer = key_from_byte(2);
    KeyPair stranger = key_from_byte(3);

    // Block 0: authority; block 1: first-party; block 2: signed by `signer`;
    // block 3: signed by `stranger`.
    Biscuit token() const {
        auto t = Biscuit::create(root, block("from_authority(0);"));
        t = t->append(block("from_first_party(1);"));
        // The request from the current token is signed with signer, and append_third_party
        // attaches the result as block 2.
        auto signed_block = t->third_party_request()->create_block(block("from_signer(2);"), signer);
        t = t->append_third_party(*signed_block);
        auto strange = t->third_party_request()->create_block(block("from_stranger(3);"), stranger);
        t = t->append_third_party(*strange);
        EXPECT_TRUE(t.has_value());
        return *t;
    }

    // Returns, in a fixed order, which of the four block facts a query with the given trusting
    // clause can see. Each call builds a fresh authorizer and token. {signer} is supplied only
    // when the clause names it, since an unused parameter is refused.
    std::vector<std::string> visible(const std::string& trusting) {
        Authorizer authorizer;
        authorizer.set_limits(biscuit_test::kUnhurried);
        EXPECT_TRUE(authorizer.add_token(token()).has_value());
        biscuit::Params params = {{"signer", signer.public_key()}};
        std::vector<std::string> out;
        for (const char* name : {"from_authority", "from_first_party", "from_signer", "from_stranger"}) {
            // For " trusting {signer}" and from_signer the query reads seen($x) <- from_signer($x)
            // trusting {signer}.
            auto facts = authorizer.query(std::string("seen($x) <- ") + name + "($x)" + trusting,
                                          trusting.find("{signer}") != std::string::npos ? params : biscuit::Params{});
            EXPECT_TRUE(facts.has_value()) << facts.error().message();
            // A name counts as visible only when its query returns at least one fact; a failed
            // query adds nothing.
            if (facts && !facts->empty()) {
                out.push_back(name);
            }
        }
        return out;
    }
};

// With no clause an authorizer query sees only the authority block, and previous sees nothing of
// the token. {signer} admits just the block signed by signer, and listing two scopes takes their
// union.
TEST_F(ScopeTest, AuthorizerQueriesSeeWhatTheirScopeAllows) {
    using V = std::vector<std::string>;
    EXPECT_EQ(visible(""), V({"from_authority"}));
    EXPECT_EQ(visible(" trusting authority"), V({"from_authority"}));
    EXPECT_EQ(visible(" trusting previous"), V({}));
    EXPECT_EQ(visible(" trusting {signer}"), V({"from_signer"}));
    EXPECT_EQ(visible(" trusting authority, {signer}"), V({"from_authority", "from_signer"}));
}

// AllBlocks ignores scoping, so even the stranger's block 3 is read; its one fact holds the
// integer 3.
TEST_F(ScopeTest, QueryingEveryBlock) {
    Authorizer authorizer;
    authorizer.set_limits(biscuit_test::kUnhurried);
    ASSERT_TRUE(authorizer.add_token(token()).has_value());
    auto facts = authorizer.query("seen($x) <- from_stranger($x)", {}, biscuit::QueryTrust::AllBlocks);
    ASSERT_TRUE(facts.has_value());
    ASSERT_EQ(facts->size(), 1u);
    EXPECT_EQ(facts->front().predicate.terms[0], biscuit::integer(3));
}

// Each row appends its check as block 4 and authorizes with allow if true, so passing means the
// check found its fact within its trusted scope. Without a clause, only the authority's fact is
// found among these. Trusting previous opens every earlier block, while trusting {signer} replaces
// the default, so from_authority fails there.
TEST_F(ScopeTest, BlockChecksSeeTheirScope) {
    const struct {
        const char* check;
        bool passes;
    } cases[] = {
        {"check if from_authority(0);", true},
        {"check if from_first_party(1);", false},
        {"check if from_first_party(1) trusting previous;", true},
        {"check if from_signer(2);", false},
        {"check if from_signer(2) trusting {signer};", true},
        {"check if from_authority(0) trusting {signer};", false},
        // previous trusts every earlier block, third-party ones included
        {"check if from_stranger(3) trusting previous;", true},
        {"check if from_stranger(3);", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.check);
        auto t = token().append(block(c.check, std::string(c.check).find("{signer}") != std::string::npos
                                                   ? biscuit::Params{{"signer", signer.public_key()}}
                                                   : biscuit::Params{}));
        ASSERT_TRUE(t.has_value());
        Authorizer authorizer;
        authorizer.set_limits(biscuit_test::kUnhurried);
        ASSERT_TRUE(authorizer.add_token(*t).has_value());
        ASSERT_TRUE(authorizer.add_code("allow if true;").has_value());
        // The only policy is allow if true, so success tracks the appended check alone.
        EXPECT_EQ(authorizer.authorize().has_value(), c.passes);
    }
}

// A fact a block derives carries that block in its origin, so an attenuation
// block cannot make facts the authority's checks would trust.
TEST_F(ScopeTest, DerivedFactsKeepTheirOrigin) {
    // The authority requires operation("read"). Block 1 derives it from any operation, and the
    // authorizer supplies operation("write"). The derived fact belongs to block 1, which the
    // authority's check does not trust, so authorization is Unauthorized despite allow if true.
    auto t = Biscuit::create(root, block("check if operation(\"read\");"));
    t = t->append(block("operation(\"read\") <- operation($any);"));
    Authorizer authorizer;
    authorizer.set_limits(biscuit_test::kUnhurried);
    ASSERT_TRUE(authorizer.add_token(*t).has_value());
    ASSERT_TRUE(authorizer.add_code("operation(\"write\"); allow if true;").has_value());
    auto result = authorizer.authorize();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), ErrorKind::Unauthorized);
}

// Two programs each push past a different limit. A 40-edge chain needs more than 10 rounds to
// derive paths up to 40 edges long. Thirty n facts cross three ways into 30 × 30 × 30 = 27,000
// pair facts.
TEST(AuthorizerLimits, EachLimitIsItsOwnError) {
    std::string chain;
    for (int i = 0; i < 40; ++i) {
        chain += "edge(" + std::to_string(i) + ", " + std::to_string(i + 1) + ");";
    }
    chain += "path($a, $b) <- edge($a, $b); path($a, $c) <- path($a, $b), edge($b, $c); allow if true;";
    std::string cross;
    for (int i = 0; i < 30; ++i) {
        cross += "n(" + std::to_string(i) + ");";
    }
    cross += "pair($a, $b, $c) <- n($a), n($b), n($c); allow if true;";

    const struct {
        const std::string* code;
        biscuit::RunLimits limits;
        ErrorKind kind;
    } cases[] = {
        {&cross, {1000, 100, std::chrono::seconds(10)}, ErrorKind::TooManyFacts},
        {&chain, {100000, 10, std::chrono::seconds(10)}, ErrorKind::TooManyIterations},
        {&cross, {100000000, 100, std::chrono::microseconds(100)}, ErrorKind::Timeout},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        Authorizer authorizer;
        authorizer.set_limits(c.limits);
        ASSERT_TRUE(authorizer.add_code(*c.code).has_value());
        auto result = authorizer.authorize();
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind(), c.kind) << result.error().message();
        // All three share the Limit category, apart from the Execution errors raised by
        // evaluation.
        EXPECT_EQ(result.error().category(), biscuit::ErrorCategory::Limit);
    }
    // Within generous limits, the chain saturates.
    Authorizer authorizer;
    // The same chain passes once 100 iterations cover its roughly 40 rounds.
    authorizer.set_limits({100000, 100, std::chrono::seconds(10)});
    ASSERT_TRUE(authorizer.add_code(chain).has_value());
    EXPECT_TRUE(authorizer.authorize().has_value());
    // Called without a trust argument, the query still reads the authorizer's own facts. Node 0
    // reaches nodes 1 to 40, giving 40 paths.
    auto paths = authorizer.query("p($b) <- path(0, $b)");
    ASSERT_TRUE(paths.has_value());
    EXPECT_EQ(paths->size(), 40u);
}

}  // namespace
