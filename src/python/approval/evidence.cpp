/*
 * Exposes approval evidence to Python in two forms: approve mints evidence signed by an
 * organisation anchor and verify checks it against that anchor, while approve_by_key has the
 * approver's own identity sign and verify_with_directory checks it against an anchor-sealed
 * approver directory. Every function converts its Python arguments to core values first, then
 * calls the core record, raising through unwrap when the result is an error.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "python/approval/approval.hpp"
#include "python/bindings.hpp"
#include "python/convert.hpp"
#include "python/delegation/action.hpp"
#include "python/errors.hpp"
#include "python/identity/identity.hpp"

namespace orvane::python {
namespace {

using core::ApprovalEvidence;

// Arguments are converted in signature order and the first failure raises
// before anything is signed. Times stay integers: the evidence carries Unix
// seconds, and its checks compare them as such. They are still dates of the
// system (years 1 to 9999), or ValueError "{name} out of range": an expiry
// no date holds would be signed, and a "now" outside them would judge
// evidence at a time no record can carry.
py::object approve(py::handle action, py::handle approver, py::handle approval_id, py::handle expires_at,
                   py::handle anchor) {
    // The action is read from a wrapped Action object before anything else is converted.
    const core::Action& request = kit::argument<core::Action>(action, "action");
    std::string approver_text = to_text(approver, "approver");
    std::string id = to_text(approval_id, "approval_id");
    // The date check applies, then only the whole seconds go on; the nanosecond part is dropped.
    const std::int64_t until = to_epoch_instant(expires_at, "expires_at").unix_seconds;
    // The anchor is converted last, after the texts and the time.
    const core::TrustAnchor& signer = to_trust_anchor(anchor, "anchor");
    // A signing failure raises through unwrap; nothing is wrapped.
    return kit::wrap(
        unwrap(ApprovalEvidence::approve(request, std::move(approver_text), std::move(id), until, signer)));
}

void verify(const ApprovalEvidence& self, py::handle action, py::handle anchor, py::handle now_unix) {
    const core::Action& request = kit::argument<core::Action>(action, "action");
    const core::TrustAnchor& trusted = to_trust_anchor(anchor, "anchor");
    // Unlike the directory's verify_current, which raises "invalid timestamp", an out-of-range now
    // here raises the "now_unix out of range" ValueError.
    const std::int64_t now = to_epoch_instant(now_unix, "now_unix").unix_seconds;
    // Success returns None; any failed check raises instead.
    unwrap(self.verify(request, trusted, now));
}

py::object approve_by_key(py::handle action, py::handle approver_id, py::handle approver, py::handle approval_id,
                          py::handle expires_at) {
    const core::Action& request = kit::argument<core::Action>(action, "action");
    std::string enrolled_id = to_text(approver_id, "approver_id");
    // Here the signer is an agent identity, not an anchor, so the evidence carries the approver's
    // own signature and no anchor takes part in minting.
    const core::AgentIdentity& signer = to_agent_identity(approver, "approver");
    std::string id = to_text(approval_id, "approval_id");
    // As in approve, the expiry is range-checked and cut to whole seconds.
    const std::int64_t until = to_epoch_instant(expires_at, "expires_at").unix_seconds;
    return kit::wrap(
        unwrap(ApprovalEvidence::approve_by_key(request, std::move(enrolled_id), signer, std::move(id), until)));
}

void verify_with_directory(const ApprovalEvidence& self, py::handle action, py::handle directory, py::handle anchor,
                           py::handle now_unix, py::handle required_role) {
    const core::Action& request = kit::argument<core::Action>(action, "action");
    // The directory is read from a wrapped ApproverDirectory object and handed to the core call
    // together with the anchor.
    const core::ApproverDirectory& approvers = kit::argument<core::ApproverDirectory>(directory, "directory");
    const core::TrustAnchor& trusted = to_trust_anchor(anchor, "anchor");
    const std::int64_t now = to_epoch_instant(now_unix, "now_unix").unix_seconds;
    // None gives no role requirement; a text names the role to demand.
    const std::optional<std::string> role = to_text_or_none(required_role, "required_role");
    // Success returns None; failure raises through unwrap.
    unwrap(self.verify_with_directory(request, approvers, trusted, now, role));
}

// The properties return Python copies of the stored values; with no setters, the evidence cannot
// be changed through them.
py::str approval_id(const ApprovalEvidence& self) { return from_text(self.approval_id); }
py::str approver(const ApprovalEvidence& self) { return from_text(self.approver); }
// The expiry is returned as the stored Unix seconds, a plain integer.
py::int_ expires_at(const ApprovalEvidence& self) { return py::int_(self.expires_at); }

py::str to_json(const ApprovalEvidence& self) { return from_text(self.to_json()); }

// Parse errors go through unwrap_json rather than unwrap.
py::object from_json(py::handle s) { return kit::wrap(unwrap_json(ApprovalEvidence::from_json(text_view(s, "s")))); }

// Both texts go in verbatim, without escaping.
py::str repr(const ApprovalEvidence& self) {
    return from_text("ApprovalEvidence(approval_id='" + self.approval_id + "', approver='" + self.approver + "')");
}

}  // namespace

template <>
void kit::define<ApprovalEvidence>(kit::ClassBuilder<ApprovalEvidence>& c) {
    c.describe("ApprovalEvidence",
               "Execution-time human-authorization evidence (R10) - an approver's decision\n"
               "bound to one exact action (operation, parameters, resource, **and** principal),\n"
               "signed by the org anchor and verified offline. Carry it with the request\n"
               "(`to_json`/`from_json` for wire transport).");
    c.static_method<&approve>("approve", "(action, approver, approval_id, expires_at, anchor)",
                              "Mint signed evidence for `action`, decided by `approver`, valid until\n"
                              "`expires_at` (unix seconds), signed by the organization `anchor`. Binds the\n"
                              "on-behalf-of principal carried on `action`.");
    c.method<&verify>("verify", "(self, action, anchor, now_unix)",
                      "Verify offline against `anchor` for `action` at `now_unix` (unix seconds):\n"
                      "signature, principal-bound binding, and expiry. Raises on failure.");
    c.static_method<&approve_by_key>("approve_by_key", "(action, approver_id, approver, approval_id, expires_at)",
                                     "Mint **approver-key-signed** evidence (hybrid R10): `approver` (a did:key\n"
                                     "signing identity) signs the action binding with its own key, giving\n"
                                     "per-human non-repudiation. Verified with `verify_with_directory`.");
    c.method<&verify_with_directory>("verify_with_directory",
                                     "(self, action, directory, anchor, now_unix, required_role=None)",
                                     "Verify approver-key-signed evidence offline against an org-anchor-signed\n"
                                     "`directory` for `action` at `now_unix`, optionally requiring `required_role`.");
    c.property<&approval_id>("approval_id", "");
    c.property<&approver>("approver", "");
    c.property<&expires_at>("expires_at", "");
    c.method<&to_json>("to_json", "(self)", "Serialize to JSON for carriage with a request.");
    c.static_method<&from_json>("from_json", "(s)", "Parse evidence from JSON.");
    c.repr<&repr>();
}

// The module argument is not used; the class object comes from the kit definition above.
py::object make_approval_evidence_class(py::module_&) { return kit::class_object<ApprovalEvidence>(); }

}  // namespace orvane::python
