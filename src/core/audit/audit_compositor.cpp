/*
 * Merges the signed audit commitments of one flow, from any number of organisations, into a single
 * sorted list, hashes that list into a root, and checks revealed records against what was
 * committed. ingest is the only writer: it checks each commitment, inserts it into commitments_ by
 * (org_id, seq), appends it to entries_, and then restores the sort order. root_hash reads
 * entries_, and verify_revealed reads commitments_. The map and the vector always hold the same
 * records, one keyed for lookup and one kept in custody order.
 */
#include "core/audit/audit_compositor.hpp"

#include <algorithm>
#include <iterator>
#include <tuple>

#include "base/framed_digest.hpp"
#include "base/hex.hpp"
#include "base/record/json_record.hpp"
#include "core/json_error.hpp"

namespace orvane::core {
namespace {

// std::string compares its bytes as unsigned char, and a prefix first.
bool custody_order(const CompositeEntry& a, const CompositeEntry& b) {
    // Entries compare by timestamp, then org_id, then seq. For example, two entries with the same
    // timestamp from orgs "a" and "b" put "a" first. The map rules out a second entry with the
    // same (org_id, seq), so no two held entries compare equal and the order is total.
    return std::tie(a.timestamp, a.org_id, a.seq) < std::tie(b.timestamp, b.org_id, b.seq);
}

}  // namespace

std::string custody_to_json(const std::vector<CompositeEntry>& entries) { return base::to_json_text(entries); }

std::expected<std::vector<CompositeEntry>, Error> custody_from_json(std::string_view text) {
    // A parse failure is turned into the core Error form by json_error; the entries are not
    // checked against any anchor here.
    auto entries = base::from_json_text<std::vector<CompositeEntry>>(text);
    if (!entries) return std::unexpected(json_error(entries.error()));
    return std::move(*entries);
}

// The entries held before the call are in order; the new ones are appended,
// sorted among themselves and merged in, also when a commitment fails.
std::expected<void, Error> AuditCompositor::ingest(std::span<const AuditCommitment> commitments,
                                                   const TrustAnchor& anchor) {
    // Everything before index held is already sorted; only entries pushed in this call need
    // placing.
    const std::size_t held = entries_.size();
    // A default-constructed expected<void> means success, so an empty span or a loop that runs to
    // the end returns success.
    std::expected<void, Error> outcome;
    for (const AuditCommitment& commitment : commitments) {
        // The flow is checked before the signature, so a commitment from another flow fails
        // without any verification work.
        if (commitment.correlation_id != correlation_id_) {
            outcome = std::unexpected(Error::vc_proof("commitment correlation_id does not match"));
            break;
        }
        if (auto verified = commitment.verify(anchor); !verified) {
            outcome = std::move(verified);
            break;
        }
        // try_emplace inserts only when the key is absent. Because the map learns the key before
        // the push, a repeat later in the same list is caught too.
        const auto [found, added] =
            commitments_.try_emplace(RecordKey{commitment.org_id, commitment.seq}, commitment.commitment);
        if (!added) {
            // Only the commitment text is compared. An identical copy is skipped and the first
            // copy's timestamp stays, so ingesting the same export twice changes nothing.
            if (found->second == commitment.commitment) continue;
            outcome = std::unexpected(Error::vc_proof("conflicting commitment for " + commitment.org_id + " seq " +
                                                      std::to_string(commitment.seq)));
            break;
        }
        entries_.push_back(
            CompositeEntry{commitment.org_id, commitment.seq, commitment.timestamp, commitment.commitment});
    }
    // This runs after a break as well, so entries accepted before a failure are still put in
    // order.
    const auto fresh = entries_.begin() + static_cast<std::ptrdiff_t>(held);
    std::stable_sort(fresh, entries_.end(), custody_order);
    // inplace_merge needs both halves sorted: the old half by the invariant, the new half by the
    // sort just above.
    std::inplace_merge(entries_.begin(), fresh, entries_.end(), custody_order);
    return outcome;
}

std::string AuditCompositor::root_hash() const {
    // Zero entries still produce a digest, taken over the tag and the correlation id alone.
    base::FramedDigest digest(kAuditCommitmentTag);
    digest.text(correlation_id_);
    for (const CompositeEntry& entry : entries_) {
        frame_committed_record(digest, entry.org_id, entry.seq, entry.timestamp, entry.commitment);
    }
    return base::hex_encode(digest.finish());
}

std::expected<bool, Error> AuditCompositor::verify_revealed(const AuditRecord& record) const {
    // The lookup uses only (org_id, seq). The record's other fields, including its correlation id,
    // count only through the commitment it recomputes.
    const auto found = commitments_.find(RecordKey{record.org_id, record.seq});
    if (found == commitments_.end()) return std::unexpected(Error::vc_proof("no composited entry for this record"));
    // When a held entry exists but its commitment differs, the result is false, not an error.
    return record.commitment() == found->second;
}

}  // namespace orvane::core
