#pragma once

// The complete check before a gated tool runs: rooted verification of the
// token, then, for every gate on the tool, evidence that satisfies it. Gate
// kinds this verifier does not know fail closed.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/approval/approval_evidence.hpp"
#include "core/approval/approver_directory.hpp"
#include "core/delegation/token.hpp"

namespace orvane::core {

// The approval identifiers relied on, one per gate in gate order; the
// caller records them in its ConsumedApprovals. The token is judged at the
// wall clock, the evidence at now_unix.
std::expected<std::vector<std::string>, Error> verify_rooted_gated_with_directory(
    const DelegationToken& token, const Action& action, const CapabilityCredential& vc, const TrustAnchor& anchor,
    std::span<const ApprovalEvidence> evidence, const ApproverDirectory* directory,
    std::span<const std::string> recognized_kinds, std::int64_t now_unix);

std::expected<std::vector<std::string>, Error> verify_rooted_gated(
    const DelegationToken& token, const Action& action, const CapabilityCredential& vc, const TrustAnchor& anchor,
    std::span<const ApprovalEvidence> evidence, std::span<const std::string> recognized_kinds, std::int64_t now_unix);

}  // namespace orvane::core
