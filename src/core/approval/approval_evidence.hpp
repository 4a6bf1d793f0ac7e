#pragma once

// Approval evidence: one human decision to allow one exact action, signed
// either through the organisation's anchor ("approval") or by the
// approver's own key listed in a sealed directory ("approval-key").
// Checking never consumes it; one-time use is the relying party's step.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/record/record.hpp"
#include "base/sha256.hpp"
#include "core/approval/approver_directory.hpp"
#include "core/delegation/action.hpp"
#include "core/error.hpp"
#include "core/identity/anchor.hpp"
#include "core/identity/identity.hpp"

namespace orvane::core {

struct ApprovalEvidence {
    std::string approval_id;
    std::string kind;                         // "approval" or "approval-key" as minted; any text when read
    std::string binding;                      // Action::approval_binding of the approved action
    std::string approver;                     // the approver's name, or its approver_id in the directory
    std::int64_t expires_at = 0;              // Unix seconds; valid while the checking time is earlier
    std::string signature;                    // standard Base64
    std::optional<std::string> approver_did;  // present: signed by that identity's own key

    // Signed through the anchor.
    static std::expected<ApprovalEvidence, Error> approve(const Action& action, std::string approver,
                                                          std::string approval_id, std::int64_t expires_at,
                                                          const TrustAnchor& anchor);
    // Signed by the approver's own identity.
    static std::expected<ApprovalEvidence, Error> approve_by_key(const Action& action, std::string approver_id,
                                                                 const AgentIdentity& approver, std::string approval_id,
                                                                 std::int64_t expires_at);

    // The digest the signature covers; its form follows approver_did.
    base::Sha256Digest signing_payload() const;

    // Anchor-signed evidence for this action, unexpired at now_unix.
    std::expected<void, Error> verify(const Action& action, const TrustAnchor& anchor, std::int64_t now_unix) const;
    // Approver-signed evidence: the directory first (issuer, seal, expiry),
    // then the approver's current entry, that `approver` names that entry's
    // approver_id, its role, then the evidence.
    std::expected<void, Error> verify_with_directory(const Action& action, const ApproverDirectory& directory,
                                                     const TrustAnchor& anchor, std::int64_t now_unix,
                                                     const std::optional<std::string>& required_role) const;
    // The same after the directory step, against a directory already
    // checked, at the instant it was checked.
    std::expected<void, Error> verify_enrolled(const Action& action, const CurrentApprovers& approvers,
                                               const std::optional<std::string>& required_role) const;

    std::string to_json() const;
    static std::expected<ApprovalEvidence, Error> from_json(std::string_view text);

    friend bool operator==(const ApprovalEvidence&, const ApprovalEvidence&) = default;
};

}  // namespace orvane::core

namespace orvane::base {

template <>
struct Record<core::ApprovalEvidence> {
    using E = core::ApprovalEvidence;
    static constexpr std::string_view name = "ApprovalEvidence";
    static constexpr auto fields = std::make_tuple(
        required("approval_id", &E::approval_id), required("kind", &E::kind), required("binding", &E::binding),
        required("approver", &E::approver), required("expires_at", &E::expires_at),
        required("signature", &E::signature), defaulted("approver_did", &E::approver_did).omit_when_absent());
};

}  // namespace orvane::base
