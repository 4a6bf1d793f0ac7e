/*
 * Runs the full check before a gated tool executes: rooted token verification, then one satisfying
 * evidence item per gate on the tool. Gates come from the token and the credential's claims,
 * without duplicates; each gate's kind must be listed in recognized_kinds and have a handler here,
 * or the call is refused. Anchor-approval gates test items with verify; approver-key gates need a
 * directory, checked lazily once through CurrentApprovers and reused for every item. Nothing is
 * consumed here; the ids returned are for the caller to record. The plain variant passes no
 * directory, so its approver-key gates are refused.
 */
#include "core/approval/gated_verification.hpp"

#include <algorithm>
#include <functional>

namespace orvane::core {
namespace {

// The token's gates on the tool, then the claims' gates on it not already
// listed.
std::vector<Gate> gates_on_tool(const DelegationToken& token, const CapabilityCredential& vc, const std::string& tool) {
    std::vector<Gate> gates;
    // The tool filter applies to both sources; duplicates are dropped by Gate equality, so a token
    // gate listed again in the claims counts once.
    const auto add = [&gates, &tool](const Gate& gate) {
        if (gate.tool == tool && std::ranges::find(gates, gate) == gates.end()) gates.push_back(gate);
    };
    std::ranges::for_each(token.required_gates(tool), add);
    std::ranges::for_each(vc.credential_subject.claims.required_gates, add);
    return gates;
}

// The approval id of the first evidence of `kind` that `passes`.
std::optional<std::string> first_passing(std::span<const ApprovalEvidence> evidence, std::string_view kind,
                                         const std::function<bool(const ApprovalEvidence&)>& passes) {
    // Evidence is tried in the order given and the first item that passes wins.
    for (const ApprovalEvidence& item : evidence) {
        if (item.kind == kind && passes(item)) return item.approval_id;
    }
    return std::nullopt;
}

}  // namespace

std::expected<std::vector<std::string>, Error> verify_rooted_gated_with_directory(
    const DelegationToken& token, const Action& action, const CapabilityCredential& vc, const TrustAnchor& anchor,
    std::span<const ApprovalEvidence> evidence, const ApproverDirectory* directory,
    std::span<const std::string> recognized_kinds, std::int64_t now_unix) {
    // A token failure ends the check before any evidence is examined.
    if (auto ok = token.verify_rooted(action, vc, anchor); !ok) return std::unexpected(ok.error());
    const auto denied = [&action](std::string reason) { return Error::action_denied(action.tool, std::move(reason)); };

    // The directory is checked once, when the first item of its kind is
    // examined: each item checked against it anew would cost the whole
    // directory again, and a request without such an item costs nothing.
    std::optional<std::expected<CurrentApprovers, Error>> approvers;
    std::vector<std::string> relied_on;
    for (const Gate& gate : gates_on_tool(token, vc, action.tool)) {
        // Membership in recognized_kinds is tested before dispatch, so a kind with a handler is
        // still refused if the caller did not list it.
        if (std::ranges::find(recognized_kinds, gate.kind) == recognized_kinds.end()) {
            return std::unexpected(
                denied("unrecognized execution-time gate kind '" + gate.kind + "' - failing closed (R10)"));
        }
        std::optional<std::string> approval_id;
        if (gate.kind == kGateKindApproval) {
            approval_id = first_passing(evidence, kGateKindApproval, [&](const ApprovalEvidence& item) {
                return item.verify(action, anchor, now_unix).has_value();
            });
            if (!approval_id) {
                return std::unexpected(
                    denied("action requires human approval; no valid execution-time evidence presented (R10)"));
            }
        } else if (gate.kind == kGateKindApprovalKey) {
            if (!directory) {
                return std::unexpected(
                    denied("action requires approver-key approval but no approver directory is configured (R10)"));
            }
            approval_id = first_passing(evidence, kGateKindApprovalKey, [&](const ApprovalEvidence& item) {
                // Runs only once an approver-key item is reached; the result, success or failure,
                // is cached, so a failed directory check fails every later item too.
                if (!approvers) approvers = CurrentApprovers::check(*directory, anchor, now_unix);
                // No role is required here, and the evidence is judged at the directory's instant,
                // which is now_unix.
                return *approvers && item.verify_enrolled(action, **approvers, std::nullopt).has_value();
            });
            if (!approval_id) {
                return std::unexpected(
                    denied("action requires approver-key approval; no valid approver-signed evidence presented (R10)"));
            }
        } else {
            // A kind listed as recognized but with no branch here is refused rather than counted
            // as met.
            return std::unexpected(denied("gate kind '" + gate.kind +
                                          "' is recognized but this verifier has no handler for it - failing closed "
                                          "rather than treating an unenforced designation as met"));
        }
        // One identifier per gate, in gate order.
        relied_on.push_back(std::move(*approval_id));
    }
    return relied_on;
}

std::expected<std::vector<std::string>, Error> verify_rooted_gated(
    const DelegationToken& token, const Action& action, const CapabilityCredential& vc, const TrustAnchor& anchor,
    std::span<const ApprovalEvidence> evidence, std::span<const std::string> recognized_kinds, std::int64_t now_unix) {
    // No directory, so any approver-key gate is refused.
    return verify_rooted_gated_with_directory(token, action, vc, anchor, evidence, nullptr, recognized_kinds, now_unix);
}

}  // namespace orvane::core
