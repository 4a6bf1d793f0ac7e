/*
 * Tests AuditCompositor, which verifies each organisation's exported commitments for one flow
 * against that organisation's anchor. It merges them into a sorted list of CompositeEntry values
 * with a root hash. hand_root rebuilds that root by hand: the flow id framed under the commitment
 * signing tag, then each entry's organisation, seq, whole seconds and commitment. The tests pin
 * the root for zero and one entries, independence from ingest order, idempotence, the sort key,
 * which entries a failed ingest keeps, and how revealed records are checked against held entries.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/hex.hpp"
#include "core/audit/audit_compositor.hpp"
#include "core/audit/audit_fixtures.hpp"
#include "core/audit/audit_log.hpp"
#include "core/audit/signed_digest.hpp"
#include "support/core_fixtures.hpp"

namespace orvane::core {
namespace {

using fixtures::did_key_anchor;
using fixtures::ErrorIs;
using fixtures::Framing;
using fixtures::made;
using fixtures::Succeeds;

constexpr char kFlow[] = "flow-1";

// An organisation's log of one flow with `n` records, and its anchor.
struct Org {
    explicit Org(int n, KeyAlgorithm algorithm = KeyAlgorithm::Ed25519)
        : anchor(did_key_anchor(algorithm)), log(kFlow, anchor.did()) {
        for (int i = 0; i < n; ++i) made(log.record("did:key:z6MkAgent", "step " + std::to_string(i), "ok"));
    }
    std::vector<AuditCommitment> exported() const { return made(log.export_commitments(anchor)); }

    TrustAnchor anchor;
    AuditLog log;
};

// The tag matches hand_signing_payload, so with no entries the digest covers the flow id alone,
// and with one entry it equals that entry's commitment signing payload.
std::string hand_root(const std::string& correlation_id, const std::vector<CompositeEntry>& entries) {
    Framing f("orvane-audit-commitment-v1");
    f.text(correlation_id);
    for (const CompositeEntry& e : entries) {
        // Seq and seconds go in as 8-byte little-endian values; nanoseconds are never framed, so
        // they can change the order of entries but not the bytes hashed for each.
        f.text(e.org_id).le(e.seq, 8).le(static_cast<std::uint64_t>(e.timestamp.unix_seconds), 8).text(e.commitment);
    }
    return base::hex_encode(f.digest());
}

// A commitment signed by `anchor` with whatever fields the test chose.
AuditCommitment signed_commitment(const TrustAnchor& anchor, std::uint64_t seq, base::Instant timestamp,
                                  std::string commitment, std::string correlation_id = kFlow) {
    AuditCommitment c{std::move(correlation_id), anchor.did(), seq, timestamp, std::move(commitment), {}};
    // The signature starts empty and is filled only after the other fields are set, because
    // signing_payload is computed from them.
    c.signature = made(sign_digest(anchor, c.signing_payload()));
    return c;
}

TEST(AuditCompositor, AnEmptyCompositorsRootCoversTheFlowAlone) {
    const AuditCompositor compositor(kFlow);
    EXPECT_EQ(compositor.size(), 0u);
    // The flow id is framed even with no entries, so two flows' empty roots differ.
    EXPECT_EQ(compositor.root_hash(), base::hex_encode(Framing("orvane-audit-commitment-v1").text(kFlow).digest()));
    EXPECT_NE(AuditCompositor("flow-2").root_hash(), compositor.root_hash());
}

TEST(AuditCompositor, OneEntrysRootIsItsCommitmentsSigningPayload) {
    const Org org(1);
    AuditCompositor compositor(kFlow);
    const auto exported = org.exported();
    ASSERT_THAT(compositor.ingest(exported, org.anchor), Succeeds());
    ASSERT_EQ(compositor.size(), 1u);
    EXPECT_EQ(compositor.root_hash(), base::hex_encode(exported[0].signing_payload()));
    // The entry takes its org_id from the anchor's DID and keeps the commitment's seq, timestamp
    // and commitment.
    EXPECT_EQ(compositor.entries()[0],
              (CompositeEntry{org.anchor.did(), 0, exported[0].timestamp, exported[0].commitment}));
}

TEST(AuditCompositor, IngestIsIdempotentAndItsOrderDoesNotMatter) {
    const Org a(3);
    // The second organisation uses a P-256 key, so both key algorithms pass ingest.
    const Org b(2, KeyAlgorithm::P256);
    AuditCompositor ab(kFlow);
    AuditCompositor ba(kFlow);
    ASSERT_THAT(ab.ingest(a.exported(), a.anchor), Succeeds());
    ASSERT_THAT(ab.ingest(b.exported(), b.anchor), Succeeds());
    ASSERT_THAT(ba.ingest(b.exported(), b.anchor), Succeeds());
    ASSERT_THAT(ba.ingest(a.exported(), a.anchor), Succeeds());
    // 3 + 2 entries, the same in either ingest order, because entries are kept sorted rather than
    // in arrival order.
    EXPECT_EQ(ab.size(), 5u);
    EXPECT_EQ(ab.entries(), ba.entries());
    EXPECT_EQ(ab.root_hash(), ba.root_hash());
    EXPECT_EQ(ab.root_hash(), hand_root(kFlow, ab.entries()));

    const std::string root = ab.root_hash();
    // Re-ingesting an identical list succeeds without adding entries, and an empty list changes
    // nothing.
    ASSERT_THAT(ab.ingest(a.exported(), a.anchor), Succeeds());
    EXPECT_EQ(ab.size(), 5u);
    EXPECT_EQ(ab.root_hash(), root);
    ASSERT_THAT(ab.ingest({}, a.anchor), Succeeds());
    EXPECT_EQ(ab.root_hash(), root);
}

// Time to the nanosecond first, then the organisation's bytes (a prefix
// first), then seq; the root hashes whole seconds only.
TEST(AuditCompositor, OrdersByNanosecondThenOrganisationThenSeq) {
    const TrustAnchor x = did_key_anchor();
    const TrustAnchor y = did_key_anchor();
    // first names whichever anchor's DID sorts lower, so the expected order does not depend on the
    // keys drawn.
    const auto& [first, second] = x.did() < y.did() ? std::pair(&x, &y) : std::pair(&y, &x);
    const base::Instant t{1'714'564'800, 500};
    const base::Instant earlier{1'714'564'800, 499};
    AuditCompositor compositor(kFlow);
    // The second organisation's list arrives out of seq order, with its earliest entry last.
    ASSERT_THAT(
        compositor.ingest(std::vector{signed_commitment(*second, 1, t, "s1"), signed_commitment(*second, 0, t, "s0"),
                                      signed_commitment(*second, 2, earlier, "s2")},
                          *second),
        Succeeds());
    ASSERT_THAT(compositor.ingest(std::vector{signed_commitment(*first, 9, t, "f9")}, *first), Succeeds());
    std::vector<std::string> order;
    for (const CompositeEntry& e : compositor.entries()) order.push_back(e.commitment);
    // s2 leads by its smaller fraction. At t, the first organisation's f9 precedes s0 and s1
    // despite its higher seq, and s0 precedes s1 by seq.
    EXPECT_EQ(order, (std::vector<std::string>{"s2", "f9", "s0", "s1"}));
    EXPECT_EQ(compositor.root_hash(), hand_root(kFlow, compositor.entries()));

    // The same entries with the fractions dropped hash the same: only their
    // order, taken from the nanoseconds, differs.
    std::vector<CompositeEntry> whole = compositor.entries();
    for (CompositeEntry& e : whole) e.timestamp.nanos = 0;
    EXPECT_EQ(hand_root(kFlow, whole), compositor.root_hash());
}

TEST(AuditCompositor, ByteOrderOfOrganisationsPutsAPrefixFirst) {
    // Entries of two organisations at one instant, ingested as one list each;
    // the anchors' DIDs are did:key texts of one length, so the byte order of
    // their texts decides.
    const Org a(1);
    const Org b(1);
    AuditCompositor compositor(kFlow);
    std::vector<AuditCommitment> ca = a.exported();
    std::vector<AuditCommitment> cb = b.exported();
    // Both commitments are re-signed at one instant and keep their commitment text, so only the
    // organisation can decide the order.
    ca[0] = signed_commitment(a.anchor, 0, base::Instant{5, 0}, ca[0].commitment);
    cb[0] = signed_commitment(b.anchor, 0, base::Instant{5, 0}, cb[0].commitment);
    // b goes in first, so the result cannot come from ingest order.
    ASSERT_THAT(compositor.ingest(cb, b.anchor), Succeeds());
    ASSERT_THAT(compositor.ingest(ca, a.anchor), Succeeds());
    EXPECT_EQ(compositor.entries()[0].org_id, std::min(a.anchor.did(), b.anchor.did()));
}

TEST(AuditCompositor, RefusalsAndWhatTheyKeep) {
    const Org a(4);
    const Org b(2);
    const std::vector<AuditCommitment> genuine = a.exported();

    struct Case {
        const char* name;
        std::vector<AuditCommitment> list;
        const TrustAnchor* anchor;
        std::string message;
        std::size_t kept;  // entries held afterwards, from a fresh compositor
    };
    std::vector<AuditCommitment> other_flow = genuine;
    // The third commitment is validly signed but for flow-2, so ingest fails there after keeping
    // the first two.
    other_flow[2] = signed_commitment(a.anchor, 2, genuine[2].timestamp, genuine[2].commitment, "flow-2");
    std::vector<AuditCommitment> altered = {genuine[0], genuine[0]};
    // The twin with a changed commitment keeps the original signature, so it fails the signature
    // check before it could count as a conflict with its seq 0 original.
    altered[1].commitment = std::string(64, 'f');
    std::vector<AuditCommitment> conflicting = {genuine[0], genuine[1],
                                                signed_commitment(a.anchor, 0, genuine[0].timestamp, "other")};
    std::vector<AuditCommitment> bad_base64 = {genuine[0], genuine[1]};
    // Dropping the last character breaks the second signature's padding after the first commitment
    // was kept.
    bad_base64[1].signature.pop_back();
    // b's export under a's anchor fails on its first entry, so nothing is kept.
    const std::vector<Case> cases = {
        {"another flow, third", other_flow, &a.anchor,
         "VC proof verification failed: commitment correlation_id does not match", 2},
        {"another organisation's anchor", b.exported(), &a.anchor,
         "VC proof verification failed: commitment org_id does not match the anchor", 0},
        {"an altered twin fails its signature, not the conflict check", altered, &a.anchor,
         "VC proof verification failed: commitment signature does not verify", 1},
        {"a signed conflict", conflicting, &a.anchor,
         "VC proof verification failed: conflicting commitment for " + a.anchor.did() + " seq 0", 2},
        {"broken Base64", bad_base64, &a.anchor,
         "VC proof verification failed: signature base64: invalid Base64 encoding", 1},
    };
    for (const Case& c : cases) {
        AuditCompositor compositor(kFlow);
        EXPECT_THAT(compositor.ingest(c.list, *c.anchor), ErrorIs(ErrorKind::VcProof, c.message)) << c.name;
        ASSERT_EQ(compositor.size(), c.kept) << c.name;
        for (std::size_t i = 0; i < c.kept; ++i) {
            // Whatever was kept is a's genuine entries from seq 0 upward, in order.
            EXPECT_EQ(compositor.entries()[i].commitment, genuine[i].commitment) << c.name;
        }
        // After every refusal, the root still matches the entries actually held.
        EXPECT_EQ(compositor.root_hash(), hand_root(kFlow, compositor.entries())) << c.name;
    }
}

// A failure after entries were added keeps them in order among the entries
// held before.
TEST(AuditCompositor, APartialIngestKeepsTheOrder) {
    const Org a(2);
    const Org b(3);
    AuditCompositor compositor(kFlow);
    ASSERT_THAT(compositor.ingest(a.exported(), a.anchor), Succeeds());
    std::vector<AuditCommitment> list = b.exported();
    // b's third commitment gets the first one's signature, so the ingest fails after adding b's
    // first two.
    list[2].signature = list[0].signature;
    EXPECT_THAT(compositor.ingest(list, b.anchor),
                ErrorIs(ErrorKind::VcProof, "VC proof verification failed: commitment signature does not verify"));
    EXPECT_EQ(compositor.size(), 4u);
    EXPECT_TRUE(std::is_sorted(
        compositor.entries().begin(), compositor.entries().end(), [](const CompositeEntry& l, const CompositeEntry& r) {
            return std::tie(l.timestamp, l.org_id, l.seq) < std::tie(r.timestamp, r.org_id, r.seq);
        }));
    // The rest can follow later.
    ASSERT_THAT(compositor.ingest(b.exported(), b.anchor), Succeeds());
    EXPECT_EQ(compositor.size(), 5u);
}

TEST(AuditCompositor, VerifiesRevealedRecords) {
    const Org a(2);
    AuditCompositor compositor(kFlow);
    // Before any ingest there is no entry to check the record against, which is an error rather
    // than false.
    EXPECT_THAT(compositor.verify_revealed(*a.log.reveal(0)),
                ErrorIs(ErrorKind::VcProof, "VC proof verification failed: no composited entry for this record"));
    ASSERT_THAT(compositor.ingest(a.exported(), a.anchor), Succeeds());
    const AuditRecord record = *a.log.reveal(1);
    EXPECT_EQ(made(compositor.verify_revealed(record)), true);

    AuditRecord same_second = record;
    // Moves the fraction within the same second, wrapping to zero at the last nanosecond; the
    // entry is still found and matches.
    same_second.timestamp.nanos = (record.timestamp.nanos + 1) % 1'000'000'000;
    EXPECT_EQ(made(compositor.verify_revealed(same_second)), true);
    AuditRecord outcome = record;
    outcome.outcome = "denied";
    EXPECT_EQ(made(compositor.verify_revealed(outcome)), false);
    AuditRecord salt = record;
    salt.salt[0] ^= 0x80;
    EXPECT_EQ(made(compositor.verify_revealed(salt)), false);
    AuditRecord flow = record;
    flow.correlation_id = "flow-2";
    // A different flow still finds the entry and yields false, while a seq with no held entry is
    // an error.
    EXPECT_EQ(made(compositor.verify_revealed(flow)), false);
    AuditRecord moved = record;
    moved.seq = 7;
    EXPECT_THAT(compositor.verify_revealed(moved),
                ErrorIs(ErrorKind::VcProof, "VC proof verification failed: no composited entry for this record"));
}

}  // namespace
}  // namespace orvane::core
