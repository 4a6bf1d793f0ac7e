#pragma once

// What the approval tests share: a byte writer that frames digests by hand,
// field by field, so that the core's digests are checked against bytes the
// tests spell out themselves; and sealing and minting that fail the test
// when they cannot be done.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "base/rfc3339.hpp"
#include "base/sha256.hpp"
#include "core/approval/approval_evidence.hpp"
#include "core/approval/approver_directory.hpp"
#include "core/delegation/action.hpp"
#include "core/identity/anchor.hpp"
#include "core/identity/identity.hpp"

namespace orvane::fixtures {

// The bytes a framed digest hashes, written out one field at a time.
class HandFrame {
public:
    explicit HandFrame(std::string_view tag) { raw(tag); }

    HandFrame& raw(std::string_view bytes) {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        return *this;
    }
    HandFrame& byte(std::uint8_t value) {
        bytes_.push_back(value);
        return *this;
    }
    HandFrame& u64_le(std::uint64_t value) {
        for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        return *this;
    }
    // Two's complement: the same eight bytes as the unsigned value of the bits.
    HandFrame& i64_le(std::int64_t value) { return u64_le(static_cast<std::uint64_t>(value)); }
    HandFrame& text(std::string_view value) { return u64_le(value.size()).raw(value); }
    HandFrame& optional_seconds(const std::optional<base::Instant>& instant) {
        if (!instant) return byte(0x00);
        return byte(0x01).i64_le(instant->unix_seconds);
    }

    const base::Bytes& bytes() const { return bytes_; }
    base::Sha256Digest digest() const { return base::sha256(bytes_); }

private:
    base::Bytes bytes_;
};

inline core::ApproverEntry approver_entry(std::string id, std::string did, std::vector<std::string> roles = {},
                                          std::optional<base::Instant> not_after = std::nullopt) {
    return core::ApproverEntry{std::move(id), std::move(did), std::move(roles), not_after};
}

inline core::ApproverDirectory sealed_directory(std::vector<core::ApproverEntry> entries,
                                                const core::TrustAnchor& anchor, std::uint64_t version = 1,
                                                base::Instant generated_at = base::Instant{1'714'564'800, 0},
                                                std::optional<base::Instant> not_after = std::nullopt) {
    auto sealed = core::ApproverDirectory::seal(std::move(entries), version, generated_at, not_after, anchor);
    if (!sealed) throw std::runtime_error("seal: " + sealed.error().message());
    return std::move(*sealed);
}

inline core::ApprovalEvidence anchor_approval(const core::Action& action, const core::TrustAnchor& anchor,
                                              std::int64_t expires_at, std::string approval_id = "ap-1",
                                              std::string approver = "Alice Approver") {
    auto evidence =
        core::ApprovalEvidence::approve(action, std::move(approver), std::move(approval_id), expires_at, anchor);
    if (!evidence) throw std::runtime_error("approve: " + evidence.error().message());
    return std::move(*evidence);
}

inline core::ApprovalEvidence key_approval(const core::Action& action, const core::AgentIdentity& approver,
                                           std::int64_t expires_at, std::string approval_id = "ak-1",
                                           std::string approver_id = "alice") {
    auto evidence = core::ApprovalEvidence::approve_by_key(action, std::move(approver_id), approver,
                                                           std::move(approval_id), expires_at);
    if (!evidence) throw std::runtime_error("approve_by_key: " + evidence.error().message());
    return std::move(*evidence);
}

}  // namespace orvane::fixtures
