// Minting: the checks in their order with their exact texts, the lifetime
// rules, and what the first link and its authority block hold.

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "core/delegation/delegation_chain.hpp"

namespace {

using namespace orvane;
using core::CapabilityClaims;
using core::DelegationToken;
using core::ErrorKind;
using core::Gate;
using core::Scope;
using fixtures::capability_claims;
using fixtures::DelegationSetup;
using fixtures::ErrorIs;
using fixtures::seconds_after;
using fixtures::statement_lines;
using fixtures::Succeeds;
using ::testing::Contains;
using ::testing::ElementsAre;

Scope tools_scope(std::vector<std::string> tools, std::uint32_t depth = 1) {
    return Scope::with_budget_and_depth(tools, std::nullopt, depth);
}

std::string ttl_message(int level, int ceiling, std::uint64_t requested) {
    return "value out of bounds for field 'ttl_secs': autonomy level " + std::to_string(level) + " permits at most " +
           std::to_string(ceiling) + "s, requested " + std::to_string(requested) + "s" + std::string(22, ' ') +
           "- raise the credential's oversight level or ask for a shorter token";
}

// Only tools and depth are set and the budget is left empty, so only those two are compared with
// the claims; depth is 1 unless a test asks otherwise.
TEST(DelegationMint, LifetimeIsBoundedByTheAutonomyLevel) {
    struct Case {
        int level;
        int ceiling;
    };
    // Ceilings by autonomy level: 0 allows 3600s, 1 allows 1800s, 2 allows 900s, 3 allows 300s.
    for (const Case c : {Case{0, 3600}, Case{1, 1800}, Case{2, 900}, Case{3, 300}}) {
        const DelegationSetup s(capability_claims({"read"}, static_cast<std::uint8_t>(c.level)));
        // Both ends are inclusive: a zero lifetime and a lifetime exactly at the ceiling both
        // mint.
        for (const std::uint64_t ttl : {std::uint64_t{0}, std::uint64_t(c.ceiling)}) {
            EXPECT_THAT(DelegationToken::mint(s.vc, tools_scope({"read"}), ttl, s.root), Succeeds())
                << "level " << c.level << " ttl " << ttl;
        }
        // One past the ceiling is refused, and so is the largest uint64. The message must then
        // show the request in full, as 18446744073709551615, with no wrap or truncation.
        for (const std::uint64_t ttl : {std::uint64_t(c.ceiling) + 1, std::numeric_limits<std::uint64_t>::max()}) {
            EXPECT_THAT(DelegationToken::mint(s.vc, tools_scope({"read"}), ttl, s.root),
                        ErrorIs(ErrorKind::OutOfBounds, ttl_message(c.level, c.ceiling, ttl)))
                << "level " << c.level;
        }
    }
    // Any level beyond the table is held to the shortest ceiling; minting
    // reads the claims as they are, whatever issuance would have allowed.
    DelegationSetup s(capability_claims({"read"}));
    // Level 200 lies past the table, and the claims are edited after the setup issued them.
    s.vc.credential_subject.claims.autonomy_level = 200;
    // Level 200 is held to 300s, the level-3 ceiling, so 300 mints while 301 is refused with
    // "level 200" in the text.
    EXPECT_THAT(DelegationToken::mint(s.vc, tools_scope({"read"}), 300, s.root), Succeeds());
    EXPECT_THAT(DelegationToken::mint(s.vc, tools_scope({"read"}), 301, s.root),
                ErrorIs(ErrorKind::OutOfBounds, ttl_message(200, 300, 301)));
}

TEST(DelegationMint, ZeroLifetimeExpiresAtIssue) {
    const DelegationSetup s;
    // A lifetime of 0 is accepted and gives a token whose hop and overall expiry both equal its
    // issue time.
    const DelegationToken token = s.mint(tools_scope({"read"}), 0);
    EXPECT_EQ(token.hops[0].expires_at, token.hops[0].issued_at);
    EXPECT_EQ(token.expires_at(), token.hops[0].issued_at);
}

TEST(DelegationMint, LifetimeEndsWithTheCredential) {
    CapabilityClaims claims = capability_claims({"read"});
    // The credential lasts 10 seconds but the request asks for 3600, so the credential's end must
    // win.
    claims.valid_for_secs = 10;
    const DelegationSetup s(claims);
    const base::Instant before = base::now_utc();
    const DelegationToken token = s.mint(tools_scope({"read"}), 3600);
    // The hop's expiry is clamped to the credential's expiration_date itself, not to issue plus
    // 3600.
    EXPECT_EQ(token.hops[0].expires_at, s.vc.expiration_date);
    EXPECT_LE(before, token.hops[0].issued_at);
    // Block 0 also carries a time check against the credential's expiry as a date literal, so
    // verification enforces the clamp and not just the hop field.
    const std::string check = "check if time($t), $t <= " + biscuit::to_text(core::date_literal(s.vc.expiration_date));
    EXPECT_THAT(statement_lines(s.opened(token).block(0).decoded.content), Contains(check));

    // A longer credential: the token's own lifetime, counted from issue.
    const DelegationSetup long_lived;
    const DelegationToken short_token = long_lived.mint(tools_scope({"read"}), 60);
    // When the credential outlives the request, expiry is the issue time plus the requested 60
    // seconds.
    EXPECT_EQ(short_token.hops[0].expires_at, seconds_after(short_token.hops[0].issued_at, 60));
}

TEST(DelegationMint, ExpiredCredentialIsRefusedFirst) {
    DelegationSetup s;
    const core::AgentIdentity& stranger = s.third;
    s.vc.expiration_date = seconds_after(base::now_utc(), -5);
    // A 120 ms fraction checks that the error text keeps milliseconds.
    s.vc.expiration_date.nanos = 120'000'000;
    const std::string expected = "credential expired at " + base::format_rfc3339_offset(s.vc.expiration_date);
    // Pins the expiry format itself: milliseconds and a +00:00 offset, as in ".120+00:00".
    EXPECT_THAT(expected, ::testing::EndsWith(".120+00:00"));
    // Even with every later check failing too.
    EXPECT_THAT(DelegationToken::mint(s.vc, tools_scope({"launch"}), 100'000, stranger),
                ErrorIs(ErrorKind::CredentialExpired, expected));
}

TEST(DelegationMint, OnlyTheCredentialSubjectMints) {
    const DelegationSetup s;
    // The second agent is not the credential subject, so it is refused with a signature-kind
    // error.
    const std::string expected = "biscuit signature invalid: minting agent is not the credential subject";
    EXPECT_THAT(DelegationToken::mint(s.vc, tools_scope({"read"}), 60, s.second),
                ErrorIs(ErrorKind::BiscuitSignature, expected));
    // Before the lifetime and the scope are looked at.
    EXPECT_THAT(DelegationToken::mint(s.vc, tools_scope({"launch"}), 100'000, s.second),
                ErrorIs(ErrorKind::BiscuitSignature, expected));
}

TEST(DelegationMint, RequestedScopeStaysWithinTheClaims) {
    CapabilityClaims claims = capability_claims({"read", "write"});
    claims.budget_usd = 100;
    claims.max_delegation_depth = 2;
    // The claims grant read and write, a budget of 100 and depth 2, and every case below is
    // measured against them.
    const DelegationSetup s(claims);
    const std::string widening = "scope widening attempt: '";
    const std::string suffix = "' is not present in parent token";
    struct Case {
        std::string name;
        Scope scope;
        std::optional<std::string> widened;  // none: mints
    };
    Scope cost_above_budget = Scope::with_budget_and_depth({"read"}, 50, 1);
    // The action cost of 101 is compared with the claims' budget of 100, not with the scope's own
    // budget of 50. Its mirror case, a cost of 100 with scope budget 50, mints.
    cost_above_budget.max_action_cost = 101;
    Scope cost_at_budget = Scope::with_budget_and_depth({"read"}, 50, 1);
    cost_at_budget.max_action_cost = 100;
    // Where several things are wrong, a missing tool is reported before budget or depth. Of
    // several missing tools, the smallest in byte order is named: "launch" before "zap". Budget,
    // depth and cost share one "budget or depth" text. Equal values mint, an empty budget mints,
    // and an empty tool list mints.
    const std::vector<Case> cases = {
        {"tool the claims lack", Scope::with_budget_and_depth({"read", "launch"}, 10, 1), "launch"},
        // The smallest missing tool in byte order.
        {"two missing tools", Scope::with_budget_and_depth({"zap", "read", "launch"}, 10, 1), "launch"},
        {"depth above", Scope::with_budget_and_depth({"read"}, 10, 3), "budget or depth"},
        {"budget above", Scope::with_budget_and_depth({"read"}, 101, 1), "budget or depth"},
        {"cost above the budget", cost_above_budget, "budget or depth"},
        {"tool named before the budget", Scope::with_budget_and_depth({"launch"}, 101, 3), "launch"},
        {"everything at the limit", Scope::with_budget_and_depth({"read", "write"}, 100, 2), std::nullopt},
        {"cost at the budget", cost_at_budget, std::nullopt},
        {"no budget", Scope::with_budget_and_depth({"read"}, std::nullopt, 0), std::nullopt},
        {"no tools", Scope::with_budget_and_depth({}, std::nullopt, 0), std::nullopt},
    };
    for (const Case& c : cases) {
        const auto minted = DelegationToken::mint(s.vc, c.scope, 60, s.root);
        if (c.widened) {
            EXPECT_THAT(minted, ErrorIs(ErrorKind::ScopeWidening, widening + *c.widened + suffix)) << c.name;
        } else {
            EXPECT_THAT(minted, Succeeds()) << c.name;
        }
    }
}

TEST(DelegationMint, TokenStatesTheRequestedScopeNotTheClaims) {
    CapabilityClaims claims = capability_claims({"read", "write"});
    claims.budget_usd = 100;
    const DelegationSetup s(claims);
    Scope scope = Scope::with_budget_and_depth({"read"}, 40, 1);
    scope.max_action_cost = 7;
    const DelegationToken token = s.mint(scope);
    EXPECT_EQ(token.budget, 40u);
    EXPECT_EQ(token.max_action_cost, 7u);
    EXPECT_EQ(token.max_depth, 1u);
    EXPECT_THAT(token.root_tools, ElementsAre("read"));

    // With no budget requested the token's budget stays empty and depth 0 is kept as 0.
    const DelegationToken unbudgeted = s.mint(Scope::with_budget_and_depth({"read"}, std::nullopt, 0));
    EXPECT_EQ(unbudgeted.budget, std::nullopt);
    EXPECT_EQ(unbudgeted.max_depth, 0u);
    // An empty budget writes no budget fact into block 0 at all; it does not write a placeholder
    // value.
    for (const std::string& line : statement_lines(s.opened(unbudgeted).block(0).decoded.content)) {
        EXPECT_FALSE(line.starts_with("budget(")) << line;
    }
}

TEST(DelegationMint, RequestedResourcesStayWithinTheClaimedResources) {
    struct Case {
        std::string name;
        std::optional<std::vector<std::string>> claimed;
        std::vector<std::string> requested;
        std::optional<std::string> widened;
    };
    const std::vector<Case> cases = {
        {"within a pattern", std::vector<std::string>{"db/*"}, {"db/orders/1"}, std::nullopt},
        {"outside every pattern", std::vector<std::string>{"db/*"}, {"db/orders/1", "files/x"}, "files/x"},
        {"prefix without star", std::vector<std::string>{"db/orders"}, {"db/orders2"}, std::nullopt},
        {"case differs", std::vector<std::string>{"db/*"}, {"DB/x"}, "DB/x"},
        {"empty list refuses any", std::vector<std::string>{}, {"db/orders/1"}, "db/orders/1"},
        {"empty list, nothing asked", std::vector<std::string>{}, {}, std::nullopt},
        {"no list accepts any", std::nullopt, {"files/x", "anything"}, std::nullopt},
    };
    for (const Case& c : cases) {
        CapabilityClaims claims = capability_claims({"read"});
        claims.resources = c.claimed;
        const DelegationSetup s(claims);
        const auto minted = DelegationToken::mint(s.vc, tools_scope({"read"}).with_resources(c.requested), 60, s.root);
        if (c.widened) {
            EXPECT_THAT(minted, ErrorIs(ErrorKind::ScopeWidening,
                                        "scope widening attempt: '" + *c.widened + "' is not present in parent token"))
                << c.name;
        } else {
            ASSERT_THAT(minted, Succeeds()) << c.name;
            std::vector<std::string> sorted = c.requested;
            // On success the token's root resources are the requested ones in sorted order,
            // whatever order they were given in.
            std::ranges::sort(sorted);
            EXPECT_EQ(minted->root_resources, sorted) << c.name;
        }
    }
}

TEST(DelegationMint, RequestedResourcesStayWithinThePrincipalsConsent) {
    struct Case {
        std::string name;
        std::vector<std::string> authority;
        std::optional<std::vector<std::string>> claimed;
        std::vector<std::string> requested;
        std::optional<ErrorKind> kind;
        std::string item;
    };
    // The principal's authority list also matches by prefix. An empty authority or a lone "*"
    // limits nothing. When a resource falls outside both the claims and the consent, ScopeWidening
    // is reported, because the claims are checked before consent.
    const std::vector<Case> cases = {
        {"outside the authority", {"db/orders"}, std::nullopt, {"files/x"}, ErrorKind::ConsentViolation, "files/x"},
        {"prefix rule", {"db/orders"}, std::nullopt, {"db/orders2", "db/orders/17"}, std::nullopt, ""},
        {"empty authority", {}, std::nullopt, {"files/x"}, std::nullopt, ""},
        {"lone star", {"*"}, std::nullopt, {"files/x"}, std::nullopt, ""},
        // The claims' resources are checked first.
        {"outside both",
         {"db/orders"},
         std::vector<std::string>{"db/*"},
         {"files/x"},
         ErrorKind::ScopeWidening,
         "files/x"},
    };
    for (const Case& c : cases) {
        CapabilityClaims claims = capability_claims({"read"});
        claims.resources = c.claimed;
        claims.on_behalf_of = fixtures::live_principal(c.authority);
        const DelegationSetup s(claims);
        const auto minted = DelegationToken::mint(s.vc, tools_scope({"read"}).with_resources(c.requested), 60, s.root);
        if (!c.kind) {
            EXPECT_THAT(minted, Succeeds()) << c.name;
        } else if (*c.kind == ErrorKind::ConsentViolation) {
            EXPECT_THAT(minted,
                        ErrorIs(ErrorKind::ConsentViolation, "consent violation: '" + c.item +
                                                                 "' was not consented to by the authorizing principal"))
                << c.name;
        } else {
            // The ScopeWidening case checks only that the refused resource appears in quotes, not
            // the whole message.
            EXPECT_THAT(minted, ErrorIs(*c.kind, ::testing::HasSubstr("'" + c.item + "'"))) << c.name;
        }
    }
}

TEST(DelegationMint, GatesOfTheScopeAndTheClaimsAreListedOnce) {
    CapabilityClaims claims = capability_claims({"read", "deploy"});
    claims.required_gates = {Gate::approval("deploy"), Gate::approval_key("read")};
    const DelegationSetup s(claims);
    // Approval for deploy is required by both the scope and the claims, and the claims also ask
    // for an approval key on read.
    const DelegationToken token = s.mint(tools_scope({"read", "deploy"}).require_approval("deploy"));
    // The token's gate list holds each gate once, even though deploy's approval arrives from two
    // sources.
    EXPECT_THAT(token.gates, ElementsAre(Gate::approval("deploy"), Gate::approval_key("read")));
    // The block holds them as written: the scope's, then the claims'.
    std::vector<std::string> gate_lines;
    for (const std::string& line : statement_lines(s.opened(token).block(0).decoded.content)) {
        if (line.starts_with("gate(")) gate_lines.push_back(line);
    }
    // Block 0 keeps the duplicate, written first from the scope and then from the claims. Only the
    // parsed gate list collapses it.
    EXPECT_THAT(gate_lines, ElementsAre(R"(gate("approval", "deploy"))", R"(gate("approval", "deploy"))",
                                        R"(gate("approval-key", "read"))"));
}

TEST(DelegationMint, TextsThatCannotBeTermsFailAfterEveryCheck) {
    const std::string quoted_tool = "say\"hi";
    const DelegationSetup s(capability_claims({"read", quoted_tool}));
    const std::string refused = "value out of bounds for field 'scope': illegal character in Datalog string term: ";
    // A tool holding a double quote passes every policy check and fails only when turned into a
    // Datalog term; the error shows the term in its escaped form.
    EXPECT_THAT(DelegationToken::mint(s.vc, tools_scope({"read", quoted_tool}), 60, s.root),
                ErrorIs(ErrorKind::OutOfBounds, refused + R"("say\"hi")"));
    // Each earlier check still has its say first.
    EXPECT_THAT(DelegationToken::mint(s.vc, tools_scope({"read", quoted_tool}), 60, s.second),
                ErrorIs(ErrorKind::BiscuitSignature));
    EXPECT_THAT(DelegationToken::mint(s.vc, tools_scope({"read", quoted_tool}), 3601, s.root),
                ErrorIs(ErrorKind::OutOfBounds, ttl_message(0, 3600, 3601)));
    EXPECT_THAT(DelegationToken::mint(s.vc, tools_scope({"read", quoted_tool, "launch"}), 60, s.root),
                ErrorIs(ErrorKind::ScopeWidening));
    // A resource with a backslash, once the resource checks passed.
    EXPECT_THAT(DelegationToken::mint(s.vc, tools_scope({"read"}).with_resources({"db\\x"}), 60, s.root),
                ErrorIs(ErrorKind::OutOfBounds, refused + R"("db\\x")"));
    // A gate with a line feed.
    EXPECT_THAT(DelegationToken::mint(s.vc, tools_scope({"read"}).require_approval("re\nad"), 60, s.root),
                ErrorIs(ErrorKind::OutOfBounds, refused + R"("re\nad")"));
}

TEST(DelegationMint, FirstLinkIsTheMintingAgentsUnderItsDelegationKey) {
    const DelegationSetup s;
    const DelegationToken token =
        s.mint(Scope::with_budget_and_depth({"write", "read"}, 9, 1).with_resources({"b", "a"}));
    ASSERT_EQ(token.hops.size(), 1u);
    const core::Hop& hop = token.hops[0];
    EXPECT_EQ(hop.agent_did, s.root.did());
    EXPECT_EQ(hop.delegation_public, s.root.delegation_public());
    EXPECT_EQ(hop.attestation, s.root.delegation_attestation());
    EXPECT_THAT(hop.tools, ElementsAre("read", "write"));
    EXPECT_THAT(hop.resources, ElementsAre("a", "b"));
    EXPECT_EQ(hop.budget_usd, 9u);
    // The scope set no action cost, so the hop has none. Depth 0 marks the first link, and the
    // token has a single block.
    EXPECT_EQ(hop.max_action_cost, std::nullopt);
    EXPECT_EQ(hop.depth, 0u);
    EXPECT_EQ(s.opened(token).block_count(), 1u);
    // The Biscuit opens under that key only; the anchor did not sign it.
    const auto anchor_key = core::pubkey_from_bytes(s.second.delegation_public());
    ASSERT_THAT(anchor_key, Succeeds());
    EXPECT_FALSE(biscuit::Biscuit::from_bytes(token.biscuit, *anchor_key).has_value());
    EXPECT_EQ(token.vc_id, s.vc.id);
    // The issuer is the anchor that issued the credential and the subject is the minting agent,
    // both taken from the credential.
    EXPECT_EQ(token.issuer, s.anchor.did());
    EXPECT_EQ(token.subject, s.root.did());
}

TEST(DelegationMint, EqualRequestsGiveDistinctTokens) {
    const DelegationSetup s;
    const DelegationToken a = s.mint(tools_scope({"read"}));
    const DelegationToken b = s.mint(tools_scope({"read"}));
    // Two mints with the same request give different bytes and different issue times. The test
    // relies on consecutive mints never sharing an issue time, while both tokens still name the
    // same credential.
    EXPECT_NE(a.biscuit, b.biscuit);
    EXPECT_NE(a.hops[0].issued_at, b.hops[0].issued_at);
    EXPECT_EQ(a.vc_id, b.vc_id);
}

}  // namespace
