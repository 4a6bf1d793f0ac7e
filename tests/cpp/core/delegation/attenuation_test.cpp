// Attenuation: depth left, narrowing with its exact texts, the new hop's
// lifetime, the block it appends, and that the input token stays as it was.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "base/unicode_text.hpp"
#include "core/delegation/delegation_chain.hpp"

namespace {

using namespace orvane;
using core::DelegationToken;
using core::ErrorKind;
using core::Gate;
using core::Scope;
using fixtures::action_for;
using fixtures::attenuated;
using fixtures::DelegationSetup;
using fixtures::ErrorIs;
using fixtures::seconds_after;
using fixtures::statement_lines;
using fixtures::Succeeds;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Depth defaults to 0, which lets the new hop hand on nothing further. max_action_cost is set
// after construction because with_budget_and_depth takes no cost.
Scope narrow_scope(std::vector<std::string> tools, std::optional<std::uint32_t> budget = std::nullopt,
                   std::uint32_t depth = 0, std::optional<std::uint32_t> cost = std::nullopt) {
    Scope scope = Scope::with_budget_and_depth(tools, budget, depth);
    scope.max_action_cost = cost;
    return scope;
}

// This is the exact ScopeWidening message, with the refused item quoted inside it.
std::string widening(const std::string& item) {
    return "scope widening attempt: '" + item + "' is not present in parent token";
}

// A token minted with depth 0 refuses its first hop, because that hop would sit at depth 1. With a
// maximum of 2, two hops are accepted even though each asks for depth 5, and the third is refused
// at 3.
TEST(DelegationAttenuation, DepthLeftBoundsTheChain) {
    const DelegationSetup s;
    const DelegationToken flat = s.mint(narrow_scope({"read"}, std::nullopt, 0));
    EXPECT_THAT(flat.attenuate(narrow_scope({"read"}), 60, s.second),
                ErrorIs(ErrorKind::DelegationDepthExceeded, "delegation depth 1 exceeds maximum 0"));

    const DelegationToken minted = s.mint(narrow_scope({"read"}, std::nullopt, 2));
    const DelegationToken one = attenuated(minted, narrow_scope({"read"}, std::nullopt, 5), s.second);
    const DelegationToken two = attenuated(one, narrow_scope({"read"}, std::nullopt, 5), s.third);
    EXPECT_EQ(two.depth(), 2u);
    EXPECT_THAT(two.verify(action_for("read")), Succeeds());
    EXPECT_THAT(two.attenuate(narrow_scope({"read"}), 60, s.root),
                ErrorIs(ErrorKind::DelegationDepthExceeded, "delegation depth 3 exceeds maximum 2"));
    // Depth is checked before the scope.
    EXPECT_THAT(two.attenuate(narrow_scope({"launch"}, 1'000), 60, s.root),
                ErrorIs(ErrorKind::DelegationDepthExceeded));
}

// A hop's recorded depth is signed by nothing; depths come from the hop's
// position, so an edited record can neither wrap the count nor buy depth.
TEST(DelegationAttenuation, DepthsCountHopsNotRecords) {
    const DelegationSetup s;
    const DelegationToken minted = s.mint(narrow_scope({"read"}, std::nullopt, 2));
    // The recorded values are zero, an arbitrary value and UINT32_MAX, which would wrap to 0 if
    // incremented. The next hop still lands at depth 2, and the one after it is still refused at
    // 3.
    for (const std::uint32_t recorded : {std::uint32_t{0}, std::uint32_t{7}, std::uint32_t{4'294'967'295}}) {
        DelegationToken edited = attenuated(minted, narrow_scope({"read"}, std::nullopt, 5), s.second);
        edited.hops.back().depth = recorded;
        const DelegationToken next = attenuated(edited, narrow_scope({"read"}, std::nullopt, 5), s.third);
        EXPECT_EQ(next.hops.back().depth, 2u) << recorded;
        EXPECT_THAT(next.attenuate(narrow_scope({"read"}), 60, s.root),
                    ErrorIs(ErrorKind::DelegationDepthExceeded, "delegation depth 3 exceeds maximum 2"));
    }
}

TEST(DelegationAttenuation, NarrowScopeStaysWithinTheLastHop) {
    const DelegationSetup s;
    // Root: read/write/delete, budget 100, cost 20, depth 2; the second hop
    // keeps read/write with budget 50.
    const DelegationToken minted = s.mint(narrow_scope({"read", "write", "delete"}, 100, 2, 20));
    // Hop 1 is the one every case is measured against: read and write, budget 50, depth 1, cost
    // 20.
    const DelegationToken parent = attenuated(minted, narrow_scope({"read", "write"}, 50, 1, 20), s.second);
    struct Case {
        std::string name;
        Scope narrow;
        std::optional<std::string> widened;
    };
    // "first missing in byte order" asks for zap and delete, which are both missing, and delete is
    // named because it sorts first. Tools are checked before the budget. A cost above 20, or no
    // cost at all under a cost of 20, is reported as budget or depth. No budget under a budget,
    // more depth than remains, and an empty tool list are all accepted.
    const std::vector<Case> cases = {
        // Tools: the last hop's, not the root's.
        {"tool of the root only", narrow_scope({"delete"}, 10, 0, 5), "delete"},
        {"tool of nobody", narrow_scope({"read", "launch"}, 10, 0, 5), "launch"},
        {"first missing in byte order", narrow_scope({"zap", "read", "delete"}, 10, 0, 5), "delete"},
        {"missing tool named before the budget", narrow_scope({"delete"}, 1'000, 0, 500), "delete"},
        {"budget above the last hop's", narrow_scope({"read"}, 51, 0, 5), "budget or depth"},
        {"cost above the token's", narrow_scope({"read"}, 50, 0, 21), "budget or depth"},
        {"cost dropped", narrow_scope({"read"}, 50, 0, std::nullopt), "budget or depth"},
        {"at the limits", narrow_scope({"read", "write"}, 50, 1, 20), std::nullopt},
        {"no budget under a budget", narrow_scope({"read"}, std::nullopt, 0, 20), std::nullopt},
        {"more depth than remains", narrow_scope({"read"}, 10, 9, 5), std::nullopt},
        {"no tools", narrow_scope({}, 10, 0, 5), std::nullopt},
    };
    for (const Case& c : cases) {
        const auto next = parent.attenuate(c.narrow, 60, s.third);
        if (c.widened) {
            EXPECT_THAT(next, ErrorIs(ErrorKind::ScopeWidening, widening(*c.widened))) << c.name;
        } else {
            EXPECT_THAT(next, Succeeds()) << c.name;
        }
    }
    // A narrow scope without a budget yields a hop with no budget; the new hop does not inherit
    // the parent's 50.
    EXPECT_EQ(parent.attenuate(narrow_scope({"read"}, std::nullopt, 0, 20), 60, s.third)->hops[2].budget_usd,
              std::nullopt);
}

// The parent hop has a budget of 30 and no cost cap, so a narrow cost of 31 is refused as widening
// even though the narrow budget is only 10, while a cost equal to 30 is accepted.
TEST(DelegationAttenuation, ActionCostAboveTheLastHopsBudgetWidens) {
    const DelegationSetup s;
    const DelegationToken minted = s.mint(narrow_scope({"read"}, 100, 2));
    const DelegationToken parent = attenuated(minted, narrow_scope({"read"}, 30, 1), s.second);
    EXPECT_THAT(parent.attenuate(narrow_scope({"read"}, 10, 0, 31), 60, s.third),
                ErrorIs(ErrorKind::ScopeWidening, widening("budget or depth")));
    EXPECT_THAT(parent.attenuate(narrow_scope({"read"}, 10, 0, 30), 60, s.third), Succeeds());
}

// The parent hop holds no tools, so both asked-for tools are missing; "read" is reported because
// it sorts before "write".
TEST(DelegationAttenuation, LastHopWithoutToolsNamesTheFirstAskedFor) {
    const DelegationSetup s;
    const DelegationToken minted = s.mint(narrow_scope({"read"}, std::nullopt, 2));
    const DelegationToken empty = attenuated(minted, narrow_scope({}), s.second);
    EXPECT_THAT(empty.attenuate(narrow_scope({"write", "read"}), 60, s.third),
                ErrorIs(ErrorKind::ScopeWidening, widening("read")));
}

TEST(DelegationAttenuation, NewHopNeverOutlivesThePreviousOne) {
    const DelegationSetup s;
    // The token is minted with a 600-second lifetime. Each case compares the new hop's expiry with
    // hop 0's.
    const DelegationToken minted = s.mint(narrow_scope({"read"}, std::nullopt, 2), 600);
    const base::Instant parent_expiry = minted.hops[0].expires_at;
    struct Case {
        std::uint64_t ttl;
        bool inherits;  // else: issued_at + ttl
    };
    // TTLs of 0 and 60 give issued_at plus the TTL. From 601 upward, the new hop is issued
    // slightly after the mint, so issued_at plus the TTL would pass the parent's expiry, and the
    // hop takes the parent's expiry instead. The same holds for values that would overflow a
    // signed 64-bit seconds count.
    const std::vector<Case> cases = {
        {0, false},
        {60, false},
        {601, true},
        {3'153'600'000, true},
        {3'153'600'001, true},
        {std::uint64_t{1} << 63, true},
        {std::numeric_limits<std::uint64_t>::max(), true},
    };
    for (const Case& c : cases) {
        const DelegationToken next = attenuated(minted, narrow_scope({"read"}), s.second, c.ttl);
        const core::Hop& hop = next.hops[1];
        if (c.inherits) {
            EXPECT_EQ(hop.expires_at, parent_expiry) << c.ttl;
        } else {
            // The cast is reached only for the small TTLs, so it cannot overflow.
            EXPECT_EQ(hop.expires_at, seconds_after(hop.issued_at, static_cast<std::int64_t>(c.ttl))) << c.ttl;
        }
        EXPECT_LE(hop.expires_at, parent_expiry) << c.ttl;
        // Block 1's time check carries the hop's own expiry as a date literal, so the biscuit
        // enforces the clamped value too.
        EXPECT_THAT(statement_lines(s.opened(next).block(1).decoded.content),
                    Contains("check if time($t), $t <= " + biscuit::to_text(core::date_literal(hop.expires_at))))
            << c.ttl;
    }
}

TEST(DelegationAttenuation, ExpiredTokenIsHandedOnWithItsPastExpiry) {
    const DelegationSetup s;
    // A TTL of 0 mints a token that has already expired. Attenuation still succeeds, and the new
    // hop keeps the past expiry instead of getting 600 fresh seconds.
    const DelegationToken minted = s.mint(narrow_scope({"read"}, std::nullopt, 1), 0);
    const DelegationToken next = attenuated(minted, narrow_scope({"read"}), s.second, 600);
    EXPECT_EQ(next.hops[1].expires_at, minted.hops[0].expires_at);
    // Verifying two seconds past that expiry reports the lateness in whole seconds.
    EXPECT_THAT(next.verify_rooted_at(action_for("read"), s.vc, s.anchor, seconds_after(minted.hops[0].expires_at, 2)),
                ErrorIs(ErrorKind::TokenExpired, "delegation token expired 2s ago"));
}

TEST(DelegationAttenuation, NewHopRecordsTheNarrowScopeAndTheAgent) {
    const DelegationSetup s;
    const DelegationToken minted = s.mint(narrow_scope({"read", "write"}, 100, 2, 10).with_resources({"db/a", "db/b"}));
    const base::Instant before = base::now_utc();
    // The narrow scope lists tools and resources out of order and names resources the parent never
    // had. The hop stores them sorted in byte order, and resources are not checked against the
    // parent here.
    const DelegationToken next = attenuated(
        minted, narrow_scope({"write", "read"}, 40, 1, 8).with_resources({"z/1", "db/c"}).require_approval("write"),
        s.second);
    const core::Hop& hop = next.hops[1];
    // The agent DID, the delegation key and the attestation all come from the receiving agent,
    // s.second.
    EXPECT_EQ(hop.agent_did, s.second.did());
    EXPECT_EQ(hop.delegation_public, s.second.delegation_public());
    EXPECT_EQ(hop.attestation, s.second.delegation_attestation());
    EXPECT_THAT(hop.tools, ElementsAre("read", "write"));
    // The narrow scope's resources, whatever the parent's were.
    EXPECT_THAT(hop.resources, ElementsAre("db/c", "z/1"));
    EXPECT_EQ(hop.budget_usd, 40u);
    EXPECT_EQ(hop.max_action_cost, 8u);
    EXPECT_EQ(hop.depth, 1u);
    EXPECT_LE(before, hop.issued_at);
    EXPECT_EQ(next.hops[0], minted.hops[0]);
    // The root fields do not change.
    EXPECT_EQ(next.root_tools, minted.root_tools);
    EXPECT_EQ(next.root_resources, minted.root_resources);
    EXPECT_EQ(next.max_action_cost, 10u);
    EXPECT_EQ(next.budget, 100u);
    EXPECT_EQ(next.max_depth, 2u);
}

TEST(DelegationAttenuation, AppendedBlockIsSignedByTheReceivingAgent) {
    const DelegationSetup s;
    const DelegationToken minted = s.mint(narrow_scope({"read", "write"}, std::nullopt, 2).with_resources({"db/a"}));
    // The gates are given with a duplicate and in mixed order, to show that the block keeps them
    // exactly as given.
    const DelegationToken with_resources =
        attenuated(minted,
                   narrow_scope({"write", "read"}, std::nullopt, 0, 4)
                       .with_resources({"db/b", "db/a"})
                       .with_gates({Gate::approval("write"), Gate::approval_key("read"), Gate::approval("write")}),
                   s.second);
    const biscuit::Biscuit opened = s.opened(with_resources);
    // The appended block is block 1, and its external key is the receiving agent's delegation key.
    ASSERT_EQ(opened.block_count(), 2u);
    ASSERT_TRUE(opened.external_key(1).has_value());
    EXPECT_TRUE(std::ranges::equal(opened.external_key(1)->bytes(), s.second.delegation_public()));
    const std::string expiry = biscuit::to_text(core::date_literal(with_resources.hops[1].expires_at));
    // Facts come first: hop, max_action_cost, then the gates in the given order with the duplicate
    // kept. The checks follow in the order operation, time, resource (sorted), cost. No budget
    // line appears because the narrow budget is absent.
    EXPECT_THAT(
        statement_lines(opened.block(1).decoded.content),
        ElementsAre("hop(\"" + s.second.did() + "\")", "max_action_cost(4)", R"(gate("approval", "write"))",
                    R"(gate("approval-key", "read"))", R"(gate("approval", "write"))",
                    R"(check if operation($op), ["read", "write"].contains($op))", "check if time($t), $t <= " + expiry,
                    R"(check if resource($r), ["db/a", "db/b"].contains($r))", "check if action_cost($c), $c <= 4"));

    // No resources: no resource check, although the parent has resources.
    const DelegationToken without = attenuated(minted, narrow_scope({"read"}), s.second);
    // Without narrow resources or a budget, block 1 names neither, so only the authority block
    // limits resources.
    for (const std::string& line : statement_lines(s.opened(without).block(1).decoded.content)) {
        EXPECT_THAT(line, ::testing::Not(HasSubstr("resource"))) << line;
        EXPECT_THAT(line, ::testing::Not(HasSubstr("budget"))) << line;
    }
    // The root's resource check still holds the action.
    EXPECT_THAT(without.verify(action_for("read", "db/a")), Succeeds());
    EXPECT_THAT(without.verify(action_for("read", "db/b")), ErrorIs(ErrorKind::ActionDenied));
}

TEST(DelegationAttenuation, AgentWhoseDidCannotBeATermIsRefusedBeforeSigning) {
    const DelegationSetup s;
    // The path contains a double quote, so the resulting DID cannot be written as a Datalog string
    // term.
    const core::AgentIdentity odd =
        fixtures::agent_identity(core::DidWeb{"agents.example", "a\"b"}, core::KeyAlgorithm::Ed25519);
    ASSERT_THAT(odd.did(), HasSubstr("\""));
    const DelegationToken minted = s.mint(narrow_scope({"read"}, std::nullopt, 1));
    const DelegationToken copy = minted;
    // The attenuation is refused with OutOfBounds before anything is signed, and the error quotes
    // the DID through base::quoted_literal. The comparison with the copy shows the input token is
    // untouched.
    EXPECT_THAT(minted.attenuate(narrow_scope({"read"}), 60, odd),
                ErrorIs(ErrorKind::OutOfBounds,
                        "value out of bounds for field 'scope': illegal character in Datalog string term: " +
                            base::quoted_literal(odd.did())));
    EXPECT_EQ(minted.biscuit, copy.biscuit);
    EXPECT_EQ(minted.hops, copy.hops);
    // A narrow gate or resource that cannot be a term, likewise.
    EXPECT_THAT(minted.attenuate(narrow_scope({"read"}).require_approval("x\\y"), 60, s.second),
                ErrorIs(ErrorKind::OutOfBounds));
    EXPECT_THAT(minted.attenuate(narrow_scope({"read"}).with_resources({"a\rb"}), 60, s.second),
                ErrorIs(ErrorKind::OutOfBounds));
}

TEST(DelegationAttenuation, InputTokenIsUnchangedAndCountsGrowTogether) {
    const DelegationSetup s;
    const DelegationToken minted = s.mint(narrow_scope({"read"}, std::nullopt, 2));
    const DelegationToken copy = minted;
    // The new token has one hop record per biscuit block, two of each, and block 0's bytes are
    // kept unchanged.
    const DelegationToken next = attenuated(minted, narrow_scope({"read"}), s.second);
    EXPECT_EQ(minted.biscuit, copy.biscuit);
    EXPECT_EQ(minted.hops, copy.hops);
    EXPECT_EQ(next.hops.size(), 2u);
    EXPECT_EQ(s.opened(next).block_count(), 2u);
    // The previous blocks are kept as they were.
    EXPECT_EQ(s.opened(next).block(0).data, s.opened(minted).block(0).data);
    // Refused attenuations leave it unchanged too.
    EXPECT_THAT(minted.attenuate(narrow_scope({"write"}), 60, s.second), ErrorIs(ErrorKind::ScopeWidening));
    EXPECT_EQ(minted.biscuit, copy.biscuit);
    EXPECT_EQ(minted.hops, copy.hops);
}

TEST(DelegationAttenuation, TokenWithoutHopsOrWithABrokenRootIsRefused) {
    const DelegationSetup s;
    // A default token has no hops and is refused as having an empty chain.
    EXPECT_THAT(DelegationToken{}.attenuate(narrow_scope({"read"}), 60, s.second),
                ErrorIs(ErrorKind::BiscuitSignature, "biscuit signature invalid: empty token chain"));
    DelegationToken broken = s.mint(narrow_scope({"read"}, std::nullopt, 1));
    // Dropping one byte makes hop 0's key the wrong length, which is reported as InvalidKey.
    broken.hops[0].delegation_public.pop_back();
    EXPECT_THAT(
        broken.attenuate(narrow_scope({"read"}), 60, s.second),
        ErrorIs(ErrorKind::InvalidKey, ::testing::StartsWith("invalid key material: delegation public key invalid: ")));
    broken.hops[0].delegation_public.assign(32, 0);
    broken.hops[0].delegation_public[0] = 2;  // y = 2: no curve point
    EXPECT_THAT(broken.attenuate(narrow_scope({"read"}), 60, s.second),
                ErrorIs(ErrorKind::InvalidKey,
                        "invalid key material: delegation public key invalid: "
                        "invalid key: Ed25519 public key is not a curve point"));
    DelegationToken resigned = s.mint(narrow_scope({"read"}, std::nullopt, 1));
    // A well-formed key from a different agent does not match the signature on block 0, so the
    // refusal is a BiscuitSignature error rather than InvalidKey.
    resigned.hops[0].delegation_public = s.third.delegation_public();
    EXPECT_THAT(resigned.attenuate(narrow_scope({"read"}), 60, s.second), ErrorIs(ErrorKind::BiscuitSignature));
}

}  // namespace
