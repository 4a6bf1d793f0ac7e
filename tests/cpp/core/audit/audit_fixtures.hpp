#pragma once

// What the audit tests share: records with fixed values, the record
// commitment and the commitment payload framed by hand from the published
// layout, and a random source that fails.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "base/hex.hpp"
#include "base/random.hpp"
#include "base/rfc3339.hpp"
#include "core/audit/audit_commitment.hpp"
#include "core/audit/audit_record.hpp"
#include "core/decision/decision_fixtures.hpp"

namespace orvane::fixtures {

inline std::expected<void, base::EntropyUnavailable> no_entropy(std::span<std::uint8_t>) {
    return std::unexpected(base::EntropyUnavailable{});
}

// 2024-05-01T12:00:00.999999999Z, the last nanosecond of its second.
inline constexpr base::Instant kLateInSecond{1'714'564'800, 999'999'999};

inline core::AuditRecord sample_audit_record() {
    return core::AuditRecord{
        "flow-1",
        "did:web:org-a.example",
        3,
        "did:key:z6MkAgent",
        "deploy \"prod\"\n",
        "ok",
        kLateInSecond,
        base::Bytes{0x00, 0x01, 0xab, 0xcd, 0xef, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xa0, 0xff}};
}

inline std::string hand_commitment(const core::AuditRecord& r) {
    Framing f("orvane-audit-record-v1");
    f.text(r.correlation_id).text(r.org_id).le(r.seq, 8).text(r.agent_did).text(r.action).text(r.outcome);
    f.le(static_cast<std::uint64_t>(r.timestamp.unix_seconds), 8).le(r.salt.size(), 8).raw(base::ByteView(r.salt));
    return base::hex_encode(f.digest());
}

inline base::Sha256Digest hand_signing_payload(const core::AuditCommitment& c) {
    return Framing("orvane-audit-commitment-v1")
        .text(c.correlation_id)
        .text(c.org_id)
        .le(c.seq, 8)
        .le(static_cast<std::uint64_t>(c.timestamp.unix_seconds), 8)
        .text(c.commitment)
        .digest();
}

}  // namespace orvane::fixtures
