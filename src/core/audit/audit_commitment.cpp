/*
 * Signs and checks audit commitments and maps them to JSON. signing_payload frames the correlation
 * id, then org, sequence number, timestamp seconds and commitment text under the commitment tag;
 * verify requires org_id to equal the anchor's DID before checking the signature over that digest.
 * The list helpers convert whole vectors in one JSON text.
 */
#include "core/audit/audit_commitment.hpp"

#include <utility>

#include "base/record/json_record.hpp"
#include "core/audit/signed_digest.hpp"
#include "core/json_error.hpp"

namespace orvane::core {

// Fixed field order, with only whole seconds of the timestamp; changing either changes every
// digest built through it.
void frame_committed_record(base::FramedDigest& digest, std::string_view org_id, std::uint64_t seq,
                            const base::Instant& timestamp, std::string_view commitment) {
    digest.text(org_id).u64(seq).i64(timestamp.unix_seconds).text(commitment);
}

base::Sha256Digest AuditCommitment::signing_payload() const {
    base::FramedDigest digest(kAuditCommitmentTag);
    digest.text(correlation_id);
    frame_committed_record(digest, org_id, seq, timestamp, commitment);
    return digest.finish();
}

std::expected<void, Error> AuditCommitment::verify(const TrustAnchor& anchor) const {
    // The issuer match is checked first, so a commitment for another organisation fails without
    // signature work.
    if (org_id != anchor.did()) return std::unexpected(Error::vc_proof("commitment org_id does not match the anchor"));
    return verify_digest_signature(anchor, signing_payload(), signature, "commitment");
}

std::string AuditCommitment::to_json() const { return base::to_json_text(*this); }

std::expected<AuditCommitment, Error> AuditCommitment::from_json(std::string_view text) {
    auto commitment = base::from_json_text<AuditCommitment>(text);
    if (!commitment) return std::unexpected(json_error(commitment.error()));
    return std::move(*commitment);
}

std::string commitments_to_json(const std::vector<AuditCommitment>& commitments) {
    return base::to_json_text(commitments);
}

std::expected<std::vector<AuditCommitment>, Error> commitments_from_json(std::string_view text) {
    auto commitments = base::from_json_text<std::vector<AuditCommitment>>(text);
    // Parse failures are converted by json_error.
    if (!commitments) return std::unexpected(json_error(commitments.error()));
    return std::move(*commitments);
}

}  // namespace orvane::core
