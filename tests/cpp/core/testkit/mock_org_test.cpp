// The test kit: organisations and agents made in one call, what their
// credentials and tokens hold, the claims checks issuance applies to them, and
// a presentation checked by the issuing organisation and refused by any other
// organisation, for another challenge, a stale one or another request.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/rfc3339.hpp"
#include "core/credential/claims.hpp"
#include "core/credential/credential_issue.hpp"
#include "core/delegation/pop_fixture.hpp"
#include "core/testkit/mock_org.hpp"

namespace {

using namespace orvane;
using namespace std::string_literals;
using core::ErrorKind;
using core::MockAgent;
using core::MockOrg;
using core::PopChallenge;
using core::Presentation;
using fixtures::action_for;
using fixtures::challenge_at;
using fixtures::ErrorIs;
using fixtures::secs_later;
using fixtures::Succeeds;

// Turns MockOrg::create's error into an exception, so that helpers and fixture members can be
// initialised directly from the result.
MockOrg org_named(std::string name) {
    auto org = MockOrg::create(std::move(name));
    if (!org) throw std::runtime_error("org: " + org.error().message());
    return std::move(*org);
}

// The agent has budget 100, delegation depth 2 and a one-hour lifetime by default. The minting
// tests check tokens against these three numbers.
MockAgent agent_of(const MockOrg& org, std::vector<std::string> tools = {"search", "fetch"},
                   std::uint64_t valid_for_secs = 3600) {
    auto agent = org.issue_agent(std::move(tools), 100, 2, valid_for_secs);
    if (!agent) throw std::runtime_error("agent: " + agent.error().message());
    return std::move(*agent);
}

// Mints with no budget, depth 0 and a 300-second lifetime, and grants only "search" by default,
// even though the credential also grants "fetch".
core::DelegationToken token_of(const MockAgent& agent, std::vector<std::string> tools = {"search"}) {
    auto token = agent.mint(tools, std::nullopt, 0, 300);
    if (!token) throw std::runtime_error("mint: " + token.error().message());
    return std::move(*token);
}

// Each call mints a new token, so each presentation carries a token of its own.
Presentation presented(const MockAgent& agent, const PopChallenge& challenge) {
    auto presentation = agent.present(token_of(agent), challenge);
    if (!presentation) throw std::runtime_error("present: " + presentation.error().message());
    return std::move(*presentation);
}

// Only whole seconds are compared; the sub-second part of each Instant is ignored.
std::int64_t seconds_between(base::Instant from, base::Instant to) { return to.unix_seconds - from.unix_seconds; }

// ---------------------------------------------------------------- organisations

TEST(MockOrg, EachOrganisationHasItsOwnDidKeyAnchorWhateverItsName) {
    const MockOrg first = org_named("Acme");
    const MockOrg second = org_named("Acme");
    // Two organisations with the same name still get different keys, so the name plays no part in
    // the identity.
    EXPECT_NE(first.did(), second.did());
    for (const MockOrg* org : {&first, &second}) {
        // "z6Mk" is how a did:key for an Ed25519 key begins, which matches the algorithm check
        // below.
        EXPECT_TRUE(org->did().starts_with("did:key:z6Mk")) << org->did();
        EXPECT_EQ(org->did(), org->anchor().did());
        EXPECT_EQ(org->anchor().algorithm(), core::KeyAlgorithm::Ed25519);
        EXPECT_EQ(org->name(), "Acme");
    }
    // The name is a display text only: kept byte for byte, empty included.
    for (const std::string& name : {std::string(), " Ünïcode \n\0 org"s}) {
        // The "s" suffix makes the literal a std::string, so the embedded NUL and the text after
        // it are kept.
        EXPECT_EQ(org_named(name).name(), name);
    }
}

// ---------------------------------------------------------------- agents and their credentials

TEST(MockOrgIssueAgent, IssuesAGenuineCredentialOfTheRequestedClaims) {
    const MockOrg org = org_named("Acme");
    const MockAgent agent = agent_of(org);
    const core::CapabilityCredential& credential = agent.credential();

    EXPECT_TRUE(agent.did().starts_with("did:key:z6Mk")) << agent.did();
    EXPECT_NE(agent.did(), org.did());
    EXPECT_EQ(credential.issuer, org.did());
    EXPECT_EQ(credential.credential_subject.id, agent.did());
    // The credential lasts exactly the valid_for_secs passed to issue_agent.
    EXPECT_EQ(seconds_between(credential.issuance_date, credential.expiration_date), 3600);
    EXPECT_FALSE(credential.credential_status.has_value());
    EXPECT_THAT(core::verify_credential(credential, org.anchor(), /*strict_issuer=*/true), Succeeds());

    core::CapabilityClaims expected;
    expected.tools = {"search", "fetch"};
    expected.budget_usd = 100;
    expected.max_delegation_depth = 2;
    expected.valid_for_secs = 3600;
    // The expected claims are default-constructed, so fields not set here, such as authorized_by,
    // must be empty in the issued credential.
    EXPECT_EQ(credential.credential_subject.claims, expected);
}

TEST(MockOrgIssueAgent, EveryAgentIsANewIdentity) {
    const MockOrg org = org_named("Acme");
    // Each issue_agent call makes a new key, so two agents of one organisation never share a DID.
    EXPECT_NE(agent_of(org).did(), agent_of(org).did());
}

TEST(MockOrgIssueAgent, IssuanceChecksTheClaims) {
    const MockOrg org = org_named("Acme");
    struct Case {
        const char* what;
        std::vector<std::string> tools;
        std::uint32_t depth;
        std::uint64_t valid_for_secs;
        std::optional<ErrorKind> kind;  // none: issued
        std::string message;
    };
    // Each limit is tested from both sides: kMaxValidForSecs and depth 10 are issued, while one
    // past either is refused with a message naming the field and its limit.
    const std::vector<Case> cases = {
        {"no tools", {}, 0, 3600, ErrorKind::MissingField, "missing required field: tools"},
        {"no lifetime",
         {"search"},
         0,
         0,
         ErrorKind::OutOfBounds,
         "value out of bounds for field 'valid_for_secs': must be > 0"},
        {"past a hundred years",
         {"search"},
         0,
         core::kMaxValidForSecs + 1,
         ErrorKind::OutOfBounds,
         "value out of bounds for field 'valid_for_secs': maximum allowed value is 3153600000 (100 years)"},
        {"depth 11",
         {"search"},
         11,
         3600,
         ErrorKind::OutOfBounds,
         "value out of bounds for field 'max_delegation_depth': maximum allowed value is 10"},
        {"the longest lifetime", {"search"}, 0, core::kMaxValidForSecs, std::nullopt, ""},
        {"the deepest chain", {"search"}, 10, 1, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // No budget is passed, so only tools, depth and lifetime decide the outcome.
        const auto agent = org.issue_agent(c.tools, std::nullopt, c.depth, c.valid_for_secs);
        if (c.kind) {
            EXPECT_THAT(agent, ErrorIs(*c.kind, c.message));
        } else {
            ASSERT_THAT(agent, Succeeds());
            // A successful issue must keep the lifetime it was asked for, the hundred-year maximum
            // included.
            EXPECT_EQ(agent->credential().credential_subject.claims.valid_for_secs, c.valid_for_secs);
        }
    }
}

// ---------------------------------------------------------------- minting

TEST(MockAgentMint, MintsATokenRootedAtTheCredentialWithTheAgentFirst) {
    const MockOrg org = org_named("Acme");
    const MockAgent agent = agent_of(org);
    const base::Instant before = base::now_utc();
    // The arguments are tools, budget, depth and lifetime in seconds, as the checks on the token
    // below confirm.
    const auto token = agent.mint({"search"}, 50, 1, 300);
    const base::Instant after = base::now_utc();
    ASSERT_THAT(token, Succeeds());
    ASSERT_EQ(token->hops.size(), 1u);
    // A freshly minted token has one hop, held by the minting agent.
    EXPECT_EQ(token->hops[0].agent_did, agent.did());
    EXPECT_EQ(token->issuer, org.did());
    // vc_id ties the token to the exact credential it was minted from.
    EXPECT_EQ(token->vc_id, agent.credential().id);
    EXPECT_EQ(token->root_tools, std::vector<std::string>{"search"});
    EXPECT_EQ(token->budget, 50u);
    EXPECT_EQ(token->max_depth, 1u);
    // before and after bracket the mint, and whole-second rounding can cost up to one second, so
    // the expiry must lie between before + 299 and after + 300.
    const base::Instant expiry = token->expires_at().value();
    EXPECT_GE(seconds_between(before, expiry), 299);
    EXPECT_LE(seconds_between(after, expiry), 300);
}

TEST(MockAgentMint, TheTokenEndsWithTheCredential) {
    const MockOrg org = org_named("Acme");
    // The credential lives only 100 seconds, so the 300 seconds requested are cut to the
    // credential's expiry instead of being refused.
    const MockAgent agent = agent_of(org, {"search"}, 100);
    const auto token = agent.mint({"search"}, std::nullopt, 0, 300);
    ASSERT_THAT(token, Succeeds());
    EXPECT_EQ(token->expires_at().value(), agent.credential().expiration_date);
}

TEST(MockAgentMint, MintingChecksDecideWhatIsRefused) {
    const MockOrg org = org_named("Acme");
    const MockAgent agent = agent_of(org);
    // Autonomy level 0 allows an hour and not a second more.
    EXPECT_THAT(agent.mint({"search"}, std::nullopt, 0, 3600), Succeeds());
    // 3601 seconds is one second past level 0's hour, and the message names both the limit and the
    // requested value.
    EXPECT_THAT(agent.mint({"search"}, std::nullopt, 0, 3601),
                ErrorIs(ErrorKind::OutOfBounds, ::testing::StartsWith("value out of bounds for field 'ttl_secs': "
                                                                      "autonomy level 0 permits at most 3600s, "
                                                                      "requested 3601s")));
    // "deploy" is not among the credential's tools, so asking for it counts as widening scope.
    EXPECT_THAT(agent.mint({"search", "deploy"}, std::nullopt, 0, 300),
                ErrorIs(ErrorKind::ScopeWidening, "scope widening attempt: 'deploy' is not present in parent token"));
    // A budget of 101 exceeds the credential's 100.
    EXPECT_THAT(agent.mint({"search"}, 101, 0, 300), ErrorIs(ErrorKind::ScopeWidening));
    // A depth of 3 exceeds the credential's depth of 2.
    EXPECT_THAT(agent.mint({"search"}, std::nullopt, 3, 300), ErrorIs(ErrorKind::ScopeWidening));
}

// ---------------------------------------------------------------- presenting and verifying

class MockPresentation : public ::testing::Test {
protected:
    // Members initialise in declaration order, so org exists before agent is issued from it. The
    // challenge is created anew for each test.
    const MockOrg org = org_named("Acme");
    const MockAgent agent = agent_of(org);
    const PopChallenge challenge = challenge_at(base::now_utc());
};

TEST_F(MockPresentation, TheIssuingOrganisationAcceptsItForAGrantedTool) {
    const Presentation presentation = presented(agent, challenge);
    // The presentation carries the agent's own credential, and its proof names the agent as leaf
    // and echoes the challenge it answered.
    EXPECT_EQ(presentation.credential, agent.credential());
    EXPECT_EQ(presentation.proof.leaf_did, agent.did());
    EXPECT_EQ(presentation.proof.challenge, challenge);
    // The last argument is the largest challenge age, in seconds, that is accepted, as the
    // staleness test below shows.
    EXPECT_THAT(core::verify_presented(presentation, action_for("search"), org, challenge, 60), Succeeds());
}

TEST_F(MockPresentation, AnotherOrganisationRefusesIt) {
    const Presentation presentation = presented(agent, challenge);
    // The other organisation has the same name but a different key, so the error names both DIDs.
    const MockOrg other = org_named("Acme");
    EXPECT_THAT(core::verify_presented(presentation, action_for("search"), other, challenge, 60),
                ErrorIs(ErrorKind::IssuerMismatch, "issuer mismatch: expected " + other.did() + ", got " + org.did()));
}

TEST_F(MockPresentation, OnlyTheChallengeItAnswersAndOnlyWhileFresh) {
    const Presentation presentation = presented(agent, challenge);
    // A second challenge_at call at the same moment still gives a challenge different from the one
    // answered, so the proof is refused.
    EXPECT_THAT(core::verify_presented(presentation, action_for("search"), org, challenge_at(base::now_utc()), 60),
                ErrorIs(ErrorKind::ProofOfPossessionFailed,
                        "proof of possession failed: challenge does not match the issued challenge"));

    // A challenge 61 seconds old is past the 60-second limit. The message goes on with the age, so
    // only its leading 6 is fixed.
    const PopChallenge old = challenge_at(secs_later(base::now_utc(), -61));
    EXPECT_THAT(core::verify_presented(presented(agent, old), action_for("search"), org, old, 60),
                ErrorIs(ErrorKind::ProofOfPossessionFailed,
                        ::testing::StartsWith("proof of possession failed: challenge is stale (6")));
    // A 50-second-old challenge passes, so the limit lies between 50 and 61 seconds.
    const PopChallenge recent = challenge_at(secs_later(base::now_utc(), -50));
    EXPECT_THAT(core::verify_presented(presented(agent, recent), action_for("search"), org, recent, 60), Succeeds());
}

TEST_F(MockPresentation, TheTokenDecidesTheAction) {
    const Presentation presentation = presented(agent, challenge);
    // "fetch" is granted by the credential but not by the token presented.
    for (const char* tool : {"fetch", "deploy"}) {
        SCOPED_TRACE(tool);
        // Each tool outside the token's scope is denied, whether or not the credential grants it.
        EXPECT_THAT(core::verify_presented(presentation, action_for(tool), org, challenge, 60),
                    ErrorIs(ErrorKind::ActionDenied));
    }
}

TEST_F(MockPresentation, ABoundChallengeCoversOnlyItsRequest) {
    // The parameters change the request, so its binding differs from that of a plain "search"
    // action.
    core::Action request = action_for("search");
    request.parameters = R"({"q":"orvane"})";
    // The bound challenge carries this request's binding, and the proof is made against that
    // challenge.
    const PopChallenge bound = challenge.with_request_binding(request.request_binding());
    const Presentation presentation = presented(agent, bound);
    EXPECT_THAT(core::verify_presented(presentation, request, org, bound, 60), Succeeds());
    // The same presentation is refused for the plain action, because its binding no longer
    // matches.
    EXPECT_THAT(core::verify_presented(presentation, action_for("search"), org, bound, 60),
                ErrorIs(ErrorKind::ProofOfPossessionFailed,
                        "proof of possession failed: proof of possession is bound to a different request"));
}

TEST_F(MockPresentation, TheTokensBlocksDecideItsExpiry) {
    // Hop records claiming the token ended half a minute ago, which anyone
    // carrying it could write: its blocks are signed for five minutes more,
    // and those decide.
    Presentation presentation = presented(agent, challenge);
    // Every hop record is backdated, but the signed blocks still allow five more minutes.
    for (core::Hop& hop : presentation.token.hops) hop.expires_at = secs_later(base::now_utc(), -30);
    EXPECT_THAT(core::verify_presented(presentation, action_for("search"), org, challenge, 60), Succeeds());
}

TEST_F(MockPresentation, OnlyTheTokensLeafAgentCanPresentIt) {
    const MockAgent other = agent_of(org);
    // The token is minted by agent, so its leaf is agent's DID and the other agent cannot prove
    // possession of it.
    EXPECT_THAT(other.present(token_of(agent), challenge),
                ErrorIs(ErrorKind::ProofOfPossessionFailed,
                        "proof of possession failed: only the token's leaf agent can prove possession"));
}

}  // namespace
