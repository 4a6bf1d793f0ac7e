/*
 * Checks that an audit record's commitment is a hex digest that frames every field but only the
 * whole second of its timestamp. It also checks that an exported commitment verifies only against
 * the anchor of the organisation that signed it. The fixture records two entries, exports their
 * commitments and keeps the second as the genuine value that each test copies and alters. The
 * tests pin the order of the checks and the exact error text of each, and the JSON writer's key
 * order and the reader's other forms.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/audit/audit_commitment.hpp"
#include "core/audit/audit_fixtures.hpp"
#include "core/audit/audit_log.hpp"
#include "support/core_fixtures.hpp"

namespace orvane::core {
namespace {

using fixtures::did_key_anchor;
using fixtures::ErrorIs;
using fixtures::made;
using fixtures::Succeeds;
using ::testing::StartsWith;

constexpr char kDoesNotVerify[] = "VC proof verification failed: commitment signature does not verify";
constexpr char kOrgMismatch[] = "VC proof verification failed: commitment org_id does not match the anchor";

TEST(AuditRecordCommitment, FramesEveryFieldAndTheWholeSecond) {
    const AuditRecord record = fixtures::sample_audit_record();
    EXPECT_EQ(record.commitment(), fixtures::hand_commitment(record));
    EXPECT_EQ(record.commitment().size(), 64u);

    // Only the whole second is covered.
    AuditRecord on_the_second = record;
    // The sample's timestamp sits on its second's last nanosecond, so zeroing the fraction leaves
    // the second, and so the commitment, unchanged.
    on_the_second.timestamp.nanos = 0;
    EXPECT_EQ(on_the_second.commitment(), record.commitment());

    // Every field counts, and the framing keeps neighbours apart.
    const std::vector<std::function<void(AuditRecord&)>> changes = {
        [](AuditRecord& r) { r.correlation_id += "x"; },
        [](AuditRecord& r) { r.org_id += "x"; },
        [](AuditRecord& r) { ++r.seq; },
        [](AuditRecord& r) { r.agent_did += "x"; },
        [](AuditRecord& r) { r.action += "x"; },
        [](AuditRecord& r) { r.outcome += "x"; },
        [](AuditRecord& r) { ++r.timestamp.unix_seconds; },
        [](AuditRecord& r) { r.salt.back() ^= 1; },
        [](AuditRecord& r) { r.salt.pop_back(); },
        [](AuditRecord& r) {
            // Shifts text across the boundary between action and outcome; the commitment must
            // still change.
            r.action = "deploy";
            r.outcome = "\"prod\"\nok";
        },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        AuditRecord changed = record;
        changes[i](changed);
        EXPECT_NE(changed.commitment(), record.commitment()) << "change " << i;
        EXPECT_EQ(changed.commitment(), fixtures::hand_commitment(changed)) << "change " << i;
    }
    // An empty salt is still framed, as a zero length followed by no bytes, and still matches the
    // hand framing.
    AuditRecord empty_salt = record;
    empty_salt.salt.clear();
    EXPECT_EQ(empty_salt.commitment(), fixtures::hand_commitment(empty_salt));
}

class AuditCommitmentVerify : public ::testing::Test {
protected:
    // anchor_ is declared before log_, so it is initialised first and its DID is ready for the
    // log; the two records give the export two commitments, and at(1) takes the one with seq 1.
    AuditCommitmentVerify() : log_(kFlowId, anchor_.did()) {
        made(log_.record("did:key:z6MkA", "search", "ok"));
        made(log_.record("did:key:z6MkB", "read", "ok"));
        genuine_ = made(log_.export_commitments(anchor_)).at(1);
    }
    static constexpr char kFlowId[] = "flow-1";
    const TrustAnchor anchor_ = did_key_anchor();
    AuditLog log_;
    AuditCommitment genuine_;
};

TEST_F(AuditCommitmentVerify, AnyCoveredChangeBreaksTheSignature) {
    ASSERT_THAT(genuine_.verify(anchor_), Succeeds());
    const std::vector<std::function<void(AuditCommitment&)>> changes = {
        [](AuditCommitment& c) { c.correlation_id = "flow-2"; },
        [](AuditCommitment& c) { c.seq = 0; },
        [](AuditCommitment& c) { c.timestamp.unix_seconds += 1; },
        [](AuditCommitment& c) { c.commitment[0] = c.commitment[0] == 'a' ? 'b' : 'a'; },
        [](AuditCommitment& c) { c.commitment = std::string(64, '0'); },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        AuditCommitment changed = genuine_;
        changes[i](changed);
        EXPECT_THAT(changed.verify(anchor_), ErrorIs(ErrorKind::VcProof, kDoesNotVerify)) << "change " << i;
    }
    // A fraction of the second is not covered.
    AuditCommitment fraction = genuine_;
    // Toggles the fraction so it differs whatever it was; verify still succeeds because the
    // signature covers whole seconds only.
    fraction.timestamp.nanos = fraction.timestamp.nanos == 0 ? 1 : 0;
    EXPECT_THAT(fraction.verify(anchor_), Succeeds());
}

// The checks in their order: the organisation, the encoding, the signature.
TEST_F(AuditCommitmentVerify, FailuresInOrder) {
    const TrustAnchor other = did_key_anchor();
    // The other anchor has a different DID, so the untouched commitment fails the organisation
    // check.
    EXPECT_THAT(genuine_.verify(other), ErrorIs(ErrorKind::VcProof, kOrgMismatch));

    AuditCommitment moved = genuine_;
    moved.org_id = other.did();
    EXPECT_THAT(moved.verify(anchor_), ErrorIs(ErrorKind::VcProof, kOrgMismatch));
    // With org_id naming the other anchor, the organisation check passes, but the signature was
    // made by the first anchor over a payload naming the first organisation, so it fails.
    EXPECT_THAT(moved.verify(other), ErrorIs(ErrorKind::VcProof, kDoesNotVerify));

    // The organisation is checked before the signature is decoded.
    AuditCommitment garbled = genuine_;
    garbled.signature = "***";
    EXPECT_THAT(garbled.verify(other), ErrorIs(ErrorKind::VcProof, kOrgMismatch));

    struct Case {
        std::string signature;
        std::string message;
    };
    const std::string good = genuine_.signature;
    // Cuts the signature at its first '=', dropping the padding.
    const std::string unpadded = good.substr(0, good.find('='));
    // Only Base64 that fails to decode gets the base64 message: missing padding, or a character
    // replaced by a space. Decodable input reports that the signature does not verify, whether it
    // is empty, short or of full length.
    const std::vector<Case> cases = {
        {unpadded, "VC proof verification failed: signature base64: invalid Base64 encoding"},
        {good.substr(0, 4) + " " + good.substr(5),
         "VC proof verification failed: signature base64: invalid Base64 encoding"},
        {"", kDoesNotVerify},
        {"AAAA", kDoesNotVerify},
        {std::string(88 - 2, 'A') + "==", kDoesNotVerify},
    };
    // Guards the first case: 64 signature bytes encode to 88 characters ending in '==', so cutting
    // at '=' must shorten the text.
    ASSERT_NE(unpadded, good) << "an Ed25519 signature's Base64 ends in padding";
    for (const Case& c : cases) {
        AuditCommitment changed = genuine_;
        changed.signature = c.signature;
        EXPECT_THAT(changed.verify(anchor_), ErrorIs(ErrorKind::VcProof, c.message)) << c.signature;
    }
}

TEST_F(AuditCommitmentVerify, JsonFormRoundTrips) {
    const std::string text = genuine_.to_json();
    // The writer emits the six fields in this fixed order, with seq as a number and the timestamp
    // through format_rfc3339.
    EXPECT_EQ(text, "{\"correlation_id\":\"flow-1\",\"org_id\":\"" + genuine_.org_id + "\",\"seq\":1,\"timestamp\":\"" +
                        base::format_rfc3339(genuine_.timestamp) + "\",\"commitment\":\"" + genuine_.commitment +
                        "\",\"signature\":\"" + genuine_.signature + "\"}");
    EXPECT_EQ(made(AuditCommitment::from_json(text)), genuine_);
    EXPECT_THAT(made(AuditCommitment::from_json(text)).verify(anchor_), Succeeds());

    // The reader also takes the six values as a positional array in the same order.
    const std::string array = "[\"flow-1\",\"" + genuine_.org_id + "\",1,\"" +
                              base::format_rfc3339(genuine_.timestamp) + "\",\"" + genuine_.commitment + "\",\"" +
                              genuine_.signature + "\"]";
    EXPECT_EQ(made(AuditCommitment::from_json(array)), genuine_);

    std::string extra = text;
    // Inserting right after the opening brace adds an unknown key with a nested value, which the
    // reader skips.
    extra.insert(1, "\"note\":{\"deep\":[1,2,{\"x\":null}]},");
    EXPECT_EQ(made(AuditCommitment::from_json(extra)), genuine_);
}

}  // namespace
}  // namespace orvane::core
