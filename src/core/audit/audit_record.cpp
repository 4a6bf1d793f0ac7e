#include "core/audit/audit_record.hpp"

#include <utility>

#include "base/framed_digest.hpp"
#include "base/hex.hpp"
#include "base/record/json_record.hpp"
#include "core/json_error.hpp"

namespace orvane::core {
namespace {

constexpr std::string_view kRecordTag = "orvane-audit-record-v1";

}  // namespace

// The salt is framed as its bytes, not as the hexadecimal text the JSON form
// carries, so that the case of those digits cannot change the commitment.
std::string AuditRecord::commitment() const {
    const auto digest = base::FramedDigest(kRecordTag)
                            .text(correlation_id)
                            .text(org_id)
                            .u64(seq)
                            .text(agent_did)
                            .text(action)
                            .text(outcome)
                            .i64(timestamp.unix_seconds)
                            .bytes(salt)
                            .finish();
    return base::hex_encode(digest);
}

std::string AuditRecord::to_json() const { return base::to_json_text(*this); }

std::expected<AuditRecord, Error> AuditRecord::from_json(std::string_view text) {
    auto record = base::from_json_text<AuditRecord>(text);
    if (!record) return std::unexpected(json_error(record.error()));
    return std::move(*record);
}

}  // namespace orvane::core
