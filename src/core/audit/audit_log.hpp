#pragma once

// An organisation's private, append-only audit log of one flow. Raw records
// stay here; the organisation shares signed commitments (export_commitments)
// and reveals single records when it chooses to.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/random.hpp"
#include "core/audit/audit_commitment.hpp"
#include "core/audit/audit_record.hpp"
#include "core/error.hpp"
#include "core/identity/anchor.hpp"

namespace orvane::core {

// Where salts take their bytes from: the operating system's random source,
// or a stand-in that tests make fail.
using SaltSource = decltype(&base::fill_random);

class AuditLog {
public:
    // Neither text is checked: the log only copies them into its records.
    AuditLog(std::string correlation_id, std::string org_id)
        : correlation_id_(std::move(correlation_id)), org_id_(std::move(org_id)) {}

    // Appends a record stamped with the clock and a fresh 16-byte salt and
    // returns its seq. A random source that cannot deliver is
    // EntropyUnavailable and appends nothing: a record with a guessable salt
    // would let anyone holding its commitment try its fields until it
    // matched.
    std::expected<std::uint64_t, Error> record(std::string agent_did, std::string action, std::string outcome,
                                               SaltSource fill = base::fill_random);

    // A copy of the record at `seq`, or nothing past the end.
    std::optional<AuditRecord> reveal(std::uint64_t seq) const;

    // Every record's commitment, signed by `anchor`, in record order. The
    // anchor must be this log's organisation (VcProof otherwise, checked
    // before anything else); a signer's failure is returned unchanged and
    // nothing is exported. Every call signs afresh.
    std::expected<std::vector<AuditCommitment>, Error> export_commitments(const TrustAnchor& anchor) const;

    std::size_t size() const { return records_.size(); }
    const std::string& correlation_id() const { return correlation_id_; }
    const std::string& org_id() const { return org_id_; }

private:
    std::string correlation_id_;
    std::string org_id_;
    std::vector<AuditRecord> records_;  // records_[i].seq == i
};

}  // namespace orvane::core
