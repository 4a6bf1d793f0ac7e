#pragma once

// One raw entry of an organisation's audit log, and the salted commitment to
// it that is all the organisation ever shares. The salt keeps a record that
// was never revealed from being guessed back from its commitment: its other
// fields are often few enough to try them all.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/record/record.hpp"
#include "base/rfc3339.hpp"
#include "core/error.hpp"

namespace orvane::core {

struct AuditRecord {
    std::string correlation_id;
    std::string org_id;
    std::uint64_t seq = 0;  // its position in the log, from 0
    std::string agent_did;
    std::string action;
    std::string outcome;
    base::Instant timestamp;
    base::Bytes salt;  // 16 random bytes in every record a log makes

    // SHA-256 over all eight fields framed under the record tag, as 64
    // lowercase hexadecimal digits. The timestamp enters as whole seconds.
    std::string commitment() const;

    std::string to_json() const;
    // Reads the shape only; the salt's digits in either case.
    static std::expected<AuditRecord, Error> from_json(std::string_view text);

    friend bool operator==(const AuditRecord&, const AuditRecord&) = default;
};

}  // namespace orvane::core

namespace orvane::base {

template <>
struct Record<core::AuditRecord> {
    using R = core::AuditRecord;
    static constexpr std::string_view name = "AuditRecord";
    static constexpr auto fields = std::make_tuple(
        required("correlation_id", &R::correlation_id), required("org_id", &R::org_id), required("seq", &R::seq),
        required("agent_did", &R::agent_did), required("action", &R::action), required("outcome", &R::outcome),
        required("timestamp", &R::timestamp), required<HexBytes>("salt", &R::salt));
};

}  // namespace orvane::base
