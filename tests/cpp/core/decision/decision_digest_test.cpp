/*
 * Checks that `AuthzDecision::digest` matches a SHA-256 framed by hand from the fixture header's
 * table. The framing is tested field by field, and the tests pin which edits leave the digest
 * unchanged and which do not. Each test copies `full_record` or `sparse_record`, applies one
 * change held in a lambda, and compares digests. The digest leaves out `seq` and the nanoseconds
 * of the timestamp. It writes absent `action` and `reason` as empty text. Every other covered
 * field, and the order of the signals, moves the digest.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/hex.hpp"
#include "core/decision/authz_decision.hpp"
#include "core/decision/decision_fixtures.hpp"

namespace orvane::core {
namespace {

using fixtures::full_record;
using fixtures::hand_record_digest;
using fixtures::sparse_record;
using ::testing::MatchesRegex;

// The expected signal texts are passed in the record's own order, repeats included, so `digest`
// must frame signals as an ordered list and must not deduplicate them.
TEST(AuthzDecisionDigest, IsTheHandFramedTable) {
    const AuthzDecision full = full_record();
    EXPECT_EQ(full.digest(), hand_record_digest(full, "verify_rooted", {"expired", "other", "expired"}));
    const AuthzDecision sparse = sparse_record();
    EXPECT_EQ(sparse.digest(), hand_record_digest(sparse, "verify", {}));

    // Each optional field present alone, the rest absent.
    const std::vector<std::function<void(AuthzDecision&)>> one_each = {
        [](AuthzDecision& r) { r.action = "read"; },
        [](AuthzDecision& r) { r.principal_did = "did:web:p"; },
        [](AuthzDecision& r) { r.accountable_party = "desk"; },
        [](AuthzDecision& r) { r.party_version = 3; },
        [](AuthzDecision& r) { r.party_commitment = "c0ffee"; },
        [](AuthzDecision& r) { r.evaluation = Decision::Deny; },
        [](AuthzDecision& r) { r.admission = Decision::Allow; },
        [](AuthzDecision& r) { r.accountability_source = "policy"; },
        [](AuthzDecision& r) { r.reason = "because"; },
    };
    // Each lambda runs on a fresh sparse record, so only one optional field is present at a time.
    // The index in `SCOPED_TRACE` names the failing lambda.
    for (std::size_t i = 0; i < one_each.size(); ++i) {
        SCOPED_TRACE(i);
        AuthzDecision r = sparse_record();
        one_each[i](r);
        EXPECT_EQ(r.digest(), hand_record_digest(r, "verify", {}));
    }

    // The seconds are signed, and the floor of the instant: half a second
    // before the epoch is -1.
    AuthzDecision early = sparse_record();
    // Minus one second plus half a second is -0.5 s. The hand framing casts the signed seconds to
    // an unsigned 64-bit value, so -1 is framed as eight 0xff bytes, and the nanoseconds are left
    // out.
    early.timestamp = base::Instant{-1, 500'000'000};
    EXPECT_EQ(early.digest(), hand_record_digest(early, "verify", {}));
}

// A SHA-256 digest has 32 bytes, which gives 64 hex characters. The regex admits only lowercase.
TEST(AuthzDecisionDigest, HexIsTheDigestInLowercase) {
    const AuthzDecision r = full_record();
    EXPECT_THAT(r.digest_hex(), MatchesRegex("[0-9a-f]{64}"));
    EXPECT_EQ(r.digest_hex(), base::hex_encode(r.digest()));
}

// What the digest leaves out, and where absent and empty read alike.
TEST(AuthzDecisionDigest, Invariances) {
    // Each entry names its change so that a failing `EXPECT` can say which supposedly ignored
    // field moved the digest.
    const AuthzDecision base_record = full_record();
    const std::vector<std::pair<const char*, std::function<void(AuthzDecision&)>>> same = {
        {"seq", [](AuthzDecision& r) { r.seq = 0; }},
        {"fraction of the second", [](AuthzDecision& r) { r.timestamp.nanos = 0; }},
        {"another fraction", [](AuthzDecision& r) { r.timestamp.nanos = 999'999'999; }},
    };
    for (const auto& [name, change] : same) {
        AuthzDecision r = base_record;
        change(r);
        EXPECT_EQ(r.digest(), base_record.digest()) << name;
    }

    // The hand framing writes `action` and `reason` through `value_or("")`, so a missing value and
    // an empty text both become an eight-byte zero length.
    AuthzDecision absent = sparse_record();
    AuthzDecision empty = sparse_record();
    empty.action = "";
    empty.reason = "";
    EXPECT_EQ(absent.digest(), empty.digest()) << "action and reason: absent and empty alike";

    AuthzDecision empty_principal = sparse_record();
    empty_principal.principal_did = "";
    // `principal_did` goes through `optional_text`, so absent is the single byte 0x00 and empty is
    // 0x01 followed by a zero length.
    EXPECT_NE(absent.digest(), empty_principal.digest()) << "principal: 0x00 against 0x01 and eight zero bytes";

    AuthzDecision version_zero = sparse_record();
    version_zero.party_version = 0;
    // Absent is framed as 0x00, while zero is framed as 0x01 followed by eight zero bytes, so the
    // two must differ.
    EXPECT_NE(absent.digest(), version_zero.digest()) << "party_version: absent against 0";
}

// Any other change shows, the order of the signals included.
TEST(AuthzDecisionDigest, EveryCoveredFieldCounts) {
    // Each change moves the field away from its value in `full_record`. For example, `id` ends in
    // 'f' and becomes '0', and `max_depth` goes from 7 to 8.
    const AuthzDecision base_record = full_record();
    const std::vector<std::pair<const char*, std::function<void(AuthzDecision&)>>> changes = {
        {"id", [](AuthzDecision& r) { r.id.back() = '0'; }},
        {"whole second", [](AuthzDecision& r) { r.timestamp.unix_seconds += 1; }},
        {"kind", [](AuthzDecision& r) { r.kind = DecisionKind::Verify; }},
        {"decision", [](AuthzDecision& r) { r.decision = Decision::Allow; }},
        {"subject", [](AuthzDecision& r) { r.subject_did += "x"; }},
        {"root agent", [](AuthzDecision& r) { r.root_agent_did += "x"; }},
        {"issuer", [](AuthzDecision& r) { r.issuer_did += "x"; }},
        {"vc_id", [](AuthzDecision& r) { r.vc_id += "x"; }},
        {"action", [](AuthzDecision& r) { r.action = "read"; }},
        {"action cleared", [](AuthzDecision& r) { r.action.reset(); }},
        {"principal", [](AuthzDecision& r) { r.principal_did.reset(); }},
        {"accountable party", [](AuthzDecision& r) { r.accountable_party = "other desk"; }},
        {"party version", [](AuthzDecision& r) { r.party_version = 1; }},
        {"party commitment", [](AuthzDecision& r) { r.party_commitment.reset(); }},
        {"evaluation", [](AuthzDecision& r) { r.evaluation = Decision::Deny; }},
        {"admission", [](AuthzDecision& r) { r.admission.reset(); }},
        {"accountability source", [](AuthzDecision& r) { r.accountability_source = "policy"; }},
        {"depth", [](AuthzDecision& r) { r.depth = 0; }},
        {"max depth", [](AuthzDecision& r) { r.max_depth = 8; }},
        {"signal order", [](AuthzDecision& r) { std::swap(r.signals[0], r.signals[1]); }},
        {"a signal more", [](AuthzDecision& r) { r.signals.push_back(Signal::Revoked); }},
        {"no signals", [](AuthzDecision& r) { r.signals.clear(); }},
        {"reason", [](AuthzDecision& r) { r.reason = "other"; }},
        // Framing keeps neighbours apart: a character moved across a boundary.
        {"subject into root",
         [](AuthzDecision& r) {
             // Both DIDs are 16 characters long. Moving one character makes them 15 and 17 with
             // the same concatenated bytes, so only the eight-byte length prefixes tell the two
             // records apart.
             r.root_agent_did = r.subject_did.back() + r.root_agent_did;
             r.subject_did.pop_back();
         }},
    };
    for (const auto& [name, change] : changes) {
        AuthzDecision r = base_record;
        change(r);
        EXPECT_NE(r.digest(), base_record.digest()) << name;
    }
}

}  // namespace
}  // namespace orvane::core
