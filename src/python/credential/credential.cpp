#include "python/credential/credential.hpp"

#include <optional>
#include <string>
#include <vector>

#include "core/credential/credential_forms.hpp"
#include "core/credential/credential_issue.hpp"
#include "core/credential/credential_status.hpp"
#include "python/bindings.hpp"
#include "python/convert.hpp"
#include "python/credential/claims.hpp"
#include "python/errors.hpp"
#include "python/identity/identity.hpp"
#include "python/record_values.hpp"

namespace orvane::python {
namespace {

using core::CapabilityCredential;
using core::LinkedDataProof;

std::optional<core::CredentialStatus> to_optional_status(py::handle value, const char* name) {
    if (value.is_none()) return std::nullopt;
    return to_bound_value<core::CredentialStatus>(value, name, "CredentialStatus");
}

// Every argument is converted, in parameter order, before anything is
// signed; the caller's claims and status objects are copied, never changed.
CapabilityCredential issue(const py::object& anchor, const py::object& subject_did, const py::object& claims,
                           const py::object& revocation) {
    const core::TrustAnchor& signer = to_trust_anchor(anchor, "anchor");
    std::string subject = to_text(subject_did, "subject_did");
    core::CapabilityClaims granted = copy_claims(claims, "claims");
    std::optional<core::CredentialStatus> status = to_optional_status(revocation, "revocation");
    return unwrap(core::issue_credential(signer, std::move(subject), std::move(granted), std::move(status)));
}

void verify(const CapabilityCredential& credential, const py::object& anchor, const py::object& strict_issuer) {
    const core::TrustAnchor& trusted = to_trust_anchor(anchor, "anchor");
    const bool strict = to_bool(strict_issuer, "strict_issuer");
    unwrap(core::verify_credential(credential, trusted, strict));
}

CapabilityCredential from_json(const py::object& json) {
    return unwrap(core::credential_from_json(to_text(json, "json")));
}

std::string repr(const CapabilityCredential& c) {
    return "CapabilityCredential(id='" + c.id + "', issuer='" + c.issuer + "', subject='" + c.credential_subject.id +
           "')";
}

}  // namespace

const CapabilityCredential& to_credential(py::handle value, const char* name) {
    return to_bound_value<CapabilityCredential>(value, name, "CapabilityCredential");
}

py::object make_linked_data_proof_class(py::module_& module) {
    static py::handle cls;  // created once, kept for the life of the process
    if (!cls) {
        auto c = define_class<LinkedDataProof>(module, "LinkedDataProof", "");
        c.def_property_readonly("type", [](const LinkedDataProof& p) { return from_text(p.type); });
        c.def_property_readonly("created", [](const LinkedDataProof& p) { return from_instant(p.created); });
        c.def_property_readonly("verification_method",
                                [](const LinkedDataProof& p) { return from_text(p.verification_method); });
        c.def_property_readonly("proof_purpose", [](const LinkedDataProof& p) { return from_text(p.proof_purpose); });
        c.def_property_readonly("proof_value", [](const LinkedDataProof& p) { return from_text(p.proof_value); });
        c.def_property_readonly("payload_hash", [](const LinkedDataProof& p) { return from_text(p.payload_hash); });
        c.def("__repr__", [](const LinkedDataProof& p) {
            return from_text("LinkedDataProof(type='" + p.type + "', verification_method='" + p.verification_method +
                             "')");
        });
        seal_class(c, /*has_constructor=*/false);
        cls = c.release();
    }
    return py::reinterpret_borrow<py::object>(cls);
}

py::object make_capability_credential_class(py::module_& module) {
    static py::handle cls;  // created once, kept for the life of the process
    if (!cls) {
        auto c = define_class<CapabilityCredential>(module, "CapabilityCredential", "");
        c.def_static("issue", &issue, py::arg("anchor"), py::arg("subject_did"), py::arg("claims"),
                     py::arg("revocation") = py::none(),
                     signature_doc("issue", "(anchor, subject_did, claims, revocation=None)",
                                   "A credential the anchor signs now, granting the claims to the subject until "
                                   "valid_for_secs from now, or the principal's expiry when that comes first. "
                                   "revocation, a CredentialStatus, is carried outside the signature.")
                         .c_str());
        c.def("verify", &verify, py::arg("anchor"), py::arg("strict_issuer") = true,
              signature_doc("verify", "(self, anchor, strict_issuer=True)",
                            "Returns None when the anchor's key signed the credential and it has not expired; "
                            "raises otherwise. Revocation is a separate check.")
                  .c_str());
        c.def(
            "to_json",
            [](const CapabilityCredential& credential) { return from_text(core::credential_to_json(credential)); },
            signature_doc("to_json", "(self)", "The credential's JSON document, indented by two spaces.").c_str());
        c.def_static("from_json", &from_json, py::arg("json"),
                     signature_doc("from_json", "(json)",
                                   "Reads a credential's JSON document; checks neither proof, issuer, expiry nor "
                                   "claims.")
                         .c_str());
        c.def(
            "claims",
            [](const CapabilityCredential& credential) { return wrap_claims(credential.credential_subject.claims); },
            signature_doc("claims", "(self)", "A copy of the granted claims.").c_str());
        c.def(
            "subject_did",
            [](const CapabilityCredential& credential) { return from_text(credential.credential_subject.id); },
            signature_doc("subject_did", "(self)", "The DID of the agent the credential was issued to.").c_str());
        c.def(
            "expiration_date",
            [](const CapabilityCredential& credential) { return from_instant(credential.expiration_date); },
            signature_doc("expiration_date", "(self)", "When the credential expires.").c_str());
        c.def(
            "is_valid", [](const CapabilityCredential& credential) { return core::credential_is_valid(credential); },
            signature_doc("is_valid", "(self)", "Whether the credential has not expired yet; nothing else is checked.")
                .c_str());
        c.def_property_readonly("id", [](const CapabilityCredential& cred) { return from_text(cred.id); });
        c.def_property_readonly("context",
                                [](const CapabilityCredential& cred) { return from_text_list(cred.context); });
        c.def_property_readonly("type", [](const CapabilityCredential& cred) { return from_text_list(cred.type); });
        c.def_property_readonly("issuer", [](const CapabilityCredential& cred) { return from_text(cred.issuer); });
        c.def_property_readonly("issuance_date",
                                [](const CapabilityCredential& cred) { return from_instant(cred.issuance_date); });
        c.def_property_readonly("proof", [](const CapabilityCredential& cred) { return py::cast(cred.proof); });
        c.def_property_readonly("credential_status", [](const CapabilityCredential& cred) -> py::object {
            if (!cred.credential_status) return py::none();
            return py::cast(*cred.credential_status);
        });
        c.def("__repr__", [](const CapabilityCredential& cred) { return from_text(repr(cred)); });
        seal_class(c, /*has_constructor=*/false);
        cls = c.release();
    }
    return py::reinterpret_borrow<py::object>(cls);
}

}  // namespace orvane::python
