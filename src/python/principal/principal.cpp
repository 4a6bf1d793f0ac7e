/*
 * Binds the core HumanIdentity record as the Python HumanIdentity class. The two static factories
 * convert their Python text arguments, build the identity through the core constructors and wrap
 * the result as a new Python object; unwrap turns a core error into a Python exception, so nothing
 * is wrapped on failure. Read-only properties turn the identity's texts into Python str. authorize
 * converts its arguments and grants a HumanAuthorization through the core authorize_now.
 * make_human_identity_class returns the class object set up by kit::define and ignores its module
 * argument.
 */
#include <string>
#include <vector>

#include "core/principal/principal.hpp"
#include "python/binding_kit.hpp"
#include "python/bindings.hpp"
#include "python/convert.hpp"
#include "python/errors.hpp"
#include "python/principal/authority_text.hpp"
#include "python/principal/human_authorization.hpp"
#include "python/principal/human_identity.hpp"

namespace orvane::python {
namespace {

using core::HumanIdentity;

// The issuer is converted before the subject, so when both are wrong the TypeError names 'issuer'.
// A value that fails the core check raises through unwrap.
py::object from_idp(py::handle issuer, py::handle subject) {
    const std::string issuer_text = to_text(issuer, "issuer");
    const std::string subject_text = to_text(subject, "subject");
    return kit::wrap(unwrap(HumanIdentity::from_idp(issuer_text, subject_text)));
}

py::object from_spiffe(py::handle spiffe_id) {
    return kit::wrap(unwrap(HumanIdentity::from_spiffe(to_text(spiffe_id, "spiffe_id"))));
}

// The grant instant is the moment of the call; a caller cannot backdate it.
py::object authorize(const HumanIdentity& identity, py::handle expires_at, py::handle scope_consented,
                     py::handle resource_authority, py::handle source) {
    // Arguments are converted in the order expiry, lists, source, so the first bad one in that
    // order is the one reported, before any grant is made.
    const base::Instant expiry = to_instant(expires_at, "expires_at");
    // A list left out is empty.
    std::vector<std::string> tools;
    // The test is on the handle itself, not on the list's contents: only a handle that holds no
    // object skips conversion.
    if (scope_consented) tools = to_text_list(scope_consented, "scope_consented");
    std::vector<std::string> resources;
    if (resource_authority) resources = to_text_list(resource_authority, "resource_authority");
    const core::AuthoritySource entitlement_source = to_authority_source(source, "source");
    // Becomes a new HumanAuthorization, the class the record is bound to.
    return kit::wrap(identity.authorize_now(expiry, std::move(tools), std::move(resources), entitlement_source));
}

py::str did(const HumanIdentity& h) { return from_text(h.did()); }

py::str issuer(const HumanIdentity& h) { return from_text(h.issuer()); }

py::str subject(const HumanIdentity& h) { return from_text(h.subject()); }

// The core kind text is copied into a std::string for from_text; the class docstring gives "human"
// and "workload" as its values.
py::str kind(const HumanIdentity& h) { return from_text(std::string(core::principal_kind_text(h.kind()))); }

// Only the DID is shown, inserted as is between single quotes; a DID "x" gives
// HumanIdentity(did='x').
py::str repr(const HumanIdentity& h) { return from_text("HumanIdentity(did='" + h.did() + "')"); }

}  // namespace

// No constructor is registered here; the class description names from_idp and from_spiffe as the
// ways to make one.
template <>
void kit::define<HumanIdentity>(kit::ClassBuilder<HumanIdentity>& c) {
    c.describe("HumanIdentity",
               "A principal an agent may act for: a human admitted by an identity provider or a workload known by "
               "its SPIFFE ID, with a did:web DID derived from those verified facts. Made by from_idp and "
               "from_spiffe.");
    c.static_method<&from_idp>("from_idp", "(issuer, subject)",
                               "A human principal from a validated ID token's issuer and subject.");
    c.static_method<&from_spiffe>("from_spiffe", "(spiffe_id)",
                                  "A workload principal from a verified SVID's SPIFFE ID.");
    c.property<&did>("did", "The principal's DID.");
    c.property<&issuer>("issuer", "The identity provider's issuer, or the workload's trust domain.");
    c.property<&subject>("subject", "The subject at the issuer, or the workload's SPIFFE ID.");
    c.property<&kind>("kind", "\"human\" or \"workload\".");
    c.method<&authorize>("authorize", "(self, expires_at, scope_consented=..., resource_authority=..., source=None)",
                         "The principal's consent, granted now and ending at expires_at, as a HumanAuthorization. "
                         "source is \"asserted\" (the default), \"policy\" or \"attested\".");
    c.repr<&repr>();
}

// The module argument is unused; the class object comes from the kit registration of
// HumanIdentity.
py::object make_human_identity_class(py::module_&) { return kit::class_object<HumanIdentity>(); }

}  // namespace orvane::python
