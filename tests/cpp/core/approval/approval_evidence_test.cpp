/*
 * Tests approval evidence, the signed record that ties one approver's consent to one action until
 * an expiry. Evidence is minted in two forms: anchor-signed with no approver DID, or approver-key
 * signed and carrying approver_did. Each form's signing payload is checked against a payload
 * framed independently with HandFrame. JSON writing and reading are pinned case by case, down to
 * error texts with line and column. verify checks anchor-signed evidence against an action, a
 * trust anchor and an instant, and verify_with_directory checks approver-signed evidence against a
 * sealed directory of enrolled approvers. Table-driven cases fix which check reports first when
 * several would fail.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/base64.hpp"
#include "base/hex.hpp"
#include "core/approval/approval_evidence.hpp"
#include "core/approval/approval_fixtures.hpp"
#include "support/core_fixtures.hpp"

namespace orvane::core {
namespace {

using base::Instant;
using fixtures::agent_identity;
using fixtures::anchor_approval;
using fixtures::approver_entry;
using fixtures::did_key_anchor;
using fixtures::ErrorIs;
using fixtures::HandFrame;
using fixtures::key_approval;
using fixtures::kNoon;
using fixtures::sealed_directory;
using fixtures::Succeeds;

// Ten minutes after kNoon. The JSON test writes it as 1714565400, which places kNoon at
// 1714564800.
constexpr std::int64_t kExpires = kNoon + 600;
// Expiries and instants at the int64 extremes test that framing, comparison and JSON writing
// handle any 64-bit value.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Each default argument shapes the approval binding. The verify cases show that changing the tool,
// parameters, resource or principal changes approval_binding and makes the evidence unbound.
Action deploy_action(std::string parameters = R"({"env":"prod"})", std::optional<std::string> resource = "db/prod",
                     std::optional<std::string> acting_for = "did:web:idp.example:u:z1") {
    return Action{"deploy", std::move(parameters), std::move(resource), std::move(acting_for), std::nullopt, {}};
}

// The signed payload framed by hand: the form follows approver_did.
base::Sha256Digest hand_payload(const ApprovalEvidence& e) {
    // The domain tag follows the presence of approver_did, not kind. An empty DID still counts as
    // present and is framed as an empty text. When present, the DID goes between the approver and
    // the expiry. The expiry always comes last, as eight little-endian bytes.
    HandFrame frame(e.approver_did ? "orvane-approval-evidence-key-v1" : "orvane-approval-evidence-v1");
    frame.text(e.approval_id).text(e.kind).text(e.binding).text(e.approver);
    if (e.approver_did) frame.text(*e.approver_did);
    return frame.i64_le(e.expires_at).digest();
}

// Adds the VcProof message prefix to a refusal's detail, so expected texts can name only the part
// that differs.
std::string refusal(std::string_view text) { return "VC proof verification failed: " + std::string(text); }

// ---------------------------------------------------------------- minting and the signed payloads

TEST(ApprovalEvidence, AnchorFormSignsTheHandFramedPayload) {
    // Both key algorithms are run, and the expiry takes a negative value and both int64 extremes;
    // minting accepts each and frames it as eight bytes.
    for (const auto algorithm : {KeyAlgorithm::Ed25519, KeyAlgorithm::P256}) {
        SCOPED_TRACE(std::string(key_algorithm_text(algorithm)));
        const TrustAnchor anchor = did_key_anchor(algorithm);
        const Action action = deploy_action();
        for (const std::int64_t expires_at : {kExpires, std::int64_t{-5}, kMin, kMax}) {
            const ApprovalEvidence e = anchor_approval(action, anchor, expires_at, "ap-1", "Alice Approver");
            EXPECT_EQ(e.approval_id, "ap-1");
            EXPECT_EQ(e.kind, "approval");
            EXPECT_EQ(e.binding, action.approval_binding());
            EXPECT_EQ(e.approver, "Alice Approver");
            EXPECT_EQ(e.expires_at, expires_at);
            EXPECT_EQ(e.approver_did, std::nullopt);
            const base::Sha256Digest expected = HandFrame("orvane-approval-evidence-v1")
                                                    .text("ap-1")
                                                    .text("approval")
                                                    .text(action.approval_binding())
                                                    .text("Alice Approver")
                                                    .i64_le(expires_at)
                                                    .digest();
            // Digests are compared as hex so that a mismatch prints readable text.
            EXPECT_EQ(base::hex_encode(e.signing_payload()), base::hex_encode(expected));
            const auto signature = base::base64_std_decode(e.signature);
            ASSERT_TRUE(signature.has_value()) << e.signature;
            // Re-encoding the decoded bytes must give the same text, so the signature is written
            // in canonical standard Base64.
            EXPECT_EQ(base::base64_std_encode(*signature), e.signature);
            // The anchor's public key verifies the signature over the independently framed digest,
            // so signing_payload and the signature agree with the hand framing.
            EXPECT_THAT(anchor.public_key().verify(expected, *signature), Succeeds());
        }
    }
}

TEST(ApprovalEvidence, KeyFormSignsTheHandFramedPayloadWithTheApproversKey) {
    const Action action = deploy_action();
    for (const auto algorithm : {KeyAlgorithm::Ed25519, KeyAlgorithm::P256}) {
        SCOPED_TRACE(std::string(key_algorithm_text(algorithm)));
        const AgentIdentity approver = agent_identity(DidKey{}, algorithm);
        // In the key form the kind is approval-key and approver_did is the approver's own DID.
        const ApprovalEvidence e = key_approval(action, approver, kExpires, "ak-1", "alice");
        EXPECT_EQ(e.approval_id, "ak-1");
        EXPECT_EQ(e.kind, "approval-key");
        EXPECT_EQ(e.binding, action.approval_binding());
        EXPECT_EQ(e.approver, "alice");
        EXPECT_EQ(e.expires_at, kExpires);
        EXPECT_EQ(e.approver_did, approver.did());
        // The approver's DID comes before the expiry.
        const base::Sha256Digest expected = HandFrame("orvane-approval-evidence-key-v1")
                                                .text("ak-1")
                                                .text("approval-key")
                                                .text(action.approval_binding())
                                                .text("alice")
                                                .text(approver.did())
                                                .i64_le(kExpires)
                                                .digest();
        EXPECT_EQ(base::hex_encode(e.signing_payload()), base::hex_encode(expected));
        const auto signature = base::base64_std_decode(e.signature);
        ASSERT_TRUE(signature.has_value()) << e.signature;
        // Under the public key the did:key spells, as a relying party finds it.
        const auto key = PublicKey::from_did_key(approver.did());
        ASSERT_THAT(key, Succeeds());
        EXPECT_EQ(*key, approver.public_key());
        EXPECT_THAT(key->verify(expected, *signature), Succeeds());
    }
}

TEST(ApprovalEvidence, PayloadFormFollowsTheDidNotTheKind) {
    const std::string binding(64, 'a');
    // Kinds are paired with the wrong DID presence to show the form is chosen by the DID. The last
    // cases frame empty fields, a zero or negative expiry and non-ASCII text.
    const ApprovalEvidence cases[] = {
        {"ap", "approval", binding, "alice", 1, "", std::nullopt},
        {"ap", "approval-key", binding, "alice", 1, "", std::nullopt},
        {"ap", "approval", binding, "alice", 1, "", "did:key:zA"},
        {"ap", "quorum", binding, "alice", 1, "", "did:key:zA"},
        // The binding is hashed as the text it is, not as the bytes it spells.
        {"", "", "not hex at all", "", 0, "", ""},
        {"ünï", "approval", "", "Zoë", -1, "sig", std::nullopt},
    };
    // Each record is traced by its JSON so a failing case can be identified.
    for (const ApprovalEvidence& e : cases) {
        SCOPED_TRACE(e.to_json());
        EXPECT_EQ(base::hex_encode(e.signing_payload()), base::hex_encode(hand_payload(e)));
    }
    // The signature is not hashed; an empty DID still selects the key form.
    ApprovalEvidence e = cases[0];
    const base::Sha256Digest anchor_form = e.signing_payload();
    e.signature = "c2ln";
    // Changing only the signature leaves the payload as it was.
    EXPECT_EQ(e.signing_payload(), anchor_form);
    e.approver_did = "";
    // An empty approver_did switches to the key tag and adds an empty text, so the digest differs
    // from the anchor form.
    EXPECT_NE(e.signing_payload(), anchor_form);
}

TEST(ApprovalEvidence, MintingChecksNoArgument) {
    const TrustAnchor anchor = did_key_anchor();
    const AgentIdentity approver = agent_identity(DidKey{}, KeyAlgorithm::Ed25519);
    const Action empty{};
    // An empty action, an empty id and approver and an expiry of kMin are all accepted; the
    // signature still verifies over the hand-framed payload.
    const ApprovalEvidence by_anchor = anchor_approval(empty, anchor, kMin, "", "");
    EXPECT_EQ(by_anchor.binding, empty.approval_binding());
    EXPECT_THAT(anchor.public_key().verify(hand_payload(by_anchor), *base::base64_std_decode(by_anchor.signature)),
                Succeeds());
    const ApprovalEvidence by_key = key_approval(empty, approver, 0, "", "");
    EXPECT_THAT(approver.public_key().verify(hand_payload(by_key), *base::base64_std_decode(by_key.signature)),
                Succeeds());
    // A did:web identity's DID is taken as it is.
    const AgentIdentity web = agent_identity(DidWeb{"approvers.example", "alice"}, KeyAlgorithm::Ed25519);
    // The DID of a did:web identity is copied into approver_did unchanged.
    EXPECT_EQ(key_approval(empty, web, 0).approver_did, "did:web:approvers.example:alice");
}

TEST(ApprovalEvidence, VerifyOnlyAnchorCannotApprove) {
    const TrustAnchor anchor = did_key_anchor();
    auto verify_only = TrustAnchor::from_did_key(anchor.did());
    ASSERT_THAT(verify_only, Succeeds());
    // An anchor rebuilt from its DID holds only the public key, so approve fails with a Crypto
    // error instead of producing evidence.
    EXPECT_THAT(ApprovalEvidence::approve(deploy_action(), "alice", "ap-1", kExpires, *verify_only),
                ErrorIs(ErrorKind::Crypto,
                        "cryptographic operation failed: verify-only trust anchor has no private key and cannot sign"));
}

// ---------------------------------------------------------------- JSON

TEST(ApprovalEvidence, JsonFormIsCompactInFieldOrder) {
    const std::string binding(64, 'b');
    const ApprovalEvidence anchor_form{"ap-1", "approval", binding, "Alice \"A\"", kExpires, "c2ln", std::nullopt};
    // Fields are written in declaration order with no spaces, and the quotes inside the approver
    // name are escaped.
    const std::string anchor_text = R"({"approval_id":"ap-1","kind":"approval","binding":")" + binding +
                                    R"(","approver":"Alice \"A\"","expires_at":1714565400,"signature":"c2ln"})";
    EXPECT_EQ(anchor_form.to_json(), anchor_text);
    EXPECT_EQ(ApprovalEvidence::from_json(anchor_text), anchor_form);

    // The key form adds approver_did as the last member. The anchor form leaves it out entirely
    // rather than writing null.
    const ApprovalEvidence key_form{"ak-1", "approval-key", binding, "alice", -1, "c2ln", "did:key:zA"};
    const std::string key_text =
        R"({"approval_id":"ak-1","kind":"approval-key","binding":")" + binding +
        R"(","approver":"alice","expires_at":-1,"signature":"c2ln","approver_did":"did:key:zA"})";
    EXPECT_EQ(key_form.to_json(), key_text);
    EXPECT_EQ(ApprovalEvidence::from_json(key_text), key_form);

    // Each extreme is written as its full decimal value followed by a comma, and the record reads
    // back equal.
    for (const std::int64_t expires_at : {kMin, kMax}) {
        ApprovalEvidence e = anchor_form;
        e.expires_at = expires_at;
        EXPECT_NE(e.to_json().find("\"expires_at\":" + std::to_string(expires_at) + ","), std::string::npos);
        EXPECT_EQ(ApprovalEvidence::from_json(e.to_json()), e);
    }
    // Minted evidence of both kinds reads back equal.
    const TrustAnchor anchor = did_key_anchor();
    const AgentIdentity approver = agent_identity(DidKey{}, KeyAlgorithm::P256);
    // Evidence minted in either form, including a P-256 approver, comes back equal from its own
    // JSON.
    for (const ApprovalEvidence& minted :
         {anchor_approval(deploy_action(), anchor, kExpires), key_approval(deploy_action(), approver, kExpires)}) {
        EXPECT_EQ(ApprovalEvidence::from_json(minted.to_json()), minted);
    }
}

TEST(ApprovalEvidence, ReadingRules) {
    struct Case {
        std::string json;
        std::string outcome;  // the record written back, or the failure
    };
    // The canonical text of the sample record. Every successful read in the table is written back
    // and compared with it or with written_did.
    const std::string written = R"({"approval_id":"i","kind":"k","binding":"b","approver":"a","expires_at":5,)"
                                R"("signature":"s"})";
    const std::string written_did = R"({"approval_id":"i","kind":"k","binding":"b","approver":"a","expires_at":5,)"
                                    R"("signature":"s","approver_did":"d"})";
    // Missing fields are reported at the object's end, naming the first absent field in
    // declaration order. For example, the empty object gives column 2, just after the closing
    // brace. A duplicate key is reported at the end of its repeat: in the duplicate kind case the
    // second "kind" ends at column 18. One past the int64 maximum is an invalid value, while
    // floats, strings and null are invalid types. The array form takes six or seven values, and a
    // short array is reported against seven.
    const Case cases[] = {
        // Any order; unknown keys skipped and not written back.
        {R"({"signature":"s","x":{"y":[1,null]},"expires_at":5,"approver":"a","binding":"b","kind":"k",)"
         R"("approval_id":"i"})",
         written},
        {R"({"approver_did":"d","approval_id":"i","kind":"k","binding":"b","approver":"a","expires_at":5,)"
         R"("signature":"s"})",
         written_did},
        // approver_did null or missing: absent, left out when written.
        {R"({"approval_id":"i","kind":"k","binding":"b","approver":"a","expires_at":5,"signature":"s",)"
         R"("approver_did":null})",
         written},
        // Values as they stand: nothing is examined before checking.
        {R"({"approval_id":"","kind":"","binding":"not hex","approver":"","expires_at":-9223372036854775808,)"
         R"("signature":"%%%"})",
         R"({"approval_id":"","kind":"","binding":"not hex","approver":"","expires_at":-9223372036854775808,)"
         R"("signature":"%%%"})"},
        // Missing fields: the first in declaration order is named.
        {R"({})", "JSON error: missing field `approval_id` at line 1 column 2"},
        {R"({"signature":"s","approver_did":"d","expires_at":5,"approver":"a","binding":"b","kind":"k"})",
         "JSON error: missing field `approval_id` at line 1 column 91"},
        {R"({"approval_id":"i","binding":"b","signature":"s"})",
         "JSON error: missing field `kind` at line 1 column 49"},
        {R"({"approval_id":"i","kind":"k","approver":"a","expires_at":5,"signature":"s"})",
         "JSON error: missing field `binding` at line 1 column 76"},
        {R"({"approval_id":"i","kind":"k","binding":"b","expires_at":5,"signature":"s"})",
         "JSON error: missing field `approver` at line 1 column 75"},
        {R"({"approval_id":"i","kind":"k","binding":"b","approver":"a","signature":"s"})",
         "JSON error: missing field `expires_at` at line 1 column 75"},
        {R"({"approval_id":"i","kind":"k","binding":"b","approver":"a","expires_at":5,"approver_did":"d"})",
         "JSON error: missing field `signature` at line 1 column 93"},
        {R"({"kind":"k","kind":"k"})", "JSON error: duplicate field `kind` at line 1 column 18"},
        {R"({"approver_did":null,"approver_did":"d"})",
         "JSON error: duplicate field `approver_did` at line 1 column 35"},
        // Types: texts must be strings, expires_at a 64-bit integer.
        {R"({"approval_id":"i","kind":null})", "JSON error: invalid type: null, expected a string at line 1 column 30"},
        {R"({"approval_id":1})", "JSON error: invalid type: integer `1`, expected a string at line 1 column 16"},
        {R"({"approver_did":7})", "JSON error: invalid type: integer `7`, expected a string at line 1 column 17"},
        {R"({"expires_at":1.5})", "JSON error: invalid type: floating point `1.5`, expected i64 at line 1 column 17"},
        {R"({"expires_at":"123"})", "JSON error: invalid type: string \"123\", expected i64 at line 1 column 19"},
        {R"({"expires_at":9223372036854775808})",
         "JSON error: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 33"},
        {R"({"expires_at":null})", "JSON error: invalid type: null, expected i64 at line 1 column 18"},
        // The array form: six values, or seven with the DID (null: absent).
        {R"(["i","k","b","a",5,"s"])", written},
        {R"(["i","k","b","a",5,"s","d"])", written_did},
        {R"(["i","k","b","a",5,"s",null])", written},
        {R"(["i","k","b","a",5])",
         "JSON error: invalid length 5, expected struct ApprovalEvidence with 7 elements at line 1 column 19"},
        {R"([])", "JSON error: invalid length 0, expected struct ApprovalEvidence with 7 elements at line 1 column 2"},
        {R"(["i","k","b","a","5","s"])", "JSON error: invalid type: string \"5\", expected i64 at line 1 column 20"},
        {R"("i")", "JSON error: invalid type: string \"i\", expected struct ApprovalEvidence at line 1 column 3"},
        {"{\"approval_id\":\"i\",\n\"kind\":\"k\"\n}", "JSON error: missing field `binding` at line 3 column 1"},
    };
    // Each case either reads and is written back, or fails. Both outcomes become one text, so a
    // case that passes or fails unexpectedly shows the other outcome in the mismatch.
    for (const Case& c : cases) {
        auto read = ApprovalEvidence::from_json(c.json);
        EXPECT_EQ(read ? read->to_json() : read.error().message(), c.outcome) << c.json;
        if (!read) {
            // Every reading failure in the table carries the Json error kind.
            EXPECT_EQ(read.error().kind(), ErrorKind::Json) << c.json;
        }
    }
}

TEST(ApprovalEvidence, ReadWithoutDidCarriesTheAnchorForm) {
    const TrustAnchor anchor = did_key_anchor();
    const AgentIdentity approver = agent_identity(DidKey{}, KeyAlgorithm::Ed25519);
    const ApprovalEvidence minted = key_approval(deploy_action(), approver, kExpires);
    std::string text = minted.to_json();
    // The DID member as the writer places it, with its leading comma, so it can be cut out whole.
    const std::string did_member = R"(,"approver_did":")" + approver.did() + "\"";
    ASSERT_NE(text.find(did_member), std::string::npos);
    text.replace(text.find(did_member), did_member.size(), "");
    auto read = ApprovalEvidence::from_json(text);
    ASSERT_THAT(read, Succeeds());
    // The kind text still says approval-key, but the missing DID makes the record use the anchor
    // form.
    EXPECT_EQ(read->kind, "approval-key");
    EXPECT_EQ(read->approver_did, std::nullopt);
    EXPECT_EQ(base::hex_encode(read->signing_payload()), base::hex_encode(hand_payload(*read)));
    // The anchor form's digest differs from the one the approver signed, so the stored signature
    // no longer covers this record.
    EXPECT_NE(read->signing_payload(), minted.signing_payload());
}

// ---------------------------------------------------------------- verify (anchor-signed)

TEST(ApprovalEvidence, VerifyRunsItsChecksInOrder) {
    const TrustAnchor anchor = did_key_anchor();
    const TrustAnchor other_anchor = did_key_anchor();
    const AgentIdentity approver = agent_identity(DidKey{}, KeyAlgorithm::Ed25519);
    const Action action = deploy_action();
    const ApprovalEvidence minted = anchor_approval(action, anchor, kExpires);
    const std::string not_bound = refusal("approval evidence is not bound to this action/principal");
    // Each refusal text is built once so the case table can refer to it by name.
    const std::string expired = refusal("approval evidence has expired");
    const std::string no_verify = refusal("approval evidence signature does not verify");
    const std::string bad_base64 = refusal("approval evidence signature base64: invalid Base64 encoding");

    // The timestamp and the cost sit outside the approval binding, so changing them leaves the
    // evidence valid.
    Action later = action;
    later.timestamp = Instant{kNoon + 5, 5};
    Action costly = action;
    costly.action_cost = 7;

    struct Case {
        const char* name;
        std::function<void(ApprovalEvidence&)> change;
        Action action;
        std::int64_t now;
        std::optional<std::string> failure;
    };
    const auto same = [](ApprovalEvidence&) {};
    // The observed order is binding, expiry, Base64 decoding, then signature. Expiry is strict: at
    // expires_at the evidence has already expired, while kMin passes. A binding moved to match a
    // new action fails on the signature, because the signature covers the old binding. Changing
    // expires_at gets past the expiry check but not the signature. A signature without padding
    // counts as bad Base64. Approver-signed evidence is checked over its key form under the
    // anchor's key and does not verify.
    const Case cases[] = {
        {"valid", same, action, kExpires - 1, std::nullopt},
        {"long before", same, action, kMin, std::nullopt},
        {"at the expiry", same, action, kExpires, expired},
        {"after the expiry", same, action, kMax, expired},
        // What the approval binding leaves out.
        {"another timestamp", same, later, kExpires - 1, std::nullopt},
        {"a cost", same, costly, kExpires - 1, std::nullopt},
        // Another action; the binding is reported before the expiry.
        {"other parameters", same, deploy_action("{}"), kExpires - 1, not_bound},
        {"other resource", same, deploy_action(R"({"env":"prod"})", "db/test"), kExpires - 1, not_bound},
        {"no resource", same, deploy_action(R"({"env":"prod"})", std::nullopt), kExpires - 1, not_bound},
        {"other principal", same, deploy_action(R"({"env":"prod"})", "db/prod", "did:web:idp.example:u:z2"),
         kExpires - 1, not_bound},
        {"no principal", same, deploy_action(R"({"env":"prod"})", "db/prod", std::nullopt), kExpires - 1, not_bound},
        {"other tool", same, Action{"read", R"({"env":"prod"})", "db/prod", "did:web:idp.example:u:z1", {}, {}},
         kExpires - 1, not_bound},
        {"other action, expired", same, deploy_action("{}"), kExpires, not_bound},
        // Changes after minting.
        {"kind", [](ApprovalEvidence& e) { e.kind = "approval-key"; }, action, kExpires - 1, no_verify},
        {"approver", [](ApprovalEvidence& e) { e.approver = "Mallory"; }, action, kExpires - 1, no_verify},
        {"approval_id", [](ApprovalEvidence& e) { e.approval_id = "ap-2"; }, action, kExpires - 1, no_verify},
        {"expires_at later", [](ApprovalEvidence& e) { e.expires_at += 3600; }, action, kExpires + 60, no_verify},
        {"expires_at earlier", [](ApprovalEvidence& e) { e.expires_at -= 60; }, action, kExpires - 61, no_verify},
        {"binding", [](ApprovalEvidence& e) { e.binding = deploy_action("{}").approval_binding(); }, action,
         kExpires - 1, not_bound},
        {"binding moved to another action",
         [](ApprovalEvidence& e) { e.binding = deploy_action("{}").approval_binding(); }, deploy_action("{}"),
         kExpires - 1, no_verify},
        {"approver_did added", [](ApprovalEvidence& e) { e.approver_did = "did:key:zA"; }, action, kExpires - 1,
         no_verify},
        {"signature empty", [](ApprovalEvidence& e) { e.signature.clear(); }, action, kExpires - 1, no_verify},
        {"signature truncated", [](ApprovalEvidence& e) { e.signature = e.signature.substr(0, 4); }, action,
         kExpires - 1, no_verify},
        {"signature of another anchor",
         [&](ApprovalEvidence& e) { e.signature = anchor_approval(action, other_anchor, kExpires).signature; }, action,
         kExpires - 1, no_verify},
        {"signature not Base64", [](ApprovalEvidence& e) { e.signature = "!!!!"; }, action, kExpires - 1, bad_base64},
        {"signature without padding",
         [](ApprovalEvidence& e) { e.signature = e.signature.substr(0, e.signature.find('=')); }, action, kExpires - 1,
         bad_base64},
        {"signature not Base64, expired", [](ApprovalEvidence& e) { e.signature = "!!!!"; }, action, kExpires, expired},
        // Signed by the approver's key: checked over the key form under the
        // anchor's key.
        {"approver-signed",
         [&](ApprovalEvidence& e) { e = key_approval(action, approver, kExpires, "ap-1", "Alice Approver"); }, action,
         kExpires - 1, no_verify},
    };
    for (const Case& c : cases) {
        ApprovalEvidence e = minted;
        c.change(e);
        // Each case starts from a copy of the minted record, so the changes do not carry over from
        // one case to the next.
        const auto checked = e.verify(c.action, anchor, c.now);
        if (c.failure) {
            EXPECT_THAT(checked, ErrorIs(ErrorKind::VcProof, *c.failure)) << c.name;
        } else {
            EXPECT_THAT(checked, Succeeds()) << c.name;
        }
    }
    // The same evidence under another anchor's key fails on the signature.
    EXPECT_THAT(minted.verify(action, other_anchor, kExpires - 1), ErrorIs(ErrorKind::VcProof, no_verify));
    // Checking consumes nothing.
    for (int i = 0; i < 3; ++i) EXPECT_THAT(minted.verify(action, anchor, kExpires - 1), Succeeds());
}

TEST(ApprovalEvidence, VerifyTakesTheKeyFormWhenTheApproverKeyIsTheAnchors) {
    const Action action = deploy_action();
    AgentIdentity identity = agent_identity(DidKey{}, KeyAlgorithm::P256);
    // The evidence is signed by the same key the anchor is then built from.
    const ApprovalEvidence e = key_approval(action, identity, kExpires);
    const TrustAnchor anchor = TrustAnchor::from_identity(std::move(identity));
    // With approver_did present, verify checks the key form, and it passes here because the
    // anchor's key is the approver's key.
    EXPECT_THAT(e.verify(action, anchor, kExpires - 1), Succeeds());
    ApprovalEvidence without_did = e;
    // Without the DID the anchor form is hashed, which is not what was signed.
    without_did.approver_did.reset();
    EXPECT_THAT(without_did.verify(action, anchor, kExpires - 1),
                ErrorIs(ErrorKind::VcProof, refusal("approval evidence signature does not verify")));
}

// ---------------------------------------------------------------- verify_with_directory (approver-signed)

// An anchor, its sealed directory of two approvers, and evidence signed by
// the first; checked at kNoon + 60.
struct DirectorySetup {
    // kNow is one minute after kNoon, before both the evidence expiry and the directory's.
    static constexpr std::int64_t kNow = kNoon + 60;

    // Two anchors so a directory can be sealed by the wrong one. The outsider is never enrolled,
    // and web is a listed did:web identity.
    TrustAnchor anchor = did_key_anchor();
    TrustAnchor other_anchor = did_key_anchor();
    AgentIdentity alice = agent_identity(DidKey{}, KeyAlgorithm::Ed25519);
    AgentIdentity bob = agent_identity(DidKey{}, KeyAlgorithm::P256);
    AgentIdentity outsider = agent_identity(DidKey{}, KeyAlgorithm::Ed25519);
    AgentIdentity web = agent_identity(DidWeb{"approvers.example", "carol"}, KeyAlgorithm::Ed25519);
    Action action = deploy_action();

    // The first entry holds two roles and no expiry, bob has no roles and expires with the
    // directory, and carol is a did:web approver holding the approver role.
    std::vector<ApproverEntry> entries() const {
        return {approver_entry("alice", alice.did(), {"approver", "Finance"}),
                approver_entry("bob", bob.did(), {}, Instant{kNoon + 86'400, 0}),
                approver_entry("carol", web.did(), {"approver"})};
    }
    ApproverDirectory directory() const {
        // Version 1, valid from kNoon for one day and sealed by the setup's anchor.
        return sealed_directory(entries(), anchor, 1, Instant{kNoon, 0}, Instant{kNoon + 86'400, 0});
    }
};

TEST(ApprovalEvidence, VerifyWithDirectoryRunsItsChecksInOrder) {
    const DirectorySetup s;
    const ApproverDirectory directory = s.directory();
    const ApprovalEvidence by_alice = key_approval(s.action, s.alice, kExpires, "ak-1", "alice");
    const ApprovalEvidence by_bob = key_approval(s.action, s.bob, kExpires, "ak-2", "bob");
    const ApprovalEvidence by_anchor = anchor_approval(s.action, s.anchor, kExpires);
    const ApprovalEvidence by_outsider = key_approval(s.action, s.outsider, kExpires, "ak-3", "alice");
    const ApprovalEvidence by_web = key_approval(s.action, s.web, kExpires, "ak-4", "carol");
    // The same entries sealed by the other anchor, with the fixture's default validity.
    const ApproverDirectory by_other = sealed_directory(s.entries(), s.other_anchor);
    ApproverDirectory tampered = directory;
    // Raising the version after sealing means the directory's signature no longer matches its
    // content.
    ++tampered.version;

    const std::string not_signed = refusal("evidence is not approver-key signed");
    const std::string not_enrolled = refusal("approver not enrolled or entry expired");
    const std::string not_bound = refusal("approval evidence is not bound to this action/principal");
    const std::string expired = refusal("approval evidence has expired");
    const std::string no_verify = refusal("approver-key evidence signature does not verify");
    const std::string foreign_directory = refusal("approver directory issuer does not match the anchor");
    // A did:web approver fails with an InvalidKey error, not a VcProof refusal, because no key can
    // be derived from its DID.
    const std::string web_key = "invalid key material: not a did:key identifier: " + s.web.did();
    const auto lacks = [](std::string_view role) {
        return refusal("approver lacks required role '" + std::string(role) + "'");
    };
    const auto misnamed = [](std::string_view named, std::string_view enrolled) {
        return refusal("evidence names approver '" + std::string(named) + "', but its key is enrolled as '" +
                       std::string(enrolled) + "'");
    };

    struct Case {
        const char* name;
        ApprovalEvidence evidence;
        std::function<void(ApprovalEvidence&)> change;
        const ApproverDirectory& directory;
        Action action;
        std::int64_t now;
        std::optional<std::string> role;
        std::optional<std::string> failure;  // VcProof text, unless it names the key
    };
    const auto same = [](ApprovalEvidence&) {};
    const std::int64_t now = DirectorySetup::kNow;
    // Observed order: the instant must be a date the system can hold. Then come the directory's
    // issuer, its signature and its expiry; at its exact expiry the directory still counts. Next,
    // the evidence must carry a DID, then an enrolled entry for it, then the entry's name, the
    // role, the binding and the evidence expiry. After those, the key is derived, which fails for
    // did:web before Base64 decoding, and then the signature is checked. Changing approver_did to
    // a listed DID is caught at the name step unless the name is changed too; then the signature
    // catches it.
    const Case cases[] = {
        {"valid", by_alice, same, directory, s.action, now, std::nullopt, std::nullopt},
        {"valid, P-256 approver", by_bob, same, directory, s.action, now, std::nullopt, std::nullopt},
        {"one second before the expiry", by_alice, same, directory, s.action, kExpires - 1, std::nullopt, std::nullopt},
        {"at the expiry", by_alice, same, directory, s.action, kExpires, std::nullopt, expired},
        // The directory comes first, whatever the evidence.
        {"directory of another anchor", by_alice, same, by_other, s.action, now, std::nullopt, foreign_directory},
        {"directory of another anchor, anchor-signed", by_anchor, same, by_other, s.action, now, std::nullopt,
         foreign_directory},
        {"tampered directory", by_anchor, same, tampered, s.action, now, std::nullopt,
         refusal("approver directory signature does not verify")},
        {"expired directory", by_alice, same, directory, s.action, kNoon + 86'401, std::nullopt,
         refusal("approver directory expired at 2024-05-02T12:00:00+00:00")},
        {"directory at its expiry", by_alice, same, directory, s.action, kNoon + 86'400, std::nullopt, expired},
        {"anchor-signed", by_anchor, same, directory, s.action, now, std::nullopt, not_signed},
        // The entry: found by DID, then it must be the one the evidence names.
        {"not enrolled", by_outsider, same, directory, s.action, now, std::nullopt, not_enrolled},
        {"approver changed", by_alice, [](ApprovalEvidence& e) { e.approver = "somebody"; }, directory, s.action, now,
         std::nullopt, misnamed("somebody", "alice")},
        // The name before the role and the binding.
        {"misnamed, role lacking", key_approval(s.action, s.bob, kExpires, "ak-2", "alice"), same, directory,
         s.action, now, "approver", misnamed("alice", "bob")},
        {"misnamed, other action", key_approval(s.action, s.alice, kExpires, "ak-1", "bob"), same, directory,
         deploy_action("{}"), now, std::nullopt, misnamed("bob", "alice")},
        // The role, exactly.
        {"role held", by_alice, same, directory, s.action, now, "approver", std::nullopt},
        {"second role held", by_alice, same, directory, s.action, now, "Finance", std::nullopt},
        {"role in another case", by_alice, same, directory, s.action, now, "finance", lacks("finance")},
        {"role in upper case", by_alice, same, directory, s.action, now, "APPROVER", lacks("APPROVER")},
        {"empty role", by_alice, same, directory, s.action, now, "", lacks("")},
        {"entry without roles", by_bob, same, directory, s.action, now, "approver", lacks("approver")},
        // The role before the binding, the binding before the expiry.
        {"role lacking, other action", by_bob, same, directory, deploy_action("{}"), kExpires, "approver",
         lacks("approver")},
        {"other action, expired", by_alice, same, directory, deploy_action("{}"), kExpires, std::nullopt, not_bound},
        {"no principal", by_alice, same, directory, deploy_action(R"({"env":"prod"})", "db/prod", std::nullopt), now,
         std::nullopt, not_bound},
        {"unknown DID, other action", by_outsider, same, directory, deploy_action("{}"), now, std::nullopt,
         not_enrolled},
        // Changes after signing.
        {"kind", by_alice, [](ApprovalEvidence& e) { e.kind = "approval"; }, directory, s.action, now, std::nullopt,
         no_verify},
        {"approval_id", by_alice, [](ApprovalEvidence& e) { e.approval_id = "ak-9"; }, directory, s.action, now,
         std::nullopt, no_verify},
        {"expires_at later", by_alice, [](ApprovalEvidence& e) { e.expires_at += 60; }, directory, s.action,
         kExpires + 30, std::nullopt, no_verify},
        {"binding", by_alice, [](ApprovalEvidence& e) { e.binding = deploy_action("{}").approval_binding(); },
         directory, s.action, now, std::nullopt, not_bound},
        {"approver_did of nobody", by_alice, [&](ApprovalEvidence& e) { e.approver_did = s.outsider.did(); }, directory,
         s.action, now, std::nullopt, not_enrolled},
        {"approver_did of another approver", by_alice, [&](ApprovalEvidence& e) { e.approver_did = s.bob.did(); },
         directory, s.action, now, std::nullopt, misnamed("alice", "bob")},
        {"approver and approver_did of another approver", by_alice,
         [&](ApprovalEvidence& e) {
             e.approver = "bob";
             e.approver_did = s.bob.did();
         },
         directory, s.action, now, std::nullopt, no_verify},
        {"approver and approver_did of a listed did:web", by_alice,
         [&](ApprovalEvidence& e) {
             e.approver = "carol";
             e.approver_did = s.web.did();
         },
         directory, s.action, now, std::nullopt, web_key},
        {"approver_did removed", by_alice, [](ApprovalEvidence& e) { e.approver_did.reset(); }, directory, s.action,
         now, std::nullopt, not_signed},
        // A did:web approver never passes, listed or not.
        {"did:web approver", by_web, same, directory, s.action, now, std::nullopt, web_key},
        {"did:web approver with its role", by_web, same, directory, s.action, now, "approver", web_key},
        {"signature not Base64", by_alice, [](ApprovalEvidence& e) { e.signature = "!!!!"; }, directory, s.action, now,
         std::nullopt, refusal("approval evidence signature base64: invalid Base64 encoding")},
        {"signature not Base64, did:web", by_web, [](ApprovalEvidence& e) { e.signature = "!!!!"; }, directory,
         s.action, now, std::nullopt, web_key},
        {"signature of another approver", by_alice, [&](ApprovalEvidence& e) { e.signature = by_outsider.signature; },
         directory, s.action, now, std::nullopt, no_verify},
        // The checking instant must be a date the system can hold.
        {"now at the largest integer", by_alice, same, directory, s.action, kMax, std::nullopt,
         refusal("invalid timestamp")},
        {"now at the smallest integer", by_alice, same, directory, s.action, kMin, std::nullopt,
         refusal("invalid timestamp")},
        {"invalid timestamp, foreign directory", by_anchor, same, by_other, s.action, kMax, std::nullopt,
         refusal("invalid timestamp")},
    };
    for (const Case& c : cases) {
        ApprovalEvidence e = c.evidence;
        c.change(e);
        // The same anchor is passed in every case; only the directory, action, instant and role
        // vary.
        const auto checked = e.verify_with_directory(c.action, c.directory, s.anchor, c.now, c.role);
        if (!c.failure) {
            EXPECT_THAT(checked, Succeeds()) << c.name;
        } else if (c.failure->starts_with("invalid key material")) {
            EXPECT_THAT(checked, ErrorIs(ErrorKind::InvalidKey, *c.failure)) << c.name;
        } else {
            EXPECT_THAT(checked, ErrorIs(ErrorKind::VcProof, *c.failure)) << c.name;
        }
    }
    // The directory's issuer is checked against the anchor given.
    EXPECT_THAT(by_alice.verify_with_directory(s.action, by_other, s.other_anchor, now, std::nullopt), Succeeds());
    EXPECT_THAT(by_alice.verify_with_directory(s.action, directory, s.other_anchor, now, std::nullopt),
                ErrorIs(ErrorKind::VcProof, foreign_directory));
}

// The key shows who signed; the evidence may credit the approval only to
// the entry that key is enrolled under.
TEST(ApprovalEvidence, EvidenceNamesTheEntryItsKeyIsEnrolledUnder) {
    const DirectorySetup s;
    const ApproverDirectory directory = s.directory();
    struct Case {
        const char* name;
        const AgentIdentity& signer;
        std::string approver;
        std::optional<std::string> enrolled_as;  // none: the evidence passes
    };
    // Names must match the enrolled entry exactly, case included, whether the named approver is
    // enrolled or not. The refusal reports the name given and the name the key is enrolled under.
    const Case cases[] = {
        {"Alice as herself", s.alice, "alice", std::nullopt},
        {"Bob as himself", s.bob, "bob", std::nullopt},
        {"Alice as Bob, who is enrolled", s.alice, "bob", "alice"},
        {"Alice as someone not enrolled", s.alice, "ceo", "alice"},
        {"Alice in another case", s.alice, "Alice", "alice"},
        {"Alice as nobody", s.alice, "", "alice"},
        {"Bob as Alice", s.bob, "alice", "bob"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each signer's key finds its own entry, so the name in the evidence is the only thing
        // that varies.
        const ApprovalEvidence e = key_approval(s.action, c.signer, kExpires, "ak-1", c.approver);
        const auto checked = e.verify_with_directory(s.action, directory, s.anchor, DirectorySetup::kNow, std::nullopt);
        if (!c.enrolled_as) {
            EXPECT_THAT(checked, Succeeds());
        } else {
            EXPECT_THAT(checked,
                        ErrorIs(ErrorKind::VcProof, refusal("evidence names approver '" + c.approver +
                                                            "', but its key is enrolled as '" + *c.enrolled_as + "'")));
        }
    }
}

TEST(ApprovalEvidence, EntryExpiryIsJudgedAtTheWholeSecond) {
    const DirectorySetup s;
    const ApprovalEvidence e = key_approval(s.action, s.alice, kExpires);
    const std::int64_t now = DirectorySetup::kNow;
    const std::string not_enrolled = refusal("approver not enrolled or entry expired");
    struct Case {
        const char* name;
        std::vector<ApproverEntry> entries;
        std::optional<std::string> role;
        std::optional<std::string> failure;
    };
    const std::string did = s.alice.did();
    // An entry counts as current while now is at or before its expiry second; the nanoseconds are
    // ignored. Expiring at now with 0 or 500000000 ns still passes, while now - 1 with 999999999
    // ns has expired. With several entries for one DID, only the first current one counts: its
    // roles are the ones checked and its name is the one the evidence must give.
    const Case cases[] = {
        {"expiring now", {approver_entry("alice", did, {}, Instant{now, 0})}, std::nullopt, std::nullopt},
        {"expiring within the second",
         {approver_entry("alice", did, {}, Instant{now, 500'000'000})},
         std::nullopt,
         std::nullopt},
        {"expired a second ago",
         {approver_entry("alice", did, {}, Instant{now - 1, 999'999'999})},
         std::nullopt,
         not_enrolled},
        {"no entries", {}, std::nullopt, not_enrolled},
        // Several entries for the DID: the first current one decides the roles
        // and the name the evidence must give.
        {"first expired, second current",
         {approver_entry("alice", did, {"old"}, Instant{now - 1, 0}), approver_entry("alice", did, {"new"})},
         "new",
         std::nullopt},
        {"first expired, its role not counted",
         {approver_entry("alice", did, {"old"}, Instant{now - 1, 0}), approver_entry("alice", did, {"new"})},
         "old",
         refusal("approver lacks required role 'old'")},
        {"first current, second's role not counted",
         {approver_entry("alice", did, {"new"}), approver_entry("alice", did, {"old"})},
         "old",
         refusal("approver lacks required role 'old'")},
        {"first expired, second current under another name",
         {approver_entry("alice", did, {"old"}, Instant{now - 1, 0}), approver_entry("a2", did, {"new"})},
         std::nullopt,
         refusal("evidence names approver 'alice', but its key is enrolled as 'a2'")},
        {"both expired",
         {approver_entry("alice", did, {"old"}, Instant{now - 1, 0}),
          approver_entry("alice", did, {}, Instant{now - 2, 0})},
         std::nullopt,
         not_enrolled},
    };
    for (const Case& c : cases) {
        // Each case seals its own directory with the fixture's default validity, so only the
        // entries differ.
        const ApproverDirectory directory = sealed_directory(c.entries, s.anchor);
        const auto checked = e.verify_with_directory(s.action, directory, s.anchor, now, c.role);
        if (c.failure) {
            EXPECT_THAT(checked, ErrorIs(ErrorKind::VcProof, *c.failure)) << c.name;
        } else {
            EXPECT_THAT(checked, Succeeds()) << c.name;
        }
    }
    // One second later the entry expiring now no longer matches.
    const ApproverDirectory expiring = sealed_directory({approver_entry("alice", did, {}, Instant{now, 0})}, s.anchor);
    // At now + 1 the expiry second has passed, and the DID no longer finds an entry.
    EXPECT_THAT(e.verify_with_directory(s.action, expiring, s.anchor, now + 1, std::nullopt),
                ErrorIs(ErrorKind::VcProof, not_enrolled));
}

TEST(ApprovalEvidence, FarDatesThatCanBeHeldPassTheTimestampStep) {
    const DirectorySetup s;
    // One entry with no roles and no expiry, sealed with the fixture's default validity, which
    // covers both instants tried.
    const ApproverDirectory unbounded = sealed_directory({approver_entry("alice", s.alice.did())}, s.anchor);
    // 9999-12-31T23:59:59Z and the Unix epoch: the checks go on to the expiry.
    for (const std::int64_t now : {std::int64_t{253'402'300'799}, std::int64_t{0}}) {
        // The evidence expires at the same largest-second value. At that instant it counts as
        // expired, while at 0 it passes. Either way the check got past the timestamp step.
        const ApprovalEvidence e = key_approval(s.action, s.alice, 253'402'300'799);
        const auto checked = e.verify_with_directory(s.action, unbounded, s.anchor, now, std::nullopt);
        if (now == 0) {
            EXPECT_THAT(checked, Succeeds());
        } else {
            EXPECT_THAT(checked, ErrorIs(ErrorKind::VcProof, refusal("approval evidence has expired")));
        }
    }
}

}  // namespace
}  // namespace orvane::core
