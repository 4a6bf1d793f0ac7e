/*
 * Binds the core CapabilityCredential and its LinkedDataProof as Python classes. issue and verify
 * convert their Python arguments through the shared readers, then call core issuance and
 * verification and pass the result through unwrap. from_json and to_json move a credential to and
 * from its JSON text. The other getters each build a new Python value from one field, and dates
 * become UTC datetimes through from_instant.
 */
#include "python/credential/credential.hpp"

#include <optional>
#include <string>
#include <vector>

#include "core/credential/credential_forms.hpp"
#include "core/credential/credential_issue.hpp"
#include "python/bindings.hpp"
#include "python/convert.hpp"
#include "python/credential/claims.hpp"
#include "python/credential/credential_status.hpp"
#include "python/errors.hpp"
#include "python/identity/identity.hpp"

namespace orvane::python {
namespace {

using core::CapabilityCredential;
using core::LinkedDataProof;

// None means no status; any other value must be a CredentialStatus, which is copied into the
// optional.
std::optional<core::CredentialStatus> to_optional_status(py::handle value, const char* name) {
    if (value.is_none()) return std::nullopt;
    return kit::argument<core::CredentialStatus>(value, name);
}

// Every argument is converted, in parameter order, before anything is
// signed; the caller's claims and status objects are copied, never changed.
py::object issue(py::handle anchor, py::handle subject_did, py::handle claims, py::handle revocation) {
    const core::TrustAnchor& signer = to_trust_anchor(anchor, "anchor");
    std::string subject = to_text(subject_did, "subject_did");
    // copy_claims takes a copy, so later changes to the caller's claims object never reach the
    // issued credential.
    core::CapabilityClaims granted = copy_claims(claims, "claims");
    std::optional<core::CredentialStatus> status = to_optional_status(revocation, "revocation");
    // On success the result is wrapped as a new CapabilityCredential; the core result is passed
    // through unwrap before wrapping.
    return kit::wrap(unwrap(core::issue_credential(signer, std::move(subject), std::move(granted), std::move(status))));
}

void verify(const CapabilityCredential& credential, py::handle anchor, py::handle strict_issuer) {
    const core::TrustAnchor& trusted = to_trust_anchor(anchor, "anchor");
    // strict_issuer must be a real bool: to_bool refuses 1 and None with a TypeError instead of
    // taking their truth value.
    const bool strict = to_bool(strict_issuer, "strict_issuer");
    unwrap(core::verify_credential(credential, trusted, strict));
}

// text_view avoids copying the document; the view is only used during credential_from_json, while
// json is still referenced by the caller.
py::object from_json(py::handle json) { return kit::wrap(unwrap(core::credential_from_json(text_view(json, "json")))); }

py::str to_json(const CapabilityCredential& credential) { return from_text(core::credential_to_json(credential)); }

// Each call wraps a fresh copy, so require_approval on the returned claims leaves this credential
// unchanged.
py::object claims(const CapabilityCredential& credential) { return wrap_claims(credential.credential_subject.claims); }

py::str subject_did(const CapabilityCredential& credential) { return from_text(credential.credential_subject.id); }

// from_instant raises ValueError for a stored instant outside the years that datetime can hold.
py::object expiration_date(const CapabilityCredential& credential) { return from_instant(credential.expiration_date); }

bool is_valid(const CapabilityCredential& credential) { return core::credential_is_valid(credential); }

py::str id(const CapabilityCredential& c) { return from_text(c.id); }
// Each call returns a new list, so changing it leaves the credential's context as it was.
py::list context(const CapabilityCredential& c) { return from_text_list(c.context); }
py::list credential_type(const CapabilityCredential& c) { return from_text_list(c.type); }
py::str issuer(const CapabilityCredential& c) { return from_text(c.issuer); }
py::object issuance_date(const CapabilityCredential& c) { return from_instant(c.issuance_date); }

// The proof and the status are handed out as copies.
py::object proof(const CapabilityCredential& c) { return kit::wrap(c.proof); }

py::object credential_status(const CapabilityCredential& c) {
    if (!c.credential_status) return py::none();
    return kit::wrap(*c.credential_status);
}

py::str credential_repr(const CapabilityCredential& c) {
    // Only the id, the issuer and the subject's DID appear in the repr; claims, dates and proof
    // are left out.
    return from_text("CapabilityCredential(id='" + c.id + "', issuer='" + c.issuer + "', subject='" +
                     c.credential_subject.id + "')");
}

py::str proof_type(const LinkedDataProof& p) { return from_text(p.type); }
py::object created(const LinkedDataProof& p) { return from_instant(p.created); }
py::str verification_method(const LinkedDataProof& p) { return from_text(p.verification_method); }
py::str proof_purpose(const LinkedDataProof& p) { return from_text(p.proof_purpose); }
py::str proof_value(const LinkedDataProof& p) { return from_text(p.proof_value); }
py::str payload_hash(const LinkedDataProof& p) { return from_text(p.payload_hash); }

py::str proof_repr(const LinkedDataProof& p) {
    // Only the proof's type and verification method appear in the repr; the value and the hash are
    // left out.
    return from_text("LinkedDataProof(type='" + p.type + "', verification_method='" + p.verification_method + "')");
}

}  // namespace

const CapabilityCredential& to_credential(py::handle value, const char* name) {
    return kit::argument<CapabilityCredential>(value, name);
}

template <>
void kit::define<LinkedDataProof>(kit::ClassBuilder<LinkedDataProof>& c) {
    c.describe("LinkedDataProof", "");
    c.property<&proof_type>("type", "");
    c.property<&created>("created", "");
    c.property<&verification_method>("verification_method", "");
    c.property<&proof_purpose>("proof_purpose", "");
    c.property<&proof_value>("proof_value", "");
    c.property<&payload_hash>("payload_hash", "");
    c.repr<&proof_repr>();
}

template <>
void kit::define<CapabilityCredential>(kit::ClassBuilder<CapabilityCredential>& c) {
    c.describe("CapabilityCredential", "");
    // issue is registered as a static method, so Python calls it on the class and receives a new
    // credential object.
    c.static_method<&issue>("issue", "(anchor, subject_did, claims, revocation=None)",
                            "A credential the anchor signs now, granting the claims to the subject until "
                            "valid_for_secs from now, or the principal's expiry when that comes first. "
                            "revocation, a CredentialStatus, is carried outside the signature.");
    c.method<&verify>("verify", "(self, anchor, strict_issuer=True)",
                      "Returns None when the anchor's key signed the credential and it has not expired; "
                      "raises otherwise. Revocation is a separate check.");
    c.method<&to_json>("to_json", "(self)", "The credential's JSON document, indented by two spaces.");
    // from_json is static too; a credential it returns still needs verify before its claims are
    // relied on.
    c.static_method<&from_json>("from_json", "(json)",
                                "Reads a credential's JSON document; checks neither proof, issuer, expiry nor "
                                "claims.");
    c.method<&claims>("claims", "(self)", "A copy of the granted claims.");
    c.method<&subject_did>("subject_did", "(self)", "The DID of the agent the credential was issued to.");
    c.method<&expiration_date>("expiration_date", "(self)", "When the credential expires.");
    c.method<&is_valid>("is_valid", "(self)", "Whether the credential has not expired yet; nothing else is checked.");
    c.property<&id>("id", "");
    c.property<&context>("context", "");
    c.property<&credential_type>("type", "");
    c.property<&issuer>("issuer", "");
    c.property<&issuance_date>("issuance_date", "");
    c.property<&proof>("proof", "");
    c.property<&credential_status>("credential_status", "");
    c.repr<&credential_repr>();
}

py::object make_linked_data_proof_class(py::module_&) { return kit::class_object<LinkedDataProof>(); }

py::object make_capability_credential_class(py::module_&) { return kit::class_object<CapabilityCredential>(); }

}  // namespace orvane::python
