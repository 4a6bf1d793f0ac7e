/*
 * Tests how authorization decision records are built and named. from_token reads the subject, root
 * agent, depth and other chain fields from a delegation token's hops and turns a verification
 * outcome into allow or deny, mapping each error kind to one signal and keeping the error text as
 * reason. bare and deny build records with no token, setters replace single optional fields, and
 * the vocabulary functions convert names to enums and back only on exact text. Identifiers take 16
 * random bytes, written as lowercase hex after a prefix, and without entropy no record is made at
 * all.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/decision/authz_decision.hpp"
#include "core/decision/decision_fixtures.hpp"
#include "core/decision/vocabulary.hpp"
#include "core/delegation/delegation_chain.hpp"
#include "support/core_fixtures.hpp"

namespace orvane::core {
namespace {

using fixtures::ErrorIs;
using fixtures::made;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

// Entropy source that fails on every call, passed to the builders to drive the path where no
// randomness is available.
std::expected<void, base::EntropyUnavailable> no_entropy(std::span<std::uint8_t>) {
    return std::unexpected(base::EntropyUnavailable{});
}

// A token with the given hop agents and the fields a record reads; nothing
// else of it is looked at.
DelegationToken token_of(std::vector<std::string> agents, std::optional<std::string> principal = std::nullopt) {
    // Hops are filled in the given order, so the first agent becomes the root and the last becomes
    // the subject.
    DelegationToken token;
    for (std::string& agent : agents) {
        Hop hop;
        hop.agent_did = std::move(agent);
        token.hops.push_back(std::move(hop));
    }
    token.issuer = "did:key:z6MkIssuer";
    token.vc_id = "urn:vc:orvane:42";
    token.principal = std::move(principal);
    token.max_depth = 5;
    return token;
}

// An expected holding no error stands for a check that succeeded.
const std::expected<void, Error> kSuccess{};

// ---------------------------------------------------------------- from_token

TEST(AuthzDecisionFromToken, ReadsTheChainFromTheHops) {
    // The subject is the last hop's agent, the root the first's, and the depth the hop count minus
    // one, clamped at zero: four hops give 3, one hop and no hops both give 0.
    struct Case {
        const char* name;
        std::vector<std::string> agents;
        std::string subject, root;
        std::uint32_t depth;
    };
    const Case cases[] = {
        {"four hops", {"did:a", "did:b", "did:c", "did:d"}, "did:d", "did:a", 3},
        {"one hop", {"did:a"}, "did:a", "did:a", 0},
        {"no hops", {}, "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AuthzDecision r =
            made(AuthzDecision::from_token(DecisionKind::Presentation, token_of(c.agents), "read", kSuccess));
        EXPECT_EQ(r.subject_did, c.subject);
        EXPECT_EQ(r.root_agent_did, c.root);
        EXPECT_EQ(r.depth, c.depth);
        EXPECT_EQ(r.max_depth, 5u);
        EXPECT_EQ(r.issuer_did, "did:key:z6MkIssuer");
        EXPECT_EQ(r.vc_id, "urn:vc:orvane:42");
        EXPECT_EQ(r.kind, DecisionKind::Presentation);
        EXPECT_EQ(r.action, "read");
        EXPECT_EQ(r.seq, 0u);
    }
}

TEST(AuthzDecisionFromToken, SuccessAllowsWithNothingElse) {
    // The timestamp is bounded by clock readings taken before and after the call, since its exact
    // value cannot be known.
    const auto before = base::now_utc();
    const AuthzDecision r =
        made(AuthzDecision::from_token(DecisionKind::Verify, token_of({"did:a"}, "did:web:p"), "deploy", kSuccess));
    EXPECT_EQ(r.decision, Decision::Allow);
    EXPECT_THAT(r.signals, IsEmpty());
    EXPECT_EQ(r.reason, std::nullopt);
    EXPECT_EQ(r.principal_did, "did:web:p");
    EXPECT_GE(r.timestamp, before);
    EXPECT_LE(r.timestamp, base::now_utc());
    // A token-built record leaves every accountability field absent; they are set only through the
    // setters.
    for (const auto* field : {&r.accountable_party, &r.party_commitment, &r.accountability_source}) {
        EXPECT_EQ(*field, std::nullopt);
    }
    EXPECT_EQ(r.party_version, std::nullopt);
    EXPECT_EQ(r.evaluation, std::nullopt);
    EXPECT_EQ(r.admission, std::nullopt);

    // A token without a principal and a call without an action give absent fields, not empty
    // strings.
    const AuthzDecision autonomous =
        made(AuthzDecision::from_token(DecisionKind::Verify, token_of({"did:a"}), std::nullopt, kSuccess));
    EXPECT_EQ(autonomous.principal_did, std::nullopt);
    EXPECT_EQ(autonomous.action, std::nullopt);
}

// The fixed table from error kind to signal, one row per kind in kind order;
// the reason is always the error's own text.
TEST(AuthzDecisionFromToken, EachErrorKindDeniesWithItsSignal) {
    // The rows run in ErrorKind order and each expects exactly one signal, the reason equal to the
    // error's message and the action kept.
    struct Case {
        Error error;
        Signal signal;
    };
    const Case cases[] = {
        {Error::unsupported_did_method("did:x"), Signal::Other},
        {Error::resolver_required("did:indy"), Signal::Other},
        {Error::did_signature_invalid("bad"), Signal::SignatureInvalid},
        {Error::did_resolution("did:web:x", "gone"), Signal::Other},
        {Error::invalid_key("short"), Signal::SignatureInvalid},
        {Error::vc_proof("bad proof"), Signal::SignatureInvalid},
        {Error::credential_expired("2024-01-01T00:00:00+00:00"), Signal::Expired},
        {Error::credential_revoked("urn:vc:1"), Signal::Revoked},
        {Error::issuer_mismatch("did:a", "did:b"), Signal::IssuerMismatch},
        {Error::malformed_claims("tools"), Signal::Other},
        {Error::scope_widening("delete"), Signal::ScopeWideningAttempt},
        {Error::delegation_depth_exceeded(4, 3), Signal::DelegationDepthExceeded},
        {Error::token_expired(30), Signal::Expired},
        {Error::biscuit_signature("block 1"), Signal::SignatureInvalid},
        {Error::action_denied("deploy", "not in scope"), Signal::ActionDenied},
        {Error::token_root_key_mismatch(), Signal::UnrootedAuthority},
        {Error::proof_of_possession_failed("stale"), Signal::ProofOfPossessionFailed},
        {Error::svid_validation("aud"), Signal::SignatureInvalid},
        {Error::oidc_validation("nonce"), Signal::Other},
        {Error::principal_mismatch("did:p", "did:q"), Signal::Other},
        {Error::acting_for_mismatch("did:p", "did:q"), Signal::Other},
        {Error::consent_violation("mail"), Signal::Other},
        {Error::revocation_index_out_of_bounds(9, 8), Signal::Revoked},
        {Error::revocation_list_signature_invalid(), Signal::Revoked},
        {Error::revocation_list_stale(100, "2024-01-01T00:00:00Z", 60), Signal::Other},
        {Error::json("expected value", 1, 1), Signal::Other},
        {Error::cbor("Syntax(3)"), Signal::Other},
        {Error::base64(base::Base64Error::InvalidLength), Signal::Other},
        {Error::crypto("nope"), Signal::Other},
        {Error::entropy_unavailable(), Signal::Other},
        {Error::missing_field("tools"), Signal::Other},
        {Error::out_of_bounds("ttl_secs", "too long"), Signal::Other},
    };
    // A compile-time guard: adding an error kind without a row here stops the build.
    static_assert(std::size(cases) == kErrorKindCount);
    int kind = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(error_kind_name(c.error.kind()));
        // The kind values must run 0, 1, 2, and so on, in exactly this row order.
        EXPECT_EQ(static_cast<int>(c.error.kind()), kind++) << "the table runs in kind order";
        const std::expected<void, Error> outcome = std::unexpected(c.error);
        const AuthzDecision r =
            made(AuthzDecision::from_token(DecisionKind::VerifyRooted, token_of({"did:a"}), "read", outcome));
        EXPECT_EQ(r.decision, Decision::Deny);
        EXPECT_THAT(r.signals, ElementsAre(c.signal));
        EXPECT_EQ(r.reason, c.error.message());
        EXPECT_EQ(r.action, "read");
    }
}

TEST(AuthzDecisionFromToken, ReasonsAreTheErrorTexts) {
    struct Case {
        Error error;
        const char* reason;
    };
    // Each reason is the error's full formatted message, e.g. a depth error with 4 and 3 gives
    // "delegation depth 4 exceeds maximum 3".
    const Case cases[] = {
        {Error::action_denied("deploy", "tool not granted"), "action 'deploy' denied by policy: tool not granted"},
        {Error::json("trailing characters", 1, 4), "JSON error: trailing characters at line 1 column 4"},
        {Error::delegation_depth_exceeded(4, 3), "delegation depth 4 exceeds maximum 3"},
    };
    for (const Case& c : cases) {
        const std::expected<void, Error> outcome = std::unexpected(c.error);
        EXPECT_EQ(made(AuthzDecision::from_token(DecisionKind::Verify, token_of({}), std::nullopt, outcome)).reason,
                  c.reason);
    }
}

// A chain made by minting and attenuating, and the outcome of the relying
// party's own check of it.
TEST(AuthzDecisionFromToken, RecordsARealChainAndItsCheck) {
    // A three-hop token, so depth is 2 and the root and subject are the first and third agents of
    // the setup.
    const fixtures::DelegationSetup setup;
    const DelegationToken token = setup.three_hops();
    // The relying party's verify_rooted refuses delete, and that refusal is fed to from_token as
    // the outcome.
    const auto refused = token.verify_rooted(fixtures::action_for("delete"), setup.vc, setup.anchor);
    ASSERT_THAT(refused, ErrorIs(ErrorKind::ActionDenied));
    const AuthzDecision r = made(AuthzDecision::from_token(DecisionKind::VerifyRooted, token, "delete", refused));
    EXPECT_EQ(r.subject_did, setup.third.did());
    EXPECT_EQ(r.root_agent_did, setup.root.did());
    EXPECT_EQ(r.issuer_did, setup.anchor.did());
    EXPECT_EQ(r.vc_id, setup.vc.id);
    EXPECT_EQ(r.depth, 2u);
    EXPECT_EQ(r.max_depth, token.max_depth);
    EXPECT_THAT(r.signals, ElementsAre(Signal::ActionDenied));
    EXPECT_EQ(r.reason, refused.error().message());

    // The same token checked for read succeeds, and that success yields an allow record.
    const auto allowed = token.verify_rooted(fixtures::action_for("read"), setup.vc, setup.anchor);
    ASSERT_THAT(allowed, fixtures::Succeeds());
    EXPECT_EQ(made(AuthzDecision::from_token(DecisionKind::VerifyRooted, token, "read", allowed)).decision,
              Decision::Allow);
}

// ---------------------------------------------------------------- bare and deny

TEST(AuthzDecisionBare, KeepsItsArgumentsAndLeavesTheRestEmpty) {
    // bare keeps the signal list in the given order and fills the chain fields with empty strings
    // and zeros.
    const AuthzDecision r = made(AuthzDecision::bare(DecisionKind::Revocation, "did:key:z6MkS", Decision::Allow,
                                                     {Signal::Revoked, Signal::Expired}, std::nullopt));
    EXPECT_EQ(r.kind, DecisionKind::Revocation);
    EXPECT_EQ(r.subject_did, "did:key:z6MkS");
    EXPECT_EQ(r.decision, Decision::Allow);
    EXPECT_THAT(r.signals, ElementsAre(Signal::Revoked, Signal::Expired));
    EXPECT_EQ(r.reason, std::nullopt);
    for (const std::string* empty : {&r.root_agent_did, &r.issuer_did, &r.vc_id}) EXPECT_EQ(*empty, "");
    EXPECT_EQ(r.action, std::nullopt);
    EXPECT_EQ(r.principal_did, std::nullopt);
    EXPECT_EQ(r.depth, 0u);
    EXPECT_EQ(r.max_depth, 0u);
    EXPECT_EQ(r.seq, 0u);

    const AuthzDecision d = made(AuthzDecision::deny(DecisionKind::Mint, "did:key:z6MkS", Signal::Other, "why"));
    EXPECT_EQ(d.decision, Decision::Deny);
    EXPECT_THAT(d.signals, ElementsAre(Signal::Other));
    EXPECT_EQ(d.reason, "why");
}

TEST(AuthzDecisionBare, TwoRecordsOfTheSameArgumentsHaveTheirOwnIdentifiers) {
    // Identifiers come from fresh randomness, so two records built from identical arguments still
    // differ.
    const auto make = [] { return made(AuthzDecision::bare(DecisionKind::Verify, "did:s", Decision::Allow, {}, {})); };
    EXPECT_NE(make().id, make().id);
}

// ---------------------------------------------------------------- setters

TEST(AuthzDecisionSetters, ChangeOnlyTheirOwnFields) {
    // Each setter is checked by applying it to a copy, restoring the field by hand and comparing
    // with the original, which shows no other field moved.
    const AuthzDecision full = fixtures::full_record();

    AuthzDecision cleared = AuthzDecision(full).with_party_record(std::nullopt, std::nullopt);
    EXPECT_EQ(cleared.party_version, std::nullopt);
    EXPECT_EQ(cleared.party_commitment, std::nullopt);
    cleared.party_version = full.party_version;
    cleared.party_commitment = full.party_commitment;
    EXPECT_EQ(cleared, full) << "nothing else changed";

    AuthzDecision set = AuthzDecision(fixtures::sparse_record()).with_party_record(0, "c");
    EXPECT_EQ(set.party_version, 0u);
    EXPECT_EQ(set.party_commitment, "c");

    AuthzDecision no_party = AuthzDecision(full).with_accountable_party(std::nullopt);
    EXPECT_EQ(no_party.accountable_party, std::nullopt);
    no_party.accountable_party = full.accountable_party;
    EXPECT_EQ(no_party, full);

    // The accountability source is stored as given, without case folding, trimming or validation.
    for (const char* source : {"attested", "policy", "asserted", "Attested ", "", "anything at all"}) {
        AuthzDecision sourced = AuthzDecision(full).with_accountability_source(source);
        EXPECT_EQ(sourced.accountability_source, source);
        sourced.accountability_source = full.accountability_source;
        EXPECT_EQ(sourced, full);
    }
}

// ---------------------------------------------------------------- names

TEST(DecisionVocabulary, NamesAndExactParsing) {
    // Each name round-trips: signal_name gives the text, and parse_signal gives back the same enum
    // value.
    const std::pair<Signal, const char*> signals[] = {
        {Signal::ScopeWideningAttempt, "scope_widening_attempt"},
        {Signal::DelegationDepthExceeded, "delegation_depth_exceeded"},
        {Signal::Expired, "expired"},
        {Signal::Revoked, "revoked"},
        {Signal::IssuerMismatch, "issuer_mismatch"},
        {Signal::UnrootedAuthority, "unrooted_authority"},
        {Signal::SignatureInvalid, "signature_invalid"},
        {Signal::ActionDenied, "action_denied"},
        {Signal::ProofOfPossessionFailed, "proof_of_possession_failed"},
        {Signal::Other, "other"},
    };
    for (const auto& [signal, name] : signals) {
        EXPECT_EQ(signal_name(signal), name);
        EXPECT_EQ(parse_signal(name), signal);
    }
    const std::pair<DecisionKind, const char*> kinds[] = {
        {DecisionKind::Mint, "mint"},
        {DecisionKind::Attenuate, "attenuate"},
        {DecisionKind::Verify, "verify"},
        {DecisionKind::VerifyRooted, "verify_rooted"},
        {DecisionKind::Presentation, "presentation"},
        {DecisionKind::Revocation, "revocation"},
    };
    for (const auto& [kind, name] : kinds) {
        EXPECT_EQ(decision_kind_name(kind), name);
        EXPECT_EQ(parse_decision_kind(name), kind);
    }
    EXPECT_EQ(parse_decision("allow"), Decision::Allow);
    EXPECT_EQ(parse_decision("deny"), Decision::Deny);

    // Parsing is exact: case, surrounding spaces and prefixes all fail.
    for (const char* text : {"Expired", " expired", "expired ", "", "EXPIRED", "expire"}) {
        EXPECT_EQ(parse_signal(text), std::nullopt) << text;
    }
    // Eight characters with a trailing NUL also fail, so the whole view is compared, not a C
    // string that ends at the NUL.
    EXPECT_EQ(parse_signal(std::string_view("expired\0", 8)), std::nullopt);
    EXPECT_EQ(parse_decision_kind("Verify"), std::nullopt);
    EXPECT_EQ(parse_decision("Allow"), std::nullopt);
}

// ---------------------------------------------------------------- identifiers

TEST(AuthzDecisionId, FortyCharactersOfPrefixAndLowercaseHex) {
    // "urn:adr:" is 8 characters and 32 lowercase hex digits follow, giving 40 in all.
    for (int i = 0; i < 20; ++i) {
        const std::string id = made(new_id());
        EXPECT_EQ(id.size(), 40u);
        EXPECT_THAT(id, MatchesRegex("urn:adr:[0-9a-f]{32}"));
    }
}

// Without randomness there is no identifier, and so no record: never a fixed
// or weaker one in its place.
TEST(AuthzDecisionId, NoRandomnessNoRecord) {
    // Every builder that needs an identifier passes the entropy failure back to the caller instead
    // of returning a record.
    const auto entropy_unavailable = ErrorIs(ErrorKind::EntropyUnavailable, "entropy source unavailable");
    EXPECT_THAT(new_id(no_entropy), entropy_unavailable);
    EXPECT_THAT(AuthzDecision::from_token(DecisionKind::Verify, token_of({"did:a"}), "read", kSuccess, no_entropy),
                entropy_unavailable);
    EXPECT_THAT(AuthzDecision::bare(DecisionKind::Verify, "did:s", Decision::Allow, {}, {}, no_entropy),
                entropy_unavailable);
    EXPECT_THAT(AuthzDecision::deny(DecisionKind::Verify, "did:s", Signal::Other, "r", no_entropy),
                entropy_unavailable);
}

}  // namespace
}  // namespace orvane::core
