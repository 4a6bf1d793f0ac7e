/*
 * Builds the objects the approval tests need: approver entries, directories sealed under a trust
 * anchor, and approval evidence signed either by an anchor or by an agent's key. Sealing and both
 * ways of approving return a result that may hold an error. These helpers turn that error into a
 * std::runtime_error whose message names the step, and gtest reports the throw as a failure of the
 * running test. A test using them therefore gets a plain value or stops at that point.
 */
#pragma once

// What the approval tests share: sealing and minting that fail the test when
// they cannot be done, and the hand framing of digests.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "base/rfc3339.hpp"
#include "core/approval/approval_evidence.hpp"
#include "core/approval/approver_directory.hpp"
#include "core/delegation/action.hpp"
#include "core/identity/anchor.hpp"
#include "core/identity/identity.hpp"
#include "support/hand_frame.hpp"

namespace orvane::fixtures {

inline core::ApproverEntry approver_entry(std::string id, std::string did, std::vector<std::string> roles = {},
                                          std::optional<base::Instant> not_after = std::nullopt) {
    return core::ApproverEntry{std::move(id), std::move(did), std::move(roles), not_after};
}

// Passes every argument on to ApproverDirectory::seal, with a version of 1, a fixed whole-second
// generation instant and no expiry unless the caller gives others; seal itself decides the stored
// order of the entries.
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
    // The fixture takes the approval identifier before the approver name, but approve wants the
    // approver first, so the two swap places here.
    auto evidence =
        core::ApprovalEvidence::approve(action, std::move(approver), std::move(approval_id), expires_at, anchor);
    if (!evidence) throw std::runtime_error("approve: " + evidence.error().message());
    return std::move(*evidence);
}

inline core::ApprovalEvidence key_approval(const core::Action& action, const core::AgentIdentity& approver,
                                           std::int64_t expires_at, std::string approval_id = "ak-1",
                                           std::string approver_id = "alice") {
    // Same pattern as anchor_approval, but the approval is signed with the approver's own key
    // rather than the anchor's; the approver identifier goes first and the expiry last.
    auto evidence = core::ApprovalEvidence::approve_by_key(action, std::move(approver_id), approver,
                                                           std::move(approval_id), expires_at);
    if (!evidence) throw std::runtime_error("approve_by_key: " + evidence.error().message());
    return std::move(*evidence);
}

}  // namespace orvane::fixtures
