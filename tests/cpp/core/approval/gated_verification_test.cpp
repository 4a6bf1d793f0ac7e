/*
 * Exercises gated verification: after rooted checks of a delegation token against its credential
 * and trust anchor, `verify_rooted_gated_with_directory` and `verify_rooted_gated` enforce the
 * execution-time gates on the requested tool. They return the ids of the evidence items that
 * answered those gates, or an error. GatedSetup builds one chain, two approvers enrolled in a
 * directory sealed by the chain's anchor, and one approver who is not enrolled; its `gated` helper
 * fixes every argument but the ones a test varies. The tests cover ungated tools, gate kinds the
 * caller does not recognize, how each kind picks its evidence, gates drawn from claims and from
 * attenuation, and rooted errors taking precedence over any evidence.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/approval/approval_fixtures.hpp"
#include "core/approval/gated_verification.hpp"
#include "core/delegation/delegation_chain.hpp"
#include "core/identity/key.hpp"

namespace orvane::core {
namespace {

using base::Instant;
using fixtures::agent_identity;
using fixtures::anchor_approval;
using fixtures::approver_entry;
using fixtures::attenuated;
using fixtures::capability_claims;
using fixtures::DelegationSetup;
using fixtures::did_key_anchor;
using fixtures::ErrorIs;
using fixtures::key_approval;
using fixtures::kNoon;
using fixtures::live_principal;
using fixtures::sealed_directory;
using fixtures::Succeeds;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The evidence is judged at this Unix time, long past by the wall clock at
// which the token is judged.
constexpr std::int64_t kNow = kNoon + 60;
// Expiry for the evidence in most cases; kNow is 540 seconds earlier, so this evidence is live at
// kNow. EvidenceIsJudgedAtTheGivenTime shows the bound is exclusive: kExpires - 1 passes and
// kExpires is refused.
constexpr std::int64_t kExpires = kNoon + 600;
// The principal that deploy() acts for by default; the acting-for mismatch case shows the token is
// bound to this same value.
constexpr char kPrincipal[] = "did:web:idp.example:u:z1";

using Ids = std::expected<std::vector<std::string>, Error>;
using Kinds = std::vector<std::string>;

// The default set of kinds the caller recognizes. UnrecognizedKindsFailClosed shows that order
// within the list does not matter, but spelling and case must match exactly.
const Kinds kBothKinds{"approval", "approval-key"};

// Claims for reading and deploying on behalf of a principal, with the gates given.
CapabilityClaims claims_with(std::vector<Gate> gates = {}) {
    // `on_behalf_of` binds tokens to the principal; `required_gates` are claim-level gates, and
    // the verifier enforces them alongside the token's own gates.
    CapabilityClaims claims = capability_claims({"read", "deploy"});
    claims.on_behalf_of = live_principal();
    claims.required_gates = std::move(gates);
    return claims;
}

// Budget none and depth 1, so the token can be attenuated once, as
// GatesAddedByAttenuationAreEnforced does through `chain.second`.
Scope deploy_scope(std::vector<Gate> gates = {}) {
    return Scope::with_budget_and_depth({"read", "deploy"}, std::nullopt, 1).with_gates(gates);
}

// Parameters, resource and principal all default to the values the evidence is bound to, so
// changing any one of them builds an action that existing evidence does not match.
Action deploy(std::string parameters = R"({"env":"prod"})", std::optional<std::string> resource = "db/prod",
              std::optional<std::string> acting_for = kPrincipal) {
    return Action{"deploy", std::move(parameters), std::move(resource), std::move(acting_for), std::nullopt, {}};
}

// Every gate refusal arrives as ActionDenied, with the tool name and the reason wrapped in this
// exact text.
std::string denied(std::string_view tool, std::string_view reason) {
    return "action '" + std::string(tool) + "' denied by policy: " + std::string(reason);
}

// Refusal reasons do not say why each item failed. Expired, mismatched and wrongly signed evidence
// all produce the same message for a given gate kind.
constexpr char kNoAnchorEvidence[] = "action requires human approval; no valid execution-time evidence presented (R10)";
constexpr char kNoKeyEvidence[] =
    "action requires approver-key approval; no valid approver-signed evidence presented (R10)";
// Used when an approval-key gate applies but the caller passes a null directory.
constexpr char kNoDirectory[] = "action requires approver-key approval but no approver directory is configured (R10)";

// Built from the gate's kind string as the token spells it, not from the caller's misspelled
// entry.
std::string unrecognized(std::string_view kind) {
    return "unrecognized execution-time gate kind '" + std::string(kind) + "' - failing closed (R10)";
}

// The chain, two enrolled approvers and one who is not, and the anchor's
// directory of the two.
struct GatedSetup {
    // The delegation chain whose anchor signs approval-kind evidence and seals the directory.
    DelegationSetup chain;
    AgentIdentity alice = agent_identity(DidKey{}, KeyAlgorithm::Ed25519);
    // Bob's P-256 key shows that approver-signed evidence is not tied to Ed25519.
    AgentIdentity bob = agent_identity(DidKey{}, KeyAlgorithm::P256);
    // Holds a real key but is absent from the directory, so anything it signs fails the directory
    // check.
    AgentIdentity outsider = agent_identity(DidKey{}, KeyAlgorithm::Ed25519);
    ApproverDirectory directory;

    // The directory is sealed only after `chain` is built, because the seal needs the chain's
    // anchor. Tests that replace the anchor must reseal it, as EachGateTakesOnlyEvidenceOfItsKind
    // does.
    explicit GatedSetup(CapabilityClaims claims = claims_with()) : chain(std::move(claims)) {
        directory =
            sealed_directory({approver_entry("alice", alice.did()), approver_entry("bob", bob.did())}, chain.anchor);
    }

    // Anchor-signed evidence bound to `action`. Passing an earlier `expires_at`, such as kNow,
    // makes it already lapsed at kNow.
    ApprovalEvidence by_anchor(const Action& action, std::string id = "ap-1",
                               std::int64_t expires_at = kExpires) const {
        return anchor_approval(action, chain.anchor, expires_at, std::move(id));
    }
    ApprovalEvidence by_alice(const Action& action, std::string id = "ak-1") const {
        return key_approval(action, alice, kExpires, std::move(id));
    }

    // With `with_directory` false, a null directory is passed, which is the only way to reach the
    // kNoDirectory refusal through this helper.
    Ids gated(const DelegationToken& token, const Action& action, const std::vector<ApprovalEvidence>& evidence,
              const Kinds& kinds = kBothKinds, bool with_directory = true, std::int64_t now = kNow) const {
        return verify_rooted_gated_with_directory(token, action, chain.vc, chain.anchor, evidence,
                                                  with_directory ? &directory : nullptr, kinds, now);
    }
};

// ---------------------------------------------------------------- tools with and without gates

TEST(GatedVerification, ToolWithoutGatesPassesWithoutLookingAtEvidence) {
    // Every gate here names "deploy", including the claims' approval-key gate and the unknown
    // "quorum" kind, so the "read" tool has no gates at all.
    const GatedSetup s(claims_with({Gate::approval_key("deploy"), Gate{"quorum", "deploy"}}));
    const DelegationToken token = s.chain.mint(deploy_scope({Gate::approval("deploy")}));
    Action read = deploy();
    read.tool = "read";
    // Corrupting the signature makes this evidence fail any check that actually reads it.
    ApprovalEvidence garbage = s.by_anchor(deploy());
    garbage.signature = "!!!!";
    // Even with an empty kinds list or an unknown kind, an ungated tool passes with no ids. Gate
    // kinds are therefore only checked for the gates that apply to the tool.
    for (const Kinds& kinds : {Kinds{}, kBothKinds, Kinds{"quorum"}}) {
        for (const std::vector<ApprovalEvidence>& evidence :
             {std::vector<ApprovalEvidence>{}, std::vector<ApprovalEvidence>{garbage, s.by_alice(deploy())}}) {
            EXPECT_THAT(s.gated(token, read, evidence, kinds), ::testing::Optional(IsEmpty()));
            EXPECT_THAT(s.gated(token, read, evidence, kinds, /*with_directory=*/false),
                        ::testing::Optional(IsEmpty()));
            // The variant without a directory argument behaves the same way for an ungated tool.
            EXPECT_THAT(verify_rooted_gated(token, read, s.chain.vc, s.chain.anchor, evidence, kinds, kNow),
                        ::testing::Optional(IsEmpty()));
        }
    }
}

TEST(GatedVerification, UnrecognizedKindsFailClosed) {
    // The claims add a "quorum" gate on deploy, which this verifier has no handler for.
    const GatedSetup s(claims_with({Gate{"quorum", "deploy"}}));
    // The token's gates by kind: approval, approval-key, then the claims' quorum.
    const DelegationToken token = s.chain.mint(deploy_scope({Gate::approval_key("deploy"), Gate::approval("deploy")}));
    const Action action = deploy();
    const std::vector<ApprovalEvidence> valid{s.by_alice(action), s.by_anchor(action)};
    struct Case {
        Kinds kinds;
        std::string reason;
    };
    const std::string no_handler =
        "gate kind 'quorum' is recognized but this verifier has no handler for it - failing closed rather than "
        "treating an unenforced designation as met";
    // Kinds are compared exactly, so "Approval" and "approval " do not count. The reason names the
    // first gate, in the token's gate order, whose kind is missing from the list. Only when all
    // three kinds are listed does "quorum" reach the no-handler refusal, whatever the list order.
    const Case cases[] = {
        {{}, unrecognized("approval")},
        {{"approval-key", "quorum"}, unrecognized("approval")},
        {{"Approval", "approval-key"}, unrecognized("approval")},
        {{"approval ", "approval-key"}, unrecognized("approval")},
        {{"approval"}, unrecognized("approval-key")},
        {{"approval", "approval-key"}, unrecognized("quorum")},
        {{"approval", "approval-key", "quorum"}, no_handler},
        {{"quorum", "approval-key", "approval"}, no_handler},
    };
    for (const Case& c : cases) {
        // The valid evidence never helps here, because the kind check refuses before any evidence
        // is used.
        EXPECT_THAT(s.gated(token, action, valid, c.kinds),
                    ErrorIs(ErrorKind::ActionDenied, denied("deploy", c.reason)))
            << c.reason;
    }
    // Without the quorum gate the same evidence satisfies both kinds.
    const GatedSetup plain;
    const DelegationToken two_gates =
        plain.chain.mint(deploy_scope({Gate::approval_key("deploy"), Gate::approval("deploy")}));
    // The ids follow gate order, approval first, not the evidence order, where Alice's item comes
    // first.
    EXPECT_THAT(plain.gated(two_gates, action, {plain.by_alice(action), plain.by_anchor(action)}),
                ::testing::Optional(ElementsAre("ap-1", "ak-1")));
}

// ---------------------------------------------------------------- the "approval" gate

TEST(GatedVerification, ApprovalGateTakesTheFirstValidEvidenceForThisAction) {
    const GatedSetup s;
    const DelegationToken token = s.chain.mint(deploy_scope({Gate::approval("deploy")}));
    const Action action = deploy();
    const TrustAnchor other_anchor = did_key_anchor();
    // Anchor-signed evidence whose kind is changed to approval-key after signing, to check that
    // the approval gate also requires a matching kind.
    ApprovalEvidence relabelled = s.by_anchor(action, "ap-x");
    relabelled.kind = "approval-key";

    struct Case {
        const char* name;
        std::vector<ApprovalEvidence> evidence;
        std::optional<std::vector<std::string>> ids;  // none: refused
    };
    // Items are scanned in order; the first one that passes every check is taken and the rest are
    // ignored. A binding mismatch on parameters, resource or principal, an absent resource or
    // principal, or a signature from another anchor all fail a single item. Evidence expiring at
    // exactly kNow is already lapsed.
    const Case cases[] = {
        {"none", {}, std::nullopt},
        {"valid", {s.by_anchor(action)}, std::vector<std::string>{"ap-1"}},
        {"first of two valid",
         {s.by_anchor(action, "ap-1"), s.by_anchor(action, "ap-2")},
         std::vector<std::string>{"ap-1"}},
        {"first expired, second valid",
         {s.by_anchor(action, "ap-0", kNow), s.by_anchor(action, "ap-1")},
         std::vector<std::string>{"ap-1"}},
        {"first for other parameters, second valid",
         {s.by_anchor(deploy("{}"), "ap-0"), s.by_anchor(action, "ap-1")},
         std::vector<std::string>{"ap-1"}},
        {"expired", {s.by_anchor(action, "ap-0", kNow)}, std::nullopt},
        {"other parameters", {s.by_anchor(deploy("{}"))}, std::nullopt},
        {"other resource", {s.by_anchor(deploy(R"({"env":"prod"})", "db/test"))}, std::nullopt},
        {"no resource", {s.by_anchor(deploy(R"({"env":"prod"})", std::nullopt))}, std::nullopt},
        {"other principal",
         {s.by_anchor(deploy(R"({"env":"prod"})", "db/prod", "did:web:idp.example:u:z2"))},
         std::nullopt},
        {"no principal", {s.by_anchor(deploy(R"({"env":"prod"})", "db/prod", std::nullopt))}, std::nullopt},
        {"signed by another anchor", {anchor_approval(action, other_anchor, kExpires)}, std::nullopt},
        // Approver-signed evidence does not answer an anchor gate, nor does
        // anchor evidence under another kind.
        {"approver-signed", {s.by_alice(action)}, std::nullopt},
        {"another kind", {relabelled}, std::nullopt},
    };
    for (const Case& c : cases) {
        const Ids ids = s.gated(token, action, c.evidence);
        if (c.ids) {
            EXPECT_THAT(ids, ::testing::Optional(*c.ids)) << c.name;
        } else {
            // Each refused case expects the same message, because the verifier does not report
            // which check a rejected item failed.
            EXPECT_THAT(ids, ErrorIs(ErrorKind::ActionDenied, denied("deploy", kNoAnchorEvidence))) << c.name;
        }
    }
}

TEST(GatedVerification, EvidenceIsJudgedAtTheGivenTime) {
    const GatedSetup s;
    const DelegationToken token = s.chain.mint(deploy_scope({Gate::approval("deploy")}));
    const Action action = deploy();
    const std::vector<ApprovalEvidence> evidence{s.by_anchor(action)};
    // `now` is passed in rather than read from the clock, so evidence validity depends only on
    // this argument.
    EXPECT_THAT(s.gated(token, action, evidence, kBothKinds, true, kExpires - 1),
                ::testing::Optional(ElementsAre("ap-1")));
    EXPECT_THAT(s.gated(token, action, evidence, kBothKinds, true, kExpires),
                ErrorIs(ErrorKind::ActionDenied, denied("deploy", kNoAnchorEvidence)));
}

// ---------------------------------------------------------------- the "approval-key" gate

TEST(GatedVerification, ApprovalKeyGateNeedsADirectory) {
    // The gate comes only from the claims; the token itself is minted without gates, yet the
    // approval-key gate still applies.
    const GatedSetup s(claims_with({Gate::approval_key("deploy")}));
    const DelegationToken token = s.chain.mint(deploy_scope());
    const Action action = deploy();
    const std::vector<ApprovalEvidence> evidence{s.by_alice(action)};
    // The variant without a directory cannot satisfy an approval-key gate, even with valid
    // evidence from Alice.
    EXPECT_THAT(verify_rooted_gated(token, action, s.chain.vc, s.chain.anchor, evidence, kBothKinds, kNow),
                ErrorIs(ErrorKind::ActionDenied, denied("deploy", kNoDirectory)));
    // With no directory and approval-key not listed, the unrecognized-kind refusal is reported
    // instead, so the kind check comes before the directory check.
    EXPECT_THAT(verify_rooted_gated(token, action, s.chain.vc, s.chain.anchor, evidence, Kinds{"approval"}, kNow),
                ErrorIs(ErrorKind::ActionDenied, denied("deploy", unrecognized("approval-key"))));
    EXPECT_THAT(s.gated(token, action, evidence), ::testing::Optional(ElementsAre("ak-1")));
}

TEST(GatedVerification, ApprovalKeyGateTakesTheFirstValidApproverSignedEvidence) {
    const GatedSetup s;
    const DelegationToken token = s.chain.mint(deploy_scope({Gate::approval_key("deploy")}));
    const Action action = deploy();
    // The fifth argument is the approver name the evidence credits. by_outsider claims to be
    // "alice" but is signed by a key not listed under that name.
    const ApprovalEvidence by_bob = key_approval(action, s.bob, kExpires, "ak-2", "bob");
    const ApprovalEvidence by_outsider = key_approval(action, s.outsider, kExpires, "ak-0", "alice");
    // Alice's key crediting the approval to another approver, or to someone not enrolled.
    const ApprovalEvidence as_bob = key_approval(action, s.alice, kExpires, "ak-b", "bob");
    const ApprovalEvidence as_ceo = key_approval(action, s.alice, kExpires, "ak-c", "ceo");
    ApprovalEvidence relabelled = s.by_alice(action, "ak-x");
    relabelled.kind = "approval";

    struct Case {
        const char* name;
        std::vector<ApprovalEvidence> evidence;
        std::optional<std::vector<std::string>> ids;
    };
    // An approver-signed item must carry the approval-key kind, a key enrolled in the directory,
    // and an approver name that matches that key's entry. Anchor-signed items placed first are
    // passed over, and any item failing a check is skipped in favour of a later valid one.
    const Case cases[] = {
        {"none", {}, std::nullopt},
        {"enrolled", {s.by_alice(action)}, std::vector<std::string>{"ak-1"}},
        {"P-256 approver", {by_bob}, std::vector<std::string>{"ak-2"}},
        {"unenrolled first", {by_outsider, by_bob}, std::vector<std::string>{"ak-2"}},
        {"anchor evidence first", {s.by_anchor(action), s.by_alice(action)}, std::vector<std::string>{"ak-1"}},
        {"unenrolled", {by_outsider}, std::nullopt},
        {"other action", {s.by_alice(deploy("{}"))}, std::nullopt},
        {"other principal",
         {s.by_alice(deploy(R"({"env":"prod"})", "db/prod", "did:web:idp.example:u:z2"))},
         std::nullopt},
        {"anchor-signed", {s.by_anchor(action)}, std::nullopt},
        {"another kind", {relabelled}, std::nullopt},
        {"naming another approver", {as_bob}, std::nullopt},
        {"naming someone not enrolled", {as_ceo}, std::nullopt},
        {"misattributed first", {as_bob, as_ceo, s.by_alice(action)}, std::vector<std::string>{"ak-1"}},
    };
    for (const Case& c : cases) {
        const Ids ids = s.gated(token, action, c.evidence);
        if (c.ids) {
            EXPECT_THAT(ids, ::testing::Optional(*c.ids)) << c.name;
        } else {
            EXPECT_THAT(ids, ErrorIs(ErrorKind::ActionDenied, denied("deploy", kNoKeyEvidence))) << c.name;
        }
    }
    // A directory the anchor did not seal, or one past its expiry, lists nobody.
    const TrustAnchor other_anchor = did_key_anchor();
    // The same entries, sealed by an anchor the token is not rooted at.
    const ApproverDirectory foreign = sealed_directory(s.directory.entries, other_anchor);
    // The same entries and anchor, but the last Instant bound falls one second before kNow, so at
    // kNow the directory has lapsed.
    const ApproverDirectory expired =
        sealed_directory(s.directory.entries, s.chain.anchor, 2, Instant{kNoon, 0}, Instant{kNow - 1, 0});
    for (const ApproverDirectory* directory : {&foreign, &expired}) {
        // Both directories behave as if empty, giving the no-valid-evidence refusal rather than an
        // error about the directory itself.
        EXPECT_THAT(verify_rooted_gated_with_directory(token, action, s.chain.vc, s.chain.anchor,
                                                       std::vector<ApprovalEvidence>{s.by_alice(action)}, directory,
                                                       kBothKinds, kNow),
                    ErrorIs(ErrorKind::ActionDenied, denied("deploy", kNoKeyEvidence)));
    }
}

// Evidence that would pass the other handler's check still answers only the
// gate of its own kind.
TEST(GatedVerification, EachGateTakesOnlyEvidenceOfItsKind) {
    const Action action = deploy();
    // Approver-signed evidence whose approver key is the anchor's own passes
    // the anchor check, but it is not of the kind "approval".
    AgentIdentity anchor_identity = agent_identity(DidKey{}, KeyAlgorithm::Ed25519);
    // Signed before the identity is moved into the anchor below, so the approver key and the
    // anchor key are the same.
    const ApprovalEvidence self_signed = key_approval(action, anchor_identity, kExpires, "ak-self");
    GatedSetup s;
    // The anchor is replaced and the credential reissued under it, so tokens minted afterwards are
    // rooted at the self-signing identity. The directory is resealed for the same reason.
    s.chain.anchor = TrustAnchor::from_identity(std::move(anchor_identity));
    s.chain.vc = s.chain.issue(claims_with());
    s.directory = sealed_directory({approver_entry("alice", s.alice.did())}, s.chain.anchor);
    // Confirms that the anchor-style check accepts the item on its own, so any refusal that
    // follows comes only from the kind mismatch.
    ASSERT_THAT(self_signed.verify(action, s.chain.anchor, kNow), Succeeds());
    const DelegationToken anchor_gated = s.chain.mint(deploy_scope({Gate::approval("deploy")}));
    EXPECT_THAT(s.gated(anchor_gated, action, {self_signed}),
                ErrorIs(ErrorKind::ActionDenied, denied("deploy", kNoAnchorEvidence)));

    // Key-form evidence signed by an enrolled approver under the kind
    // "approval" passes the directory check, but does not answer an
    // "approval-key" gate.
    ApprovalEvidence mislabelled{"ak-odd", "approval", action.approval_binding(), "alice", kExpires, "", s.alice.did()};
    auto signature = s.alice.sign(mislabelled.signing_payload());
    ASSERT_THAT(signature, Succeeds());
    mislabelled.signature = encode_signature(*signature);
    // The directory check on its own accepts the item, so the refusal below comes only from its
    // kind.
    ASSERT_THAT(mislabelled.verify_with_directory(action, s.directory, s.chain.anchor, kNow, std::nullopt), Succeeds());
    const DelegationToken key_gated = s.chain.mint(deploy_scope({Gate::approval_key("deploy")}));
    EXPECT_THAT(s.gated(key_gated, action, {mislabelled}),
                ErrorIs(ErrorKind::ActionDenied, denied("deploy", kNoKeyEvidence)));
    // The mislabelled item is skipped, and Alice's properly labelled item answers the gate.
    EXPECT_THAT(s.gated(key_gated, action, {mislabelled, s.by_alice(action)}),
                ::testing::Optional(ElementsAre("ak-1")));
}

TEST(GatedVerification, BothKindsOnOneToolNeedTwoItems) {
    const GatedSetup s;
    const DelegationToken token = s.chain.mint(deploy_scope({Gate::approval_key("deploy"), Gate::approval("deploy")}));
    const Action action = deploy();
    // Each gate takes one item of its own kind, so both kinds on one tool need two items, in
    // either order.
    EXPECT_THAT(s.gated(token, action, {s.by_alice(action), s.by_anchor(action)}),
                ::testing::Optional(ElementsAre("ap-1", "ak-1")));
    EXPECT_THAT(s.gated(token, action, {s.by_anchor(action)}),
                ErrorIs(ErrorKind::ActionDenied, denied("deploy", kNoKeyEvidence)));
    EXPECT_THAT(s.gated(token, action, {s.by_alice(action)}),
                ErrorIs(ErrorKind::ActionDenied, denied("deploy", kNoAnchorEvidence)));
    // Nothing is consumed: the same evidence answers again, and refusing a
    // second use is the caller's step.
    ConsumedApprovals consumed;
    // The verifier returns the same ids on both calls. `try_consume` returns true only the first
    // time it sees an id, which is how a caller refuses a second use.
    for (int call = 0; call < 2; ++call) {
        const Ids ids = s.gated(token, action, {s.by_anchor(action), s.by_alice(action)});
        ASSERT_THAT(ids, ::testing::Optional(ElementsAre("ap-1", "ak-1")));
        for (const std::string& id : *ids) EXPECT_EQ(consumed.try_consume(id), call == 0) << id;
    }
}

// ---------------------------------------------------------------- where the gates come from

// Two credentials issued to the root agent at one instant share their
// identifier, so a token minted under the first is held against the second's
// claims: gates the claims name that the token never carried. Such a token
// misstates what its tools need, and is refused before any evidence is
// looked at, as every rooted check refuses it.
TEST(GatedVerification, ClaimsGatesTheTokenLacksAreRefusedWhateverTheEvidence) {
    DelegationSetup chain(claims_with());
    // The instant is captured once so that the later `issue_at` calls reuse it. The ASSERT_EQ on
    // ids below shows credentials issued at the same instant share an identifier.
    const Instant issued = base::now_utc();
    chain.vc = chain.issue_at(claims_with(), issued);
    const AgentIdentity alice = agent_identity(DidKey{}, KeyAlgorithm::Ed25519);
    const ApproverDirectory directory = sealed_directory({approver_entry("alice", alice.did())}, chain.anchor);
    const Action action = deploy();
    const ApprovalEvidence by_anchor = anchor_approval(action, chain.anchor, kExpires, "ap-1");
    const ApprovalEvidence by_anchor_again = anchor_approval(action, chain.anchor, kExpires, "ap-2");
    const ApprovalEvidence by_alice = key_approval(action, alice, kExpires, "ak-1");

    const auto gated = [&](const DelegationToken& token, const CapabilityCredential& vc,
                           const std::vector<ApprovalEvidence>& evidence) {
        // Every call passes the anchor-sealed directory and both kinds, so only the gate
        // derivation changes between cases.
        return verify_rooted_gated_with_directory(token, action, vc, chain.anchor, evidence, &directory, kBothKinds,
                                                  kNow);
    };
    const DelegationToken ungated = chain.mint(deploy_scope());
    const DelegationToken anchor_gated = chain.mint(deploy_scope({Gate::approval("deploy")}));
    const DelegationToken key_gated = chain.mint(deploy_scope({Gate::approval_key("deploy")}));
    const DelegationToken both_gated =
        chain.mint(deploy_scope({Gate::approval_key("deploy"), Gate::approval("deploy")}));
    // Confirms the ungated token carries no gates, so any gate in the cases below comes from the
    // credential's claims.
    ASSERT_THAT(ungated.gates, IsEmpty());

    const CapabilityCredential vc_anchor_gate = chain.issue_at(claims_with({Gate::approval("deploy")}), issued);
    const CapabilityCredential vc_other_tool = chain.issue_at(claims_with({Gate::approval("read")}), issued);
    ASSERT_EQ(vc_anchor_gate.id, chain.vc.id);
    // A claims gate the token lacks is reported as scope widening, naming the gate, rather than as
    // a policy denial.
    const auto lacking = [](std::string_view gate) {
        return ErrorIs(ErrorKind::ScopeWidening,
                       "scope widening attempt: '" + std::string(gate) + "' is not present in parent token");
    };

    // Baseline: the token's own credential adds no gates, so empty evidence passes.
    EXPECT_THAT(gated(ungated, chain.vc, {}), ::testing::Optional(IsEmpty()));
    // A claims gate the token does not carry, on the requested tool or
    // another, or carried with another kind.
    EXPECT_THAT(gated(ungated, vc_other_tool, {}), lacking("approval gate on read"));
    EXPECT_THAT(gated(ungated, vc_anchor_gate, {}), lacking("approval gate on deploy"));
    EXPECT_THAT(gated(ungated, vc_anchor_gate, {by_anchor}), lacking("approval gate on deploy"));
    // The token carries approval-key on deploy, but that does not cover a claims gate of kind
    // approval on the same tool.
    EXPECT_THAT(gated(key_gated, vc_anchor_gate, {by_anchor, by_alice}), lacking("approval gate on deploy"));
    // One equal to a token gate is enforced once.
    EXPECT_THAT(gated(anchor_gated, vc_anchor_gate, {by_anchor, by_anchor_again}),
                ::testing::Optional(ElementsAre("ap-1")));
    EXPECT_THAT(gated(anchor_gated, vc_anchor_gate, {}),
                ErrorIs(ErrorKind::ActionDenied, denied("deploy", kNoAnchorEvidence)));
    // Beside it the token's other gates, in the token's order.
    EXPECT_THAT(gated(both_gated, vc_anchor_gate, {by_alice, by_anchor}),
                ::testing::Optional(ElementsAre("ap-1", "ak-1")));
    EXPECT_THAT(gated(both_gated, vc_anchor_gate, {by_alice}),
                ErrorIs(ErrorKind::ActionDenied, denied("deploy", kNoAnchorEvidence)));
}

TEST(GatedVerification, GatesAddedByAttenuationAreEnforced) {
    const GatedSetup s;
    const Action action = deploy();
    const ApprovalEvidence by_anchor = s.by_anchor(action, "ap-1");
    const ApprovalEvidence by_anchor_again = s.by_anchor(action, "ap-2");
    // Depth 0 and deploy only, so the attenuated tokens cannot be delegated further.
    const Scope narrow = Scope::with_budget_and_depth({"deploy"}, std::nullopt, 0);

    const DelegationToken ungated = s.chain.mint(deploy_scope());
    // The attenuating hop adds an approval gate that the root token did not have.
    const DelegationToken added = attenuated(ungated, Scope(narrow).require_approval("deploy"), s.chain.second);
    EXPECT_THAT(s.gated(ungated, action, {}), ::testing::Optional(IsEmpty()));
    EXPECT_THAT(s.gated(added, action, {}), ErrorIs(ErrorKind::ActionDenied, denied("deploy", kNoAnchorEvidence)));
    EXPECT_THAT(s.gated(added, action, {by_anchor}), ::testing::Optional(ElementsAre("ap-1")));
    // The holder cannot drop a gate by attenuating again without it.
    const DelegationToken gated_twice = s.chain.mint(deploy_scope({Gate::approval("deploy")}));
    // The hop repeats a gate the root already has; it is still enforced once, so ap-2 goes unused.
    const DelegationToken repeated = attenuated(gated_twice, Scope(narrow).require_approval("deploy"), s.chain.second);
    EXPECT_THAT(s.gated(repeated, action, {by_anchor, by_anchor_again}), ::testing::Optional(ElementsAre("ap-1")));
    // The hop's scope has no gates, yet the root's gate remains, so attenuation never removes a
    // gate.
    const DelegationToken kept = attenuated(gated_twice, narrow, s.chain.second);
    EXPECT_THAT(s.gated(kept, action, {}), ErrorIs(ErrorKind::ActionDenied, denied("deploy", kNoAnchorEvidence)));
    // A kind added at a hop beside the authority block's.
    const DelegationToken both =
        attenuated(gated_twice, Scope(narrow).with_gates({Gate::approval_key("deploy")}), s.chain.second);
    EXPECT_THAT(s.gated(both, action, {by_anchor}), ErrorIs(ErrorKind::ActionDenied, denied("deploy", kNoKeyEvidence)));
    EXPECT_THAT(s.gated(both, action, {s.by_alice(action), by_anchor}),
                ::testing::Optional(ElementsAre("ap-1", "ak-1")));
}

// ---------------------------------------------------------------- rooted verification first

TEST(GatedVerification, RootedFailureWinsOverValidEvidence) {
    const GatedSetup s;
    const DelegationToken token = s.chain.mint(deploy_scope({Gate::approval("deploy")}));
    // An entirely separate chain with its own anchor and credential.
    const DelegationSetup elsewhere(claims_with());
    // A second credential for the same subject, issued at a different moment from the token's, so
    // its id does not match the token.
    const CapabilityCredential reissued = s.chain.issue(claims_with());

    struct Case {
        const char* name;
        Action action;
        const CapabilityCredential& vc;
        const TrustAnchor& anchor;
        ErrorKind kind;
        // An empty message means only the error kind is pinned by the direct rooted check. The
        // gated call must still match whatever message that check produces.
        std::string message;  // empty: the kind alone is pinned here
    };
    const Case cases[] = {
        {"another credential of the subject", deploy(), reissued, s.chain.anchor, ErrorKind::BiscuitSignature,
         "biscuit signature invalid: token vc_id does not match the supplied credential"},
        {"another organisation", deploy(), elsewhere.vc, elsewhere.anchor, ErrorKind::BiscuitSignature,
         "biscuit signature invalid: token vc_id does not match the supplied credential"},
        {"another organisation's anchor", deploy(), s.chain.vc, elsewhere.anchor, ErrorKind::IssuerMismatch, ""},
        {"principal not the token's", deploy(R"({"env":"prod"})", "db/prod", "did:web:idp.example:u:z2"), s.chain.vc,
         s.chain.anchor, ErrorKind::ActingForMismatch,
         "acting-for mismatch: the request asserts principal 'did:web:idp.example:u:z2', but the token is bound to '" +
             std::string(kPrincipal) + "' - `acting_for` must come from the relying party's own verified session"},
        {"tool outside the token", Action{"launch", "{}", std::nullopt, kPrincipal, std::nullopt, {}}, s.chain.vc,
         s.chain.anchor, ErrorKind::ActionDenied, ""},
    };
    for (const Case& c : cases) {
        // The evidence is valid for the action as asked, under the anchor given.
        const std::vector<ApprovalEvidence> evidence{anchor_approval(c.action, c.anchor, kExpires),
                                                     s.by_alice(c.action)};
        ASSERT_THAT(evidence[0].verify(c.action, c.anchor, kNow), Succeeds()) << c.name;
        // The rooted check is run by itself to learn the expected error. The gated call must
        // return the same error kind and message.
        const auto rooted = token.verify_rooted(c.action, c.vc, c.anchor);
        ASSERT_FALSE(rooted.has_value()) << c.name;
        EXPECT_EQ(rooted.error().kind(), c.kind) << c.name << ": " << rooted.error().message();
        if (!c.message.empty()) {
            EXPECT_EQ(rooted.error().message(), c.message) << c.name;
        }
        const Ids ids = verify_rooted_gated_with_directory(token, c.action, c.vc, c.anchor, evidence, &s.directory,
                                                           kBothKinds, kNow);
        EXPECT_THAT(ids, ErrorIs(rooted.error().kind(), rooted.error().message())) << c.name;
    }
}

TEST(GatedVerification, TheTokensBlocksDecideItsExpiry) {
    // Hop records that disagree with their blocks, as only a token held in
    // memory can: the blocks' time bounds decide, before any gate.
    const GatedSetup s(capability_claims({"read", "deploy"}));
    const Instant now = base::now_utc();
    const Action read{"read", "{}", std::nullopt, std::nullopt, std::nullopt, {}};
    DelegationToken alive = s.chain.mint(Scope::with_budget_and_depth({"read"}, std::nullopt, 1));
    // The hop records are moved 30 seconds into the past, but the blocks' own time bounds are
    // still live, so the token passes.
    for (Hop& hop : alive.hops) hop.expires_at = fixtures::seconds_after(now, -30);
    EXPECT_THAT(s.gated(alive, read, {}), Succeeds());
    // The token is read back with block time bounds made from these two instants. Because the
    // blocks themselves carry the bounds, the verifier refuses it as expired with the exact
    // message shown, before any gate is considered.
    const DelegationToken lapsed =
        s.chain.read_token_bounded(fixtures::seconds_after(now, -30), Instant{4'070'908'800, 0});
    EXPECT_THAT(s.gated(lapsed, read, {}), ErrorIs(ErrorKind::TokenExpired, "delegation token expired 0s ago"));
}

}  // namespace
}  // namespace orvane::core
