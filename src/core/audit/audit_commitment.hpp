#pragma once

// What an organisation shares about one audit record: the record's place
// (flow, organisation, sequence number, time), its salted commitment, and the
// organisation anchor's signature over those.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/framed_digest.hpp"
#include "base/record/record.hpp"
#include "base/rfc3339.hpp"
#include "base/sha256.hpp"
#include "core/error.hpp"
#include "core/identity/anchor.hpp"

namespace orvane::core {

// The tag of a commitment's signing payload, and of the compositor's root
// over the entries it composed: one entry is framed alike in both.
inline constexpr std::string_view kAuditCommitmentTag = "orvane-audit-commitment-v1";

// One committed record's fields as both digests frame them, after the flow's
// correlation id. The commitment goes in as its text, not the bytes it spells.
void frame_committed_record(base::FramedDigest& digest, std::string_view org_id, std::uint64_t seq,
                            const base::Instant& timestamp, std::string_view commitment);

struct AuditCommitment {
    std::string correlation_id;
    std::string org_id;
    std::uint64_t seq = 0;
    base::Instant timestamp;  // the record's, to the nanosecond; signed as whole seconds
    std::string commitment;   // AuditRecord::commitment(); its form is checked by nobody
    std::string signature;    // standard Base64 with padding

    // The 32 bytes the anchor signs; the signature is not covered.
    base::Sha256Digest signing_payload() const;
    // In this order, each failure VcProof: the organisation is the anchor's
    // DID, the signature decodes, and it verifies over the payload under the
    // anchor's key. Whether the commitment matches a record is not looked at.
    std::expected<void, Error> verify(const TrustAnchor& anchor) const;

    std::string to_json() const;
    static std::expected<AuditCommitment, Error> from_json(std::string_view text);

    friend bool operator==(const AuditCommitment&, const AuditCommitment&) = default;
};

// An export: a JSON array of commitments in record order ("[]" for none).
std::string commitments_to_json(const std::vector<AuditCommitment>& commitments);
std::expected<std::vector<AuditCommitment>, Error> commitments_from_json(std::string_view text);

}  // namespace orvane::core

namespace orvane::base {

template <>
struct Record<core::AuditCommitment> {
    using C = core::AuditCommitment;
    static constexpr std::string_view name = "AuditCommitment";
    static constexpr auto fields =
        std::make_tuple(required("correlation_id", &C::correlation_id), required("org_id", &C::org_id),
                        required("seq", &C::seq), required("timestamp", &C::timestamp),
                        required("commitment", &C::commitment), required("signature", &C::signature));
};

}  // namespace orvane::base
