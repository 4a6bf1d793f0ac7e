/*
 * Tests the append-only decision stream. Each record call copies an AuthzDecision, stamps it with
 * the next sequence number, folds its digest into a running SHA-256 head and hands the stamped
 * copy to each attached sink. The tests recompute the head by hand, compare it with replay over
 * lists of stamped records, and show that reordering, dropping, repeating, resequencing or
 * altering any digested field of any record gives a different head. They also check restamping of
 * incoming seq values and the order in which sinks see records.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/hex.hpp"
#include "core/decision/adr_stream.hpp"
#include "core/decision/decision_chain.hpp"
#include "core/decision/decision_fixtures.hpp"

namespace orvane::core {
namespace {

using fixtures::full_record;
using fixtures::hand_chain_step;
using fixtures::hand_genesis;
using fixtures::made;
using fixtures::sparse_record;

// Three different records: every optional field present, none, and a deny.
std::vector<AuthzDecision> three_records() {
    // The deny record carries a signal and a reason, which the other two fixtures may not.
    AuthzDecision denied = made(AuthzDecision::deny(DecisionKind::Presentation, "did:key:z6MkC",
                                                    Signal::ProofOfPossessionFailed, "stale proof"));
    return {full_record(), sparse_record(), std::move(denied)};
}

std::vector<AuthzDecision> recorded(AdrStream& stream, const std::vector<AuthzDecision>& records) {
    // Returns the stamped copies, not the inputs, because replay only reproduces the head from
    // records as stamped.
    std::vector<AuthzDecision> out;
    for (const AuthzDecision& r : records) out.push_back(stream.record(r));
    return out;
}

TEST(AdrStream, StartsAtTheGenesisHead) {
    // A fresh stream has count 0, and its head is the hex of the genesis digest; replaying an
    // empty list gives that same head.
    const AdrStream stream;
    EXPECT_EQ(stream.count(), 0u);
    EXPECT_EQ(stream.head(), base::hex_encode(hand_genesis()));
    EXPECT_EQ(replay(std::span<const AuthzDecision>()), stream.head());
}

// Each step folds the previous head, the stamped seq and the record digest.
TEST(AdrStream, StampsAndFoldsEachRecord) {
    AdrStream stream;
    const std::vector<AuthzDecision> given = three_records();
    // Running head rebuilt by hand: for record i it becomes hand_chain_step(previous head, i,
    // digest of the stamped record), starting from genesis.
    base::Sha256Digest head = hand_genesis();
    for (std::size_t i = 0; i < given.size(); ++i) {
        const AuthzDecision stamped = stream.record(given[i]);
        EXPECT_EQ(stamped.seq, i);
        AuthzDecision expected = given[i];
        expected.seq = i;
        EXPECT_EQ(stamped, expected) << "nothing but seq changes";
        head = hand_chain_step(head, i, stamped.digest());
        EXPECT_EQ(stream.head(), base::hex_encode(head));
        EXPECT_EQ(stream.count(), i + 1);
    }
}

TEST(AdrStream, ReplayReproducesTheHeadOnlyForTheRecordsAsStamped) {
    AdrStream stream;
    const std::vector<AuthzDecision> records = recorded(stream, three_records());
    EXPECT_EQ(replay(records), stream.head());
    // replay also accepts a list of pointers and must give the same head as for the values.
    std::vector<const AuthzDecision*> held;
    for (const AuthzDecision& r : records) held.push_back(&r);
    EXPECT_EQ(replay(held), stream.head());

    std::vector<std::vector<AuthzDecision>> altered;
    altered.push_back({records[1], records[0], records[2]});              // reordered
    altered.push_back({records[0], records[2]});                          // one left out
    altered.push_back({records[0], records[1]});                          // the last left out
    altered.push_back({records[0], records[1], records[2], records[2]});  // one repeated
    // A valid record set whose middle seq is changed from 1 to 7: the content is unchanged but the
    // stamp no longer matches the fold.
    std::vector<AuthzDecision> reseq = records;
    reseq[1].seq = 7;
    altered.push_back(reseq);
    for (const auto& list : altered) EXPECT_NE(replay(list), stream.head());
}

// Changing any field the digest covers, in any record of the list, changes
// the replayed head.
TEST(AdrStream, TamperingWithAnyRecordShows) {
    AdrStream stream;
    const std::vector<AuthzDecision> records = recorded(stream, three_records());
    // One change per digested field; optional fields are switched between absent and present, so
    // both directions are covered across the three records.
    const std::vector<void (*)(AuthzDecision&)> changes = {
        [](AuthzDecision& r) { r.id += "0"; },
        [](AuthzDecision& r) { r.timestamp.unix_seconds -= 1; },
        [](AuthzDecision& r) { r.kind = DecisionKind::Revocation; },
        [](AuthzDecision& r) { r.decision = r.decision == Decision::Allow ? Decision::Deny : Decision::Allow; },
        [](AuthzDecision& r) { r.subject_did += "x"; },
        [](AuthzDecision& r) { r.root_agent_did += "x"; },
        [](AuthzDecision& r) { r.issuer_did += "x"; },
        [](AuthzDecision& r) { r.vc_id += "x"; },
        [](AuthzDecision& r) { r.action = r.action.value_or("") + "x"; },
        [](AuthzDecision& r) { r.principal_did = r.principal_did ? std::nullopt : std::optional<std::string>(""); },
        [](AuthzDecision& r) { r.accountable_party = r.accountable_party.value_or("") + "x"; },
        [](AuthzDecision& r) { r.party_version = r.party_version.value_or(0) + 1; },
        [](AuthzDecision& r) { r.party_commitment = r.party_commitment.value_or("") + "x"; },
        [](AuthzDecision& r) { r.evaluation = r.evaluation ? std::nullopt : std::optional(Decision::Allow); },
        [](AuthzDecision& r) { r.admission = r.admission ? std::nullopt : std::optional(Decision::Deny); },
        [](AuthzDecision& r) { r.accountability_source = r.accountability_source.value_or("") + "x"; },
        [](AuthzDecision& r) { r.depth += 1; },
        [](AuthzDecision& r) { r.max_depth += 1; },
        [](AuthzDecision& r) { r.signals.push_back(Signal::Other); },
        [](AuthzDecision& r) { r.reason = r.reason.value_or("") + "x"; },
        [](AuthzDecision& r) { r.seq += 1; },
    };
    // Every change is applied to each of the three positions in turn, one change at a time, to a
    // fresh copy of the records.
    for (std::size_t at = 0; at < records.size(); ++at) {
        for (std::size_t c = 0; c < changes.size(); ++c) {
            std::vector<AuthzDecision> list = records;
            changes[c](list[at]);
            EXPECT_NE(replay(list), stream.head()) << "record " << at << ", change " << c;
        }
    }
}

TEST(AdrStream, RestampsWhateverSeqARecordCarried) {
    AdrStream first;
    AdrStream second;
    // The second call records a record that already carries seq 0; the stream stamps it with its
    // own next number, 1.
    const AuthzDecision once = first.record(sparse_record());
    const AuthzDecision again = first.record(once);
    EXPECT_EQ(again.seq, 1u);
    EXPECT_EQ(again.id, once.id) << "the same decision twice keeps its identifier";

    AuthzDecision carried = full_record();  // seq at the top of its range
    EXPECT_EQ(second.record(carried).seq, 0u);
    EXPECT_EQ(carried.seq, full_record().seq) << "the caller's record is a copy";
}

TEST(AdrStream, RecordingTheSameDecisionTwiceMovesTheHeadBothTimes) {
    // The same decision recorded twice gets seq 0 and then seq 1, so the two folds differ and the
    // head moves each time.
    AdrStream stream;
    const AuthzDecision decision = sparse_record();
    const std::string genesis = stream.head();
    stream.record(decision);
    const std::string after_one = stream.head();
    stream.record(decision);
    EXPECT_NE(after_one, genesis);
    EXPECT_NE(stream.head(), after_one);
}

// Test sink that appends a (sink number, record) pair to a vector it holds by reference, so the
// vector has to outlive the sink.
class Collecting final : public AdrSink {
public:
    Collecting(std::vector<std::pair<int, AuthzDecision>>& seen, int name) : seen_(seen), name_(name) {}
    void accept(const AuthzDecision& record) override { seen_.emplace_back(name_, record); }

private:
    std::vector<std::pair<int, AuthzDecision>>& seen_;
    int name_;
};

TEST(AdrStream, OffersEachStampedRecordToEverySinkInOrder) {
    std::vector<std::pair<int, AuthzDecision>> seen;
    AdrStream stream;
    // The stream takes ownership of each sink through the unique_ptr.
    stream.attach(std::make_unique<Collecting>(seen, 1));
    stream.attach(std::make_unique<Collecting>(seen, 2));
    const AuthzDecision a = stream.record(full_record());
    const AuthzDecision b = stream.record(sparse_record());
    ASSERT_EQ(seen.size(), 4u);
    // For each record every sink is offered it in attachment order before the next record, and
    // each sink gets the stamped copy that record returned.
    const std::vector<std::pair<int, AuthzDecision>> expected = {{1, a}, {2, a}, {1, b}, {2, b}};
    EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace orvane::core
