/*
 * Exercises AuditLog, which keeps numbered, salted records for one correlation id and organisation
 * and exports them as signed commitments. record() returns the new record's sequence number and
 * stores a 16-byte salt and a timestamp with it; reveal(seq) gives the stored record back, or
 * nothing past the end. export_commitments(anchor) first compares the anchor's DID with the log's
 * org id, then signs each record's commitment in sequence order with the anchor's private key. The
 * fixtures' hand_commitment and hand_signing_payload rebuild the expected bytes apart from the
 * log, so a change to either format shows up here.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/base64.hpp"
#include "core/audit/audit_fixtures.hpp"
#include "core/audit/audit_log.hpp"
#include "support/core_fixtures.hpp"

namespace orvane::core {
namespace {

using fixtures::did_key_anchor;
using fixtures::ErrorIs;
using fixtures::made;
using fixtures::Succeeds;

// The correlation id every log here is built with; each record and each exported commitment must
// carry it back unchanged.
constexpr char kFlow[] = "flow-1";
// The exact refusal text for a mismatched anchor: the VcProof kind's prefix followed by the cause,
// shared by every refusal check below.
constexpr char kAnchorMismatch[] = "VC proof verification failed: anchor does not match this log's org";

// The log stores fields as given and numbers records 0, 1, 2 in call order, independent of their
// content.
TEST(AuditLog, NumbersRecordsFromZeroAndKeepsThemAsGiven) {
    AuditLog log(kFlow, "did:web:org-a.example");
    EXPECT_EQ(log.size(), 0u);
    // A new log has no record 0; reveal reports absence rather than failing.
    EXPECT_FALSE(log.reveal(0));
    // The clock is read before and after the two calls, so each record's timestamp must fall
    // between the two readings; this shows the time is taken inside record().
    const base::Instant before = base::now_utc();
    EXPECT_EQ(made(log.record("did:key:z6MkA", "search", "ok")), 0u);
    // Three empty texts are still a record, and it takes the next number, 1.
    EXPECT_EQ(made(log.record("", "", "")), 1u);
    const base::Instant after = base::now_utc();
    EXPECT_EQ(log.size(), 2u);

    const auto first = log.reveal(0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->correlation_id, kFlow);
    EXPECT_EQ(first->org_id, "did:web:org-a.example");
    EXPECT_EQ(first->seq, 0u);
    EXPECT_EQ(first->agent_did, "did:key:z6MkA");
    EXPECT_EQ(first->action, "search");
    EXPECT_EQ(first->outcome, "ok");
    // The salt length is fixed at 16 bytes whatever the inputs.
    EXPECT_EQ(first->salt.size(), 16u);
    EXPECT_LE(before, first->timestamp);
    EXPECT_LE(first->timestamp, after);
    const auto second = log.reveal(1);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->seq, 1u);
    EXPECT_EQ(second->agent_did, "") << "empty texts are stored unchanged";

    // One past the last record and the largest seq both give nothing; UINT64_MAX must not wrap
    // round to an existing index.
    EXPECT_FALSE(log.reveal(2));
    EXPECT_FALSE(log.reveal(UINT64_MAX));
}

// Two records alike in every chosen field, made in the same second, differ
// in their commitments through their salts.
TEST(AuditLog, SaltsAreFreshForEveryRecord) {
    // Sets keep only distinct values, so a final size of 8 proves that no two of the eight salts
    // and no two of the eight commitments coincide.
    std::set<std::string> commitments;
    std::set<base::Bytes> salts;
    for (int i = 0; i < 8; ++i) {
        // A new log each round means each record has seq 0 and the same chosen fields, so only the
        // salt separates their commitments.
        AuditLog log(kFlow, "did:web:org-a.example");
        made(log.record("did:key:z6MkA", "search", "ok"));
        const AuditRecord record = *log.reveal(0);
        salts.insert(record.salt);
        commitments.insert(record.commitment());
    }
    EXPECT_EQ(salts.size(), 8u);
    EXPECT_EQ(commitments.size(), 8u);
}

TEST(AuditLog, NoRecordWithoutASalt) {
    AuditLog log(kFlow, "did:web:org-a.example");
    made(log.record("did:key:z6MkA", "search", "ok"));
    // The fourth argument replaces the log's entropy source with one that fails; the call must
    // return EntropyUnavailable instead of storing an unsalted record.
    EXPECT_THAT(log.record("did:key:z6MkA", "deploy", "ok", fixtures::no_entropy),
                ErrorIs(ErrorKind::EntropyUnavailable, "entropy source unavailable"));
    EXPECT_EQ(log.size(), 1u);
    EXPECT_FALSE(log.reveal(1));
    EXPECT_EQ(made(log.record("did:key:z6MkA", "deploy", "ok")), 1u) << "the failed call took no sequence number";
}

TEST(AuditLog, ExportSignsEveryRecordsCommitmentInOrder) {
    for (const KeyAlgorithm algorithm : {KeyAlgorithm::Ed25519, KeyAlgorithm::P256}) {
        const TrustAnchor anchor = did_key_anchor(algorithm);
        AuditLog log(kFlow, anchor.did());
        for (const char* action : {"search", "read", "write"}) made(log.record("did:key:z6MkA", action, "ok"));
        // Exporting neither removes nor reorders records: element i must describe reveal(i).
        const auto commitments = made(log.export_commitments(anchor));
        ASSERT_EQ(commitments.size(), 3u);
        for (std::uint64_t i = 0; i < 3; ++i) {
            const AuditCommitment& c = commitments[i];
            const AuditRecord record = *log.reveal(i);
            EXPECT_EQ(c.correlation_id, kFlow);
            EXPECT_EQ(c.org_id, anchor.did());
            EXPECT_EQ(c.seq, i);
            EXPECT_EQ(c.timestamp, record.timestamp) << "the full precision is carried";
            // The log's commitment must equal one computed by hand from the same record, salt
            // included.
            EXPECT_EQ(c.commitment, fixtures::hand_commitment(record));
            EXPECT_EQ(c.signing_payload(), fixtures::hand_signing_payload(c));
            // The signature travels as standard base64 and must decode before it can be checked.
            const auto signature = base::base64_std_decode(c.signature);
            ASSERT_TRUE(signature);
            // The raw signature is checked with the anchor's public key over a payload built by
            // hand, and then through AuditCommitment::verify, so both paths agree.
            EXPECT_THAT(anchor.public_key().verify(fixtures::hand_signing_payload(c), *signature), Succeeds());
            EXPECT_THAT(c.verify(anchor), Succeeds());
        }
        // The export left all three records in place.
        EXPECT_EQ(log.size(), 3u);
    }
}

// Ed25519 signatures are deterministic and nothing is drawn afresh.
TEST(AuditLog, ExportIsRepeatable) {
    const TrustAnchor anchor = did_key_anchor();
    AuditLog log(kFlow, anchor.did());
    made(log.record("did:key:z6MkA", "search", "ok"));
    made(log.record("did:key:z6MkB", "read", "denied"));
    // Two exports of the same log compare equal element for element, signatures included.
    EXPECT_EQ(made(log.export_commitments(anchor)), made(log.export_commitments(anchor)));
}

TEST(AuditLog, ExportRefusesAnotherOrganisationsAnchorEvenWhenEmpty) {
    const TrustAnchor anchor = did_key_anchor();
    // A second anchor; the test relies on its DID differing from the first one's.
    const TrustAnchor other = did_key_anchor();
    AuditLog empty(kFlow, anchor.did());
    // An empty log with its own anchor exports an empty list without error.
    EXPECT_THAT(empty.export_commitments(anchor), Succeeds());
    EXPECT_TRUE(made(empty.export_commitments(anchor)).empty());
    // The org check runs before any record is looked at, so even an empty log refuses a foreign
    // anchor.
    EXPECT_THAT(empty.export_commitments(other), ErrorIs(ErrorKind::VcProof, kAnchorMismatch));

    AuditLog log(kFlow, anchor.did());
    made(log.record("did:key:z6MkA", "search", "ok"));
    EXPECT_THAT(log.export_commitments(other), ErrorIs(ErrorKind::VcProof, kAnchorMismatch));
    // The DID is compared byte for byte.
    AuditLog upper(kFlow, "DID:KEY:" + anchor.did().substr(8));
    EXPECT_THAT(upper.export_commitments(anchor), ErrorIs(ErrorKind::VcProof, kAnchorMismatch));
}

TEST(AuditLog, AVerifyOnlyAnchorCannotExport) {
    const TrustAnchor anchor = did_key_anchor();
    // Built from the DID text alone, this anchor carries the public key only.
    const TrustAnchor verify_only = made(TrustAnchor::from_did_key(anchor.did()));
    AuditLog log(kFlow, anchor.did());
    made(log.record("did:key:z6MkA", "search", "ok"));
    // Signing is attempted per record, so the missing private key surfaces as a Crypto error once
    // there is a record to sign.
    EXPECT_THAT(log.export_commitments(verify_only),
                ErrorIs(ErrorKind::Crypto,
                        "cryptographic operation failed: verify-only trust anchor has no private key and cannot sign"));
    // With nothing to sign there is nothing to fail.
    AuditLog empty(kFlow, anchor.did());
    // The org matches and no record needs a signature, so the verify-only anchor succeeds with an
    // empty export.
    EXPECT_THAT(empty.export_commitments(verify_only), Succeeds());
    // What it signed, it verifies.
    for (const AuditCommitment& c : made(log.export_commitments(anchor)))
        EXPECT_THAT(c.verify(verify_only), Succeeds());
}

}  // namespace
}  // namespace orvane::core
