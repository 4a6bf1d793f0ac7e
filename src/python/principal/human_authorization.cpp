/*
 * Binds core::PrincipalAuthorization to Python under the name HumanAuthorization. construct
 * converts each argument into a new record, parses the principal kind and authority source from
 * text, and fills a missing authorized_at with the current time. The properties convert each field
 * back to a fresh Python object, and to_human_authorization lets other bindings take an existing
 * instance as an argument.
 */
#include "python/principal/human_authorization.hpp"

#include <string>
#include <vector>

#include "base/unicode_text.hpp"
#include "python/bindings.hpp"
#include "python/convert.hpp"
#include "python/principal/authority_text.hpp"

namespace orvane::python {
namespace {

using core::PrincipalAuthorization;
using core::PrincipalKind;

// None gives Human; otherwise the exact, case-sensitive name.
PrincipalKind to_principal_kind(py::handle value, const char* name) {
    if (value.is_none()) return PrincipalKind::Human;
    const std::string text = to_text(value, name);
    // Each known kind's core text is compared in turn, and only an exact match is accepted.
    for (const auto kind : {PrincipalKind::Human, PrincipalKind::Workload}) {
        if (text == core::principal_kind_text(kind)) return kind;
    }
    raise_value_error("unknown principal kind " + base::quoted_literal(text) + " (expected \"human\" or \"workload\")");
}

// Every argument is converted, in signature order, before the names of the
// two enumerations are judged, so that a wrong type always wins over a wrong
// name; the kind is judged before the source. A sequence left out is empty.
PrincipalAuthorization construct(py::handle principal_did, py::handle issuer, py::handle subject, py::handle expires_at,
                                 py::handle scope_consented, py::handle resource_authority, py::handle authorized_at,
                                 py::handle kind, py::handle entitlement_source) {
    PrincipalAuthorization out;
    out.principal_did = to_text(principal_did, "principal_did");
    out.issuer = to_text(issuer, "issuer");
    out.subject = to_text(subject, "subject");
    out.expires_at = to_instant(expires_at, "expires_at");
    // A null handle tests false, so an omitted argument keeps the record's empty list, while an
    // explicit None still goes to to_text_list.
    if (scope_consented) out.scope_consented = to_text_list(scope_consented, "scope_consented");
    if (resource_authority) out.resource_authority = to_text_list(resource_authority, "resource_authority");
    // The clock is not read yet; the record is stamped only after every argument has passed.
    const bool granted_now = authorized_at.is_none();
    if (!granted_now) out.authorized_at = to_instant(authorized_at, "authorized_at");
    // These calls only check the types and discard the texts. With kind=5 and
    // entitlement_source="bad", the kind's type error is raised, not the source's name error.
    if (!kind.is_none()) to_text(kind, "kind");
    if (!entitlement_source.is_none()) to_text(entitlement_source, "entitlement_source");
    out.kind = to_principal_kind(kind, "kind");
    out.entitlement_source = to_authority_source(entitlement_source, "entitlement_source");
    if (granted_now) out.authorized_at = base::now_utc();
    return out;
}

py::str principal_did(const PrincipalAuthorization& p) { return from_text(p.principal_did); }
py::str issuer(const PrincipalAuthorization& p) { return from_text(p.issuer); }
py::str subject(const PrincipalAuthorization& p) { return from_text(p.subject); }
// The kind and source read back as the same texts the constructor accepts.
py::str kind(const PrincipalAuthorization& p) { return from_text(core::principal_kind_text(p.kind)); }
py::str entitlement_source(const PrincipalAuthorization& p) {
    return from_text(core::authority_source_text(p.entitlement_source));
}
py::object authorized_at(const PrincipalAuthorization& p) { return from_instant(p.authorized_at); }
py::object expires_at(const PrincipalAuthorization& p) { return from_instant(p.expires_at); }
py::list scope_consented(const PrincipalAuthorization& p) { return from_text_list(p.scope_consented); }
py::list resource_authority(const PrincipalAuthorization& p) { return from_text_list(p.resource_authority); }

py::str repr(const PrincipalAuthorization& p) {
    return from_text("HumanAuthorization(principal_did='" + p.principal_did + "', issuer='" + p.issuer + "')");
}

}  // namespace

const PrincipalAuthorization& to_human_authorization(py::handle value, const char* name) {
    // Other bindings use this to take a HumanAuthorization argument by reference, with type
    // refusal left to kit::argument.
    return kit::argument<PrincipalAuthorization>(value, name);
}

template <>
void kit::define<PrincipalAuthorization>(kit::ClassBuilder<PrincipalAuthorization>& c) {
    // The Python name differs from the core type's name, and the class and properties carry empty
    // docstrings.
    c.describe("HumanAuthorization", "");
    c.constructor<&construct>(
        "(principal_did, issuer, subject, expires_at, scope_consented=..., resource_authority=..., "
        "authorized_at=None, kind=None, entitlement_source=None)");
    c.property<&principal_did>("principal_did", "");
    c.property<&issuer>("issuer", "");
    c.property<&subject>("subject", "");
    c.property<&kind>("kind", "");
    c.property<&entitlement_source>("entitlement_source", "");
    c.property<&authorized_at>("authorized_at", "");
    c.property<&expires_at>("expires_at", "");
    c.property<&scope_consented>("scope_consented", "");
    c.property<&resource_authority>("resource_authority", "");
    c.repr<&repr>();
}

py::object make_human_authorization_class(py::module_&) { return kit::class_object<PrincipalAuthorization>(); }

}  // namespace orvane::python
