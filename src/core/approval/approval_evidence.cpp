/*
 * Mints and checks approval evidence in two forms: signed through the trust anchor, or signed by
 * an approver's own identity whose DID is carried in approver_did. Both minting paths build the
 * record with an empty signature, sign signing_payload(), then store the encoded signature, so the
 * digest never covers the signature field. Verification runs the shared binding and expiry check,
 * then decodes the signature and checks it against either the anchor's key or the key derived from
 * approver_did. The directory-backed path first resolves the approver's current entry through
 * CurrentApprovers. JSON goes through the generic Record mapping.
 */
#include "core/approval/approval_evidence.hpp"

#include <algorithm>

#include "base/framed_digest.hpp"
#include "core/credential/gate.hpp"
#include "core/identity/key.hpp"
#include "core/json_error.hpp"

namespace orvane::core {
namespace {

// The form tag opens the digest and is picked by whether approver_did is present, so evidence with
// otherwise equal fields signs a different digest in each form.
constexpr std::string_view kAnchorFormTag = "orvane-approval-evidence-v1";
constexpr std::string_view kKeyFormTag = "orvane-approval-evidence-key-v1";
// Given to decode_signature as the name of what is being decoded.
constexpr std::string_view kEvidenceLabel = "approval evidence";

// Every refusal in this file is reported as a vc_proof error.
Error refused(std::string reason) { return Error::vc_proof(std::move(reason)); }

// The checks both kinds share, in their order: the action, then the expiry.
std::expected<void, Error> check_action_and_expiry(const ApprovalEvidence& evidence, const Action& action,
                                                   std::int64_t now_unix) {
    // Exact string comparison, so evidence minted for another action or principal fails here,
    // before any signature work.
    if (evidence.binding != action.approval_binding()) {
        return std::unexpected(refused("approval evidence is not bound to this action/principal"));
    }
    // Expiry is exclusive: with expires_at 1000, now 999 passes and now 1000 is refused.
    if (now_unix >= evidence.expires_at) return std::unexpected(refused("approval evidence has expired"));
    return {};
}

}  // namespace

std::expected<ApprovalEvidence, Error> ApprovalEvidence::approve(const Action& action, std::string approver,
                                                                 std::string approval_id, std::int64_t expires_at,
                                                                 const TrustAnchor& anchor) {
    // Aggregate order follows the struct: signature empty and approver_did unset, so
    // signing_payload takes the anchor form.
    ApprovalEvidence evidence{std::move(approval_id),
                              std::string(kGateKindApproval),
                              action.approval_binding(),
                              std::move(approver),
                              expires_at,
                              {},
                              std::nullopt};
    // A signing failure is returned unchanged and no evidence is produced.
    auto signature = anchor.sign(evidence.signing_payload());
    if (!signature) return std::unexpected(signature.error());
    evidence.signature = encode_signature(*signature);
    return evidence;
}

std::expected<ApprovalEvidence, Error> ApprovalEvidence::approve_by_key(const Action& action, std::string approver_id,
                                                                        const AgentIdentity& approver,
                                                                        std::string approval_id,
                                                                        std::int64_t expires_at) {
    // approver_did is set before signing, so the payload includes the DID and uses the key form
    // tag.
    ApprovalEvidence evidence{std::move(approval_id),
                              std::string(kGateKindApprovalKey),
                              action.approval_binding(),
                              std::move(approver_id),
                              expires_at,
                              {},
                              approver.did()};
    auto signature = approver.sign(evidence.signing_payload());
    if (!signature) return std::unexpected(signature.error());
    evidence.signature = encode_signature(*signature);
    return evidence;
}

base::Sha256Digest ApprovalEvidence::signing_payload() const {
    base::FramedDigest digest(approver_did ? kKeyFormTag : kAnchorFormTag);
    // Field order is part of the signed form; reordering or adding a field invalidates every
    // existing signature.
    digest.text(approval_id).text(kind).text(binding).text(approver);
    if (approver_did) digest.text(*approver_did);
    return digest.i64(expires_at).finish();
}

std::expected<void, Error> ApprovalEvidence::verify(const Action& action, const TrustAnchor& anchor,
                                                    std::int64_t now_unix) const {
    // Binding and expiry come first, so a mismatched or expired item is refused without decoding
    // the signature.
    if (auto ok = check_action_and_expiry(*this, action, now_unix); !ok) return ok;
    auto signature_bytes = decode_signature(signature, kEvidenceLabel);
    if (!signature_bytes) return std::unexpected(signature_bytes.error());
    // Checked against the anchor's public key; the payload's form still follows approver_did as
    // stored.
    if (!anchor.public_key().verify(signing_payload(), *signature_bytes)) {
        return std::unexpected(refused("approval evidence signature does not verify"));
    }
    return {};
}

std::expected<void, Error> ApprovalEvidence::verify_with_directory(
    const Action& action, const ApproverDirectory& directory, const TrustAnchor& anchor, std::int64_t now_unix,
    const std::optional<std::string>& required_role) const {
    // The directory's issuer, seal and expiry are checked at now_unix; any failure is returned as
    // it stands.
    const auto approvers = CurrentApprovers::check(directory, anchor, now_unix);
    if (!approvers) return std::unexpected(approvers.error());
    return verify_enrolled(action, *approvers, required_role);
}

// The key proves who signed; `approver` is only what the evidence says of
// itself, so it must name the entry that key is enrolled under, or the
// approval would be credited to someone who never gave it.
std::expected<void, Error> ApprovalEvidence::verify_enrolled(const Action& action, const CurrentApprovers& approvers,
                                                             const std::optional<std::string>& required_role) const {
    // Only key-signed evidence can be matched to a directory entry, since the DID is the lookup
    // key.
    if (!approver_did) return std::unexpected(refused("evidence is not approver-key signed"));
    const ApproverEntry* entry = approvers.find(*approver_did);
    if (!entry) return std::unexpected(refused("approver not enrolled or entry expired"));
    if (approver != entry->approver_id) {
        return std::unexpected(refused("evidence names approver '" + approver + "', but its key is enrolled as '" +
                                       entry->approver_id + "'"));
    }
    if (required_role && std::ranges::find(entry->roles, *required_role) == entry->roles.end()) {
        return std::unexpected(refused("approver lacks required role '" + *required_role + "'"));
    }
    // Binding and expiry are judged at the instant the directory was checked, not a fresh clock
    // reading.
    if (auto ok = check_action_and_expiry(*this, action, approvers.at().unix_seconds); !ok) return ok;
    // The verifying key comes from the DID itself; a DID that does not parse fails with its own
    // error.
    auto key = PublicKey::from_did_key(*approver_did);
    if (!key) return std::unexpected(key.error());
    auto signature_bytes = decode_signature(signature, kEvidenceLabel);
    if (!signature_bytes) return std::unexpected(signature_bytes.error());
    if (!key->verify(signing_payload(), *signature_bytes)) {
        return std::unexpected(refused("approver-key evidence signature does not verify"));
    }
    return {};
}

std::string ApprovalEvidence::to_json() const { return base::to_json_text(*this); }

std::expected<ApprovalEvidence, Error> ApprovalEvidence::from_json(std::string_view text) {
    auto evidence = base::from_json_text<ApprovalEvidence>(text);
    // Parse failures are converted by json_error into this library's Error.
    if (!evidence) return std::unexpected(json_error(evidence.error()));
    return std::move(*evidence);
}

}  // namespace orvane::core
