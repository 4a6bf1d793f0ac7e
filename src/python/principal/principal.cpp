#include <string>

#include "core/principal/principal.hpp"
#include "python/bindings.hpp"
#include "python/convert.hpp"
#include "python/errors.hpp"
#include "python/principal/authority_text.hpp"

namespace orvane::python {
namespace {

using core::HumanIdentity;

HumanIdentity from_idp(const py::object& issuer, const py::object& subject) {
    const std::string issuer_text = to_text(issuer, "issuer");
    const std::string subject_text = to_text(subject, "subject");
    return unwrap(HumanIdentity::from_idp(issuer_text, subject_text));
}

HumanIdentity from_spiffe(const py::object& spiffe_id) {
    return unwrap(HumanIdentity::from_spiffe(to_text(spiffe_id, "spiffe_id")));
}

// The grant instant is the moment of the call; a caller cannot backdate it.
py::object authorize(const HumanIdentity& identity, const py::object& expires_at, const py::object& scope_consented,
                     const py::object& resource_authority, const py::object& source) {
    const base::Instant expiry = to_instant(expires_at, "expires_at");
    std::vector<std::string> tools = to_text_list(scope_consented, "scope_consented");
    std::vector<std::string> resources = to_text_list(resource_authority, "resource_authority");
    const core::AuthoritySource entitlement_source = to_authority_source(source, "source");
    // Becomes a new HumanAuthorization, the class the record is bound to.
    return py::cast(identity.authorize_now(expiry, std::move(tools), std::move(resources), entitlement_source));
}

}  // namespace

py::object make_human_identity_class(py::module_& module) {
    static py::handle cls;  // created once, kept for the life of the process
    if (!cls) {
        auto c = define_class<HumanIdentity>(
            module, "HumanIdentity",
            "A principal an agent may act for: a human admitted by an identity provider or a workload known by "
            "its SPIFFE ID, with a did:web DID derived from those verified facts. Made by from_idp and "
            "from_spiffe.");
        c.def_static("from_idp", &from_idp, py::arg("issuer"), py::arg("subject"),
                     signature_doc("from_idp", "(issuer, subject)",
                                   "A human principal from a validated ID token's issuer and subject.")
                         .c_str());
        c.def_static(
            "from_spiffe", &from_spiffe, py::arg("spiffe_id"),
            signature_doc("from_spiffe", "(spiffe_id)", "A workload principal from a verified SVID's SPIFFE ID.")
                .c_str());
        c.def_property_readonly(
            "did", [](const HumanIdentity& h) { return py::str(h.did()); }, "The principal's DID.");
        c.def_property_readonly(
            "issuer", [](const HumanIdentity& h) { return py::str(h.issuer()); },
            "The identity provider's issuer, or the workload's trust domain.");
        c.def_property_readonly(
            "subject", [](const HumanIdentity& h) { return py::str(h.subject()); },
            "The subject at the issuer, or the workload's SPIFFE ID.");
        c.def_property_readonly(
            "kind", [](const HumanIdentity& h) { return py::str(std::string(core::principal_kind_text(h.kind()))); },
            "\"human\" or \"workload\".");
        c.def("authorize", &authorize, py::arg("expires_at"), py::arg("scope_consented") = py::tuple(),
              py::arg("resource_authority") = py::tuple(), py::arg("source") = py::none(),
              signature_doc("authorize", "(self, expires_at, scope_consented=..., resource_authority=..., source=None)",
                            "The principal's consent, granted now and ending at expires_at, as a "
                            "HumanAuthorization. source is \"asserted\" (the default), \"policy\" or "
                            "\"attested\".")
                  .c_str());
        c.def("__repr__", [](const HumanIdentity& h) { return py::str("HumanIdentity(did='" + h.did() + "')"); });
        seal_class(c, /*has_constructor=*/false);
        cls = c.release();
    }
    return py::reinterpret_borrow<py::object>(cls);
}

}  // namespace orvane::python
