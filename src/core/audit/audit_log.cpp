/*
 * Keeps one organisation's records of a flow in memory, in append order, and turns them into
 * signed commitments on demand. record stamps, salts and appends; reveal hands back a copy;
 * export_commitments recomputes and signs every commitment on each call.
 */
#include "core/audit/audit_log.hpp"

#include <utility>

#include "core/audit/signed_digest.hpp"

namespace orvane::core {
namespace {

constexpr std::size_t kSaltBytes = 16;

}  // namespace

std::expected<std::uint64_t, Error> AuditLog::record(std::string agent_did, std::string action, std::string outcome,
                                                     SaltSource fill) {
    const base::Instant now = base::now_utc();
    base::Bytes salt(kSaltBytes);
    // On failure the salt is discarded before anything is appended, so no seq is used up.
    if (!fill(salt)) return std::unexpected(Error::entropy_unavailable());
    // seq is the size before the push, which keeps records_[i].seq == i. For example, the third
    // record gets seq 2.
    const std::uint64_t seq = records_.size();
    records_.push_back(AuditRecord{correlation_id_, org_id_, seq, std::move(agent_did), std::move(action),
                                   std::move(outcome), now, std::move(salt)});
    return seq;
}

std::optional<AuditRecord> AuditLog::reveal(std::uint64_t seq) const {
    if (seq >= records_.size()) return std::nullopt;
    return records_[static_cast<std::size_t>(seq)];
}

std::expected<std::vector<AuditCommitment>, Error> AuditLog::export_commitments(const TrustAnchor& anchor) const {
    // This is an exact string comparison between the anchor's DID and the org_id given at
    // construction.
    if (anchor.did() != org_id_) return std::unexpected(Error::vc_proof("anchor does not match this log's org"));
    std::vector<AuditCommitment> commitments;
    commitments.reserve(records_.size());
    for (const AuditRecord& record : records_) {
        AuditCommitment commitment{record.correlation_id, record.org_id,       record.seq,
                                   record.timestamp,      record.commitment(), {}};
        auto signature = sign_digest(anchor, commitment.signing_payload());
        // The first signing failure ends the export, and the commitments built so far are dropped.
        if (!signature) return std::unexpected(std::move(signature.error()));
        commitment.signature = std::move(*signature);
        commitments.push_back(std::move(commitment));
    }
    return commitments;
}

}  // namespace orvane::core
