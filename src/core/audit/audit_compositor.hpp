#pragma once

// The chain of custody of one flow across organisations, merged from the
// commitments each of them exported, without any raw log. Every commitment is
// verified against its organisation's anchor on the way in, and the entries
// are kept in one order that depends only on which entries there are, so
// every party that ingests the same commitments, in any order, gets the same
// root hash.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/record/record.hpp"
#include "base/rfc3339.hpp"
#include "core/audit/audit_commitment.hpp"
#include "core/audit/audit_record.hpp"
#include "core/error.hpp"
#include "core/identity/anchor.hpp"

namespace orvane::core {

struct CompositeEntry {
    std::string org_id;
    std::uint64_t seq = 0;
    base::Instant timestamp;  // as the commitment carried it
    std::string commitment;

    friend bool operator==(const CompositeEntry&, const CompositeEntry&) = default;
};

// The chain of custody as a JSON array of entries in stored order.
std::string custody_to_json(const std::vector<CompositeEntry>& entries);
std::expected<std::vector<CompositeEntry>, Error> custody_from_json(std::string_view text);

class AuditCompositor {
public:
    // No entries; the correlation id is never checked or changed.
    explicit AuditCompositor(std::string correlation_id) : correlation_id_(std::move(correlation_id)) {}

    // One organisation's commitments, in list order, each: of this flow,
    // verified against `anchor`, and then added, or skipped when the same
    // commitment is already held for its (org_id, seq). A different one for
    // the same record is a conflict. The first failure stops the call; the
    // entries added before it stay, each having passed every check.
    std::expected<void, Error> ingest(std::span<const AuditCommitment> commitments, const TrustAnchor& anchor);

    // SHA-256 of the correlation id and every entry in stored order, as 64
    // lowercase hexadecimal digits. With one entry it equals that entry's
    // commitment signing payload.
    std::string root_hash() const;

    // Whether the revealed record is the one its entry committed to; VcProof
    // when no entry holds its (org_id, seq). Its fields count only through
    // its commitment, which covers the timestamp to the second.
    std::expected<bool, Error> verify_revealed(const AuditRecord& record) const;

    // In ascending (timestamp to the nanosecond, org_id bytes, seq).
    const std::vector<CompositeEntry>& entries() const { return entries_; }
    std::size_t size() const { return entries_.size(); }
    const std::string& correlation_id() const { return correlation_id_; }

private:
    using RecordKey = std::pair<std::string, std::uint64_t>;  // (org_id, seq)

    std::string correlation_id_;
    std::vector<CompositeEntry> entries_;
    // Each held record's commitment, by (org_id, seq): the duplicate and
    // conflict checks and verify_revealed look here rather than scan.
    std::map<RecordKey, std::string> commitments_;
};

}  // namespace orvane::core

namespace orvane::base {

template <>
struct Record<core::CompositeEntry> {
    using E = core::CompositeEntry;
    static constexpr std::string_view name = "CompositeEntry";
    static constexpr auto fields =
        std::make_tuple(required("org_id", &E::org_id), required("seq", &E::seq), required("timestamp", &E::timestamp),
                        required("commitment", &E::commitment));
};

}  // namespace orvane::base
