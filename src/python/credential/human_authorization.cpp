/*
 * Binds the core PrincipalAuthorization as the Python HumanAuthorization class directly through
 * pybind11 rather than through the kit. make_human_authorization_class builds the class on its
 * first call and keeps it in a static handle for later calls. The class has a keyword constructor,
 * read-only properties that convert each field to Python text, lists or instants, and a repr.
 * to_human_authorization is how other bindings read such an argument back as a core record.
 */
#include "python/credential/human_authorization.hpp"

#include <string>
#include <vector>

#include "base/unicode_text.hpp"
#include "python/bindings.hpp"
#include "python/convert.hpp"
#include "python/principal/authority_text.hpp"
#include "python/record_values.hpp"

namespace orvane::python {
namespace {

using core::PrincipalAuthorization;
using core::PrincipalKind;

// None gives Human; otherwise the exact, case-sensitive name.
PrincipalKind to_principal_kind(py::handle value, const char* name) {
    // None is taken as Human before any conversion, so a None kind never raises here.
    if (value.is_none()) return PrincipalKind::Human;
    const std::string text = to_text(value, name);
    for (const auto kind : {PrincipalKind::Human, PrincipalKind::Workload}) {
        if (text == core::principal_kind_text(kind)) return kind;
    }
    // Reached only when the text matched neither kind; the message quotes the text as given.
    raise_value_error("unknown principal kind " + base::quoted_literal(text) + " (expected \"human\" or \"workload\")");
}

// Every argument is converted, in signature order, before the names of the
// two enumerations are judged, so that a wrong type always wins over a wrong
// name; the kind is judged before the source.
PrincipalAuthorization construct(const py::object& principal_did, const py::object& issuer, const py::object& subject,
                                 const py::object& expires_at, const py::object& scope_consented,
                                 const py::object& resource_authority, const py::object& authorized_at,
                                 const py::object& kind, const py::object& entitlement_source) {
    PrincipalAuthorization out;
    out.principal_did = to_text(principal_did, "principal_did");
    out.issuer = to_text(issuer, "issuer");
    out.subject = to_text(subject, "subject");
    out.expires_at = to_instant(expires_at, "expires_at");
    out.scope_consented = to_text_list(scope_consented, "scope_consented");
    out.resource_authority = to_text_list(resource_authority, "resource_authority");
    // Whether authorized_at was omitted is noted now, but the clock is read only at the end, after
    // every other argument has been accepted.
    const bool granted_now = authorized_at.is_none();
    if (!granted_now) out.authorized_at = to_instant(authorized_at, "authorized_at");
    // These two conversions run only for their errors and their results are dropped: they check
    // that kind and entitlement_source are text before either name is judged below.
    if (!kind.is_none()) to_text(kind, "kind");
    if (!entitlement_source.is_none()) to_text(entitlement_source, "entitlement_source");
    out.kind = to_principal_kind(kind, "kind");
    out.entitlement_source = to_authority_source(entitlement_source, "entitlement_source");
    // The default grant time is taken after every conversion, so the stored instant is when the
    // object was built, and no time is read for a call that fails.
    if (granted_now) out.authorized_at = base::now_utc();
    return out;
}

}  // namespace

const PrincipalAuthorization& to_human_authorization(py::handle value, const char* name) {
    return to_bound_value<PrincipalAuthorization>(value, name, "HumanAuthorization");
}

py::object make_human_authorization_class(py::module_& module) {
    static py::handle cls;  // created once, kept for the life of the process
    // Later calls skip this block and return the same class, so the module argument of later calls
    // is not used.
    if (!cls) {
        auto c = define_class<PrincipalAuthorization>(module, "HumanAuthorization", "");
        // scope_consented and resource_authority default to empty tuples and the last three to
        // None, which construct treats as now, Human and whatever to_authority_source gives for
        // None.
        c.def(py::init(&construct), py::arg("principal_did"), py::arg("issuer"), py::arg("subject"),
              py::arg("expires_at"), py::arg("scope_consented") = py::tuple(),
              py::arg("resource_authority") = py::tuple(), py::arg("authorized_at") = py::none(),
              py::arg("kind") = py::none(), py::arg("entitlement_source") = py::none(),
              signature_doc("__init__",
                            "(self, principal_did, issuer, subject, expires_at, scope_consented=..., "
                            "resource_authority=..., authorized_at=None, kind=None, entitlement_source=None)",
                            "The consent of a human or workload principal, granted at authorized_at (now when "
                            "omitted) and ending at expires_at. Nothing is checked here: claims validation "
                            "refuses an authorization that ends before it begins or a tool outside "
                            "scope_consented.")
                  .c_str());
        c.def_property_readonly("principal_did",
                                [](const PrincipalAuthorization& p) { return from_text(p.principal_did); });
        c.def_property_readonly("issuer", [](const PrincipalAuthorization& p) { return from_text(p.issuer); });
        c.def_property_readonly("subject", [](const PrincipalAuthorization& p) { return from_text(p.subject); });
        c.def_property_readonly(
            "kind", [](const PrincipalAuthorization& p) { return from_text(core::principal_kind_text(p.kind)); });
        c.def_property_readonly("entitlement_source", [](const PrincipalAuthorization& p) {
            return from_text(core::authority_source_text(p.entitlement_source));
        });
        c.def_property_readonly("authorized_at",
                                [](const PrincipalAuthorization& p) { return from_instant(p.authorized_at); });
        c.def_property_readonly("expires_at",
                                [](const PrincipalAuthorization& p) { return from_instant(p.expires_at); });
        c.def_property_readonly("scope_consented",
                                [](const PrincipalAuthorization& p) { return from_text_list(p.scope_consented); });
        c.def_property_readonly("resource_authority",
                                [](const PrincipalAuthorization& p) { return from_text_list(p.resource_authority); });
        c.def("__repr__", [](const PrincipalAuthorization& p) {
            return from_text("HumanAuthorization(principal_did='" + p.principal_did + "', issuer='" + p.issuer + "')");
        });
        seal_class(c, /*has_constructor=*/true);
        // release hands the class's reference to the static handle, which is never decremented, so
        // the class outlives every call.
        cls = c.release();
    }
    // The borrowed handle is turned into a new owned reference for the caller, leaving the
    // reference held by cls untouched.
    return py::reinterpret_borrow<py::object>(cls);
}

}  // namespace orvane::python
