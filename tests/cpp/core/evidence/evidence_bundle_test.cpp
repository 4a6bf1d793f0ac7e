/*
 * Exercises sealing and verifying evidence bundles. EvidenceBundleBuilder gathers decision
 * records, an optional stream checkpoint and custody entries from an AuditCompositor; seal signs
 * the bundle's digest with a TrustAnchor, and verify checks the bundle back into an
 * EvidenceReport. hand_digest frames the fourteen covered items independently, so the bundle's own
 * digest is tested against the layout rather than against itself. The EvidenceFlow fixture builds
 * one full setup, which tests then alter to show that each covered change breaks the signature,
 * that absent and empty values digest alike, and that verify's failures come in a fixed order.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "base/hex.hpp"
#include "core/audit/audit_compositor.hpp"
#include "core/audit/audit_fixtures.hpp"
#include "core/audit/audit_log.hpp"
#include "core/audit/signed_digest.hpp"
#include "core/decision/adr_stream.hpp"
#include "core/decision/decision_fixtures.hpp"
#include "core/evidence/evidence_builder.hpp"
#include "support/core_fixtures.hpp"

namespace orvane::core {
namespace {

using fixtures::did_key_anchor;
using fixtures::ErrorIs;
using fixtures::Framing;
using fixtures::made;
using fixtures::Succeeds;
using ::testing::MatchesRegex;

// Used as the correlation id for the builder and for both organisations' audit logs.
constexpr char kFlow[] = "urn:vc:orvane:flow";
// The message verify gives whenever the bundle's own signature fails over its digest.
constexpr char kDoesNotVerify[] = "VC proof verification failed: evidence bundle signature does not verify";

// Starts from a sparse fixture record and overrides only the fields these tests vary.
AuthzDecision record_with(std::uint64_t seq, Decision decision, std::vector<Signal> signals, std::string subject) {
    AuthzDecision r = fixtures::sparse_record();
    r.seq = seq;
    r.decision = decision;
    r.signals = std::move(signals);
    r.subject_did = std::move(subject);
    return r;
}

// The digest's fourteen items, framed by hand from the published layout.
base::Sha256Digest hand_digest(const EvidenceBundle& b) {
    // Each call appends one framed item under the domain label, and digest() hashes the result, so
    // the order of calls below must follow the layout exactly.
    Framing f("orvane-evidence-bundle-v1");
    // An absent instant frames as zero seconds and nanoseconds are never framed, so an absent
    // window and one at second zero digest alike.
    const auto seconds = [](const std::optional<base::Instant>& t) {
        return static_cast<std::uint64_t>(t ? t->unix_seconds : 0);
    };
    f.text(b.bundle_id).le(static_cast<std::uint64_t>(b.generated_at.unix_seconds), 8).text(b.issuer_did);
    f.text(b.correlation_id).text(b.subject_did.value_or("")).le(seconds(b.window_start), 8);
    // The record count is framed ahead of the record digests, so adding or dropping a record
    // changes the digest even apart from the record bytes.
    f.le(seconds(b.window_end), 8).le(b.decisions.size(), 8);
    // Each record contributes its own digest rather than its fields.
    for (const AuthzDecision& d : b.decisions) f.raw(base::ByteView(d.digest()));
    f.text(b.decisions_head);
    // A presence byte of 1 or 0 separates an absent checkpoint from any present one.
    if (b.stream_checkpoint) {
        const AdrCheckpoint& c = *b.stream_checkpoint;
        f.byte(1).le(c.count, 8).text(c.head).text(c.issuer_did).text(c.signature);
    } else {
        f.byte(0);
    }
    // The entry count comes first, then each entry's org, sequence, whole seconds and commitment.
    f.le(b.custody.size(), 8);
    for (const CompositeEntry& e : b.custody) {
        f.text(e.org_id).le(e.seq, 8).le(static_cast<std::uint64_t>(e.timestamp.unix_seconds), 8).text(e.commitment);
    }
    // An absent custody root frames as empty text.
    f.text(b.custody_root.value_or(""));
    return f.digest();
}

// A flow with everything: three recorded decisions, a checkpoint of their
// stream and a compositor over two organisations' logs.
class EvidenceFlow : public ::testing::Test {
protected:
    // All members are initialised in declaration order before this body runs, so the anchors
    // already exist here. The three records go through one stream and the checkpoint is signed
    // after all three, so its head equals the head of exactly these records.
    EvidenceFlow() {
        AdrStream stream;
        decisions_.push_back(stream.record(record_with(0, Decision::Allow, {}, "did:key:z6MkA")));
        decisions_.push_back(stream.record(record_with(0, Decision::Deny, {Signal::Expired}, "did:key:z6MkB")));
        decisions_.push_back(
            stream.record(record_with(0, Decision::Deny, {Signal::Revoked, Signal::Expired}, "did:key:z6MkC")));
        checkpoint_ = made(stream.sign_checkpoint(anchor_));
        // org_b_ uses P256, so custody from both key algorithms is ingested; two records in each
        // of the two logs give the four custody entries the report counts.
        for (const TrustAnchor* org : {&org_a_, &org_b_}) {
            AuditLog log(kFlow, org->did());
            made(log.record("did:key:z6MkA", "search", "ok"));
            made(log.record("did:key:z6MkB", "read", "ok"));
            EXPECT_THAT(compositor_.ingest(made(log.export_commitments(*org)), *org), Succeeds());
        }
    }

    // Fills every optional part except the time window, which stays absent.
    EvidenceBundle full_bundle() const {
        return made(EvidenceBundleBuilder(kFlow)
                        .decisions(decisions_)
                        .subject_did("did:key:z6MkSubject")
                        .stream_checkpoint(checkpoint_)
                        .custody_from(compositor_)
                        .seal(anchor_));
    }

    // A bundle changed after sealing and signed again, so that only the
    // checks after the signature can object.
    EvidenceBundle resigned(EvidenceBundle bundle) const {
        // Signing the altered digest lets the bundle pass the signature check, so only a later
        // check can reject it.
        bundle.signature = made(sign_digest(anchor_, bundle.digest()));
        return bundle;
    }

    const TrustAnchor anchor_ = did_key_anchor();
    const TrustAnchor org_a_ = did_key_anchor();
    const TrustAnchor org_b_ = did_key_anchor(KeyAlgorithm::P256);
    std::vector<AuthzDecision> decisions_;
    AdrCheckpoint checkpoint_;
    AuditCompositor compositor_{kFlow};
};

TEST_F(EvidenceFlow, SealsEverythingAndVerifies) {
    // before and after bracket the sealing to bound generated_at.
    const base::Instant before = base::now_utc();
    const EvidenceBundle b = full_bundle();
    const base::Instant after = base::now_utc();
    // The identifier is fresh randomness (see NoIdentifierWithoutRandomness) rendered as 32
    // lowercase hex digits.
    EXPECT_THAT(b.bundle_id, MatchesRegex("urn:evidence:[0-9a-f]{32}"));
    EXPECT_LE(before, b.generated_at);
    EXPECT_LE(b.generated_at, after);
    EXPECT_EQ(b.issuer_did, anchor_.did());
    EXPECT_EQ(b.correlation_id, kFlow);
    EXPECT_EQ(b.subject_did, "did:key:z6MkSubject");
    EXPECT_FALSE(b.window_start);
    EXPECT_FALSE(b.window_end);
    EXPECT_EQ(b.decisions, decisions_);
    EXPECT_EQ(b.decisions_head, checkpoint_.head);
    EXPECT_EQ(b.stream_checkpoint, checkpoint_);
    EXPECT_EQ(b.custody, compositor_.entries());
    EXPECT_EQ(b.custody_root, compositor_.root_hash());
    EXPECT_EQ(b.digest(), hand_digest(b));
    // Checking the stored standard-base64 signature against hand_digest ties it to the published
    // layout, not just to digest().
    const auto signature = base::base64_std_decode(b.signature);
    ASSERT_TRUE(signature);
    EXPECT_THAT(anchor_.public_key().verify(hand_digest(b), *signature), Succeeds());

    const EvidenceReport report = made(b.verify(anchor_));
    // Report fields: correlation id, 3 records, 1 allowed, 2 denied, signals in first-seen order,
    // checkpoint verified, and 4 custody entries (two organisations with two records each).
    EXPECT_EQ(report, (EvidenceReport{kFlow, 3, 1, 2, {Signal::Expired, Signal::Revoked}, true, 4}));
    // Only the public key is needed.
    EXPECT_EQ(made(b.verify(made(TrustAnchor::from_did_key(anchor_.did())))), report);
}

// With nothing added, the head is the stream's genesis value, every optional part is absent and
// the report is all zeros with no checkpoint.
TEST(EvidenceBundle, AnEmptyBundleReplaysToTheGenesisHead) {
    const TrustAnchor anchor = did_key_anchor(KeyAlgorithm::P256);
    const EvidenceBundle b = made(EvidenceBundleBuilder(kFlow).seal(anchor));
    EXPECT_EQ(b.decisions_head, base::hex_encode(fixtures::hand_genesis()));
    EXPECT_FALSE(b.subject_did);
    EXPECT_FALSE(b.stream_checkpoint);
    EXPECT_TRUE(b.custody.empty());
    EXPECT_FALSE(b.custody_root);
    EXPECT_EQ(b.digest(), hand_digest(b));
    EXPECT_EQ(made(b.verify(anchor)), (EvidenceReport{kFlow, 0, 0, 0, {}, false, 0}));
}

// Records are sorted by seq: 2, 2, 5, 7. The two seq-2 records keep their given order, and the
// head is replayed over the sorted order.
TEST(EvidenceBundle, SortsRecordsBySeqStably) {
    const TrustAnchor anchor = did_key_anchor();
    const std::vector<AuthzDecision> given = {
        record_with(5, Decision::Allow, {}, "five"), record_with(2, Decision::Allow, {}, "two-a"),
        record_with(2, Decision::Deny, {}, "two-b"), record_with(7, Decision::Allow, {}, "seven")};
    const EvidenceBundle b = made(EvidenceBundleBuilder(kFlow).decisions(given).seal(anchor));
    std::vector<std::string> order;
    for (const AuthzDecision& d : b.decisions) order.push_back(d.subject_did);
    EXPECT_EQ(order, (std::vector<std::string>{"two-a", "two-b", "five", "seven"}));
    EXPECT_EQ(b.decisions_head, replay(b.decisions));
    EXPECT_THAT(b.verify(anchor), Succeeds());

    std::vector<AuthzDecision> zeros;
    // All equal at seq 0, so the stable sort leaves c, a, b untouched.
    for (const char* name : {"c", "a", "b"}) zeros.push_back(record_with(0, Decision::Allow, {}, name));
    const EvidenceBundle z = made(EvidenceBundleBuilder(kFlow).decisions(zeros).seal(anchor));
    EXPECT_EQ(z.decisions, zeros);
}

// custody_from on an empty compositor still sets custody_root, unlike a bundle built without
// custody_from, where it stays absent.
TEST_F(EvidenceFlow, ACompositorWithoutEntriesStillGivesARoot) {
    const AuditCompositor empty(kFlow);
    const EvidenceBundle b = made(EvidenceBundleBuilder(kFlow).custody_from(empty).seal(anchor_));
    EXPECT_TRUE(b.custody.empty());
    EXPECT_EQ(b.custody_root, empty.root_hash());
    EXPECT_EQ(made(b.verify(anchor_)).custody_entries, 0u);
    // Its correlation id is not compared with the bundle's.
    const EvidenceBundle other = made(EvidenceBundleBuilder("another").custody_from(compositor_).seal(anchor_));
    EXPECT_EQ(made(other.verify(anchor_)).custody_entries, 4u);
}

// The bundle identifier needs randomness, so sealing fails when the entropy source yields nothing.
TEST_F(EvidenceFlow, NoIdentifierWithoutRandomness) {
    EXPECT_THAT(EvidenceBundleBuilder(kFlow).decisions(decisions_).seal(anchor_, fixtures::no_entropy),
                ErrorIs(ErrorKind::EntropyUnavailable, "entropy source unavailable"));
}

// An anchor built from a did:key holds only the public key, so it can verify but not sign.
TEST_F(EvidenceFlow, AVerifyOnlyAnchorCannotSeal) {
    EXPECT_THAT(EvidenceBundleBuilder(kFlow).seal(made(TrustAnchor::from_did_key(anchor_.did()))),
                ErrorIs(ErrorKind::Crypto,
                        "cryptographic operation failed: verify-only trust anchor has no private key and cannot sign"));
}

// Every covered field but the issuer, changed after sealing.
TEST_F(EvidenceFlow, AnyCoveredChangeBreaksTheSignature) {
    // The issuer is left out because changing it trips the issuer check before the signature check
    // is reached.
    const EvidenceBundle sealed = full_bundle();
    ASSERT_THAT(sealed.verify(anchor_), Succeeds());
    // Each change touches one item hand_digest frames. Resetting subject_did or custody_root
    // counts as a change, because each held a non-empty value and absence frames as empty text.
    const std::vector<std::pair<const char*, std::function<void(EvidenceBundle&)>>> changes = {
        {"bundle_id", [](EvidenceBundle& b) { b.bundle_id.back() ^= 1; }},
        {"generated_at", [](EvidenceBundle& b) { b.generated_at.unix_seconds += 1; }},
        {"correlation_id", [](EvidenceBundle& b) { b.correlation_id += "x"; }},
        {"subject_did", [](EvidenceBundle& b) { b.subject_did.reset(); }},
        {"window_start",
         [](EvidenceBundle& b) {
             // One second differs from the absent window, which frames as zero.
             b.window_start = base::Instant{1, 0};
         }},
        {"window_end",
         [](EvidenceBundle& b) {
             b.window_end = base::Instant{1, 0};
         }},
        {"a record changed", [](EvidenceBundle& b) { b.decisions[1].decision = Decision::Allow; }},
        {"a record removed", [](EvidenceBundle& b) { b.decisions.pop_back(); }},
        {"a record added", [](EvidenceBundle& b) { b.decisions.push_back(b.decisions[0]); }},
        {"records reordered", [](EvidenceBundle& b) { std::swap(b.decisions[0], b.decisions[1]); }},
        {"decisions_head", [](EvidenceBundle& b) { b.decisions_head[0] ^= 1; }},
        {"checkpoint removed", [](EvidenceBundle& b) { b.stream_checkpoint.reset(); }},
        {"checkpoint count", [](EvidenceBundle& b) { b.stream_checkpoint->count += 1; }},
        {"checkpoint signature", [](EvidenceBundle& b) { b.stream_checkpoint->signature = "AAAA"; }},
        {"custody entry", [](EvidenceBundle& b) { b.custody[0].commitment[0] ^= 1; }},
        {"custody entry time", [](EvidenceBundle& b) { b.custody[0].timestamp.unix_seconds -= 1; }},
        {"custody reordered", [](EvidenceBundle& b) { std::swap(b.custody[0], b.custody[1]); }},
        {"custody removed", [](EvidenceBundle& b) { b.custody.pop_back(); }},
        {"custody_root", [](EvidenceBundle& b) { b.custody_root.reset(); }},
    };
    // Each change is applied to a fresh copy, and its name is printed on failure.
    for (const auto& [name, change] : changes) {
        EvidenceBundle changed = sealed;
        change(changed);
        EXPECT_THAT(changed.verify(anchor_), ErrorIs(ErrorKind::VcProof, kDoesNotVerify)) << name;
    }
    EvidenceBundle fraction = sealed;
    // Wrapping modulo a billion keeps the nanosecond field in range; since only whole seconds are
    // framed, the signature still holds.
    fraction.generated_at.nanos = (fraction.generated_at.nanos + 1) % 1'000'000'000;
    EXPECT_THAT(fraction.verify(anchor_), Succeeds()) << "the digest sees whole seconds";
}

// An empty subject and root frame like absent ones. A window at {0, 0} or {0, 999} frames as zero
// seconds like an absent one, so the digest is unchanged.
TEST_F(EvidenceFlow, AbsentAndEmptyDigestAlike) {
    const EvidenceBundle sealed = made(EvidenceBundleBuilder(kFlow).seal(anchor_));
    EvidenceBundle empty = sealed;
    empty.subject_did = "";
    empty.custody_root = "";
    empty.window_start = base::Instant{0, 0};
    empty.window_end = base::Instant{0, 999};
    EXPECT_EQ(empty.digest(), sealed.digest());
    EXPECT_THAT(empty.verify(anchor_), Succeeds());
}

// The checks in their order: issuer, encoding, signature, head, checkpoint.
TEST_F(EvidenceFlow, VerifyFailuresInOrder) {
    const EvidenceBundle sealed = full_bundle();
    const TrustAnchor other = did_key_anchor();
    // Against a different anchor the issuer check comes first, so even an undecodable signature
    // reports an issuer mismatch.
    EvidenceBundle garbled = sealed;
    garbled.signature = "AAAAA===";
    EXPECT_THAT(
        garbled.verify(other),
        ErrorIs(ErrorKind::VcProof, "VC proof verification failed: evidence bundle issuer does not match the anchor"));
    // With padding required, every refused text is an encoding fault.
    for (const char* text : {"AAAAA===", "not base64!=", "AAA", "AA==AA=="}) {
        garbled.signature = text;
        EXPECT_THAT(
            garbled.verify(anchor_),
            ErrorIs(ErrorKind::VcProof, "VC proof verification failed: signature base64: invalid Base64 encoding"))
            << text;
    }

    // Same DID, another key: the signature does not verify.
    EvidenceBundle foreign = sealed;
    // Issuer and anchor now agree, but the signature was made by anchor_ over a digest that held
    // anchor_'s DID.
    foreign.issuer_did = other.did();
    EXPECT_THAT(foreign.verify(other), ErrorIs(ErrorKind::VcProof, kDoesNotVerify));

    // Dropping a record and signing again passes the signature check, but replaying the two
    // remaining records no longer gives the sealed head.
    EvidenceBundle head = sealed;
    head.decisions.pop_back();
    EXPECT_THAT(
        resigned(head).verify(anchor_),
        ErrorIs(ErrorKind::VcProof, "VC proof verification failed: decision records do not match the sealed head"));

    EvidenceBundle checkpoint = sealed;
    // The bundle is signed again, but the checkpoint's own signature still covers the old count.
    checkpoint.stream_checkpoint->count += 1;
    EXPECT_THAT(resigned(checkpoint).verify(anchor_),
                ErrorIs(ErrorKind::VcProof, "VC proof verification failed: checkpoint signature does not verify"));
    EvidenceBundle foreign_checkpoint = sealed;
    // A checkpoint signed by another anchor is refused on its issuer before its signature is
    // checked.
    foreign_checkpoint.stream_checkpoint = made(AdrStream().sign_checkpoint(other));
    EXPECT_THAT(
        resigned(foreign_checkpoint).verify(anchor_),
        ErrorIs(ErrorKind::VcProof, "VC proof verification failed: checkpoint issuer does not match the anchor"));

    // A checkpoint of another head still verifies: it is not compared.
    const EvidenceBundle unrelated = made(EvidenceBundleBuilder(kFlow)
                                              .decisions(decisions_)
                                              .stream_checkpoint(made(AdrStream().sign_checkpoint(anchor_)))
                                              .seal(anchor_));
    EXPECT_TRUE(made(unrelated.verify(anchor_)).checkpoint_verified);
}

TEST_F(EvidenceFlow, ReportsEachSignalOnceInFirstSeenOrder) {
    // Signals repeat both across records and within one record, to show that both kinds of
    // duplicate collapse.
    const std::vector<AuthzDecision> records = {
        record_with(0, Decision::Deny, {Signal::Expired}, "a"),
        record_with(1, Decision::Deny, {Signal::Revoked, Signal::Expired}, "b"),
        record_with(2, Decision::Deny, {Signal::Expired, Signal::Other, Signal::Other}, "c"),
        record_with(3, Decision::Allow, {}, "d"),
    };
    const EvidenceReport report =
        made(made(EvidenceBundleBuilder(kFlow).decisions(records).seal(anchor_)).verify(anchor_));
    // Each signal appears once, in the order first seen over the sorted records: Expired from seq
    // 0, Revoked from seq 1, Other from seq 2.
    EXPECT_EQ(report.signals, (std::vector<Signal>{Signal::Expired, Signal::Revoked, Signal::Other}));
    EXPECT_EQ(report.allowed, 1u);
    EXPECT_EQ(report.denied, 3u);
    // No checkpoint was given, so none is reported as verified.
    EXPECT_FALSE(report.checkpoint_verified);
}

}  // namespace
}  // namespace orvane::core
