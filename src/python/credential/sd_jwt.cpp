#include <string>
#include <vector>

#include "base/record/json_record.hpp"
#include "base/rfc3339.hpp"
#include "core/credential/sd_jwt.hpp"
#include "python/bindings.hpp"
#include "python/convert.hpp"
#include "python/credential/claims.hpp"
#include "python/errors.hpp"
#include "python/identity/identity.hpp"
#include "python/record_values.hpp"

namespace orvane::python {

using core::DisclosedCredential;
using core::SdJwt;

py::object make_disclosed_credential_class(py::module_& module) {
    static py::handle cls;  // created once, kept for the life of the process
    if (!cls) {
        auto c = define_class<DisclosedCredential>(module, "DisclosedCredential", "");
        c.def_property_readonly(
            "vct", [](const DisclosedCredential& d) { return from_text(d.vct); },
            "The credential type the issuer stated.");
        c.def_property_readonly(
            "issuer", [](const DisclosedCredential& d) { return from_text(d.issuer); }, "The issuer's DID.");
        c.def_property_readonly(
            "subject", [](const DisclosedCredential& d) { return from_text(d.subject); }, "The subject's DID.");
        c.def_property_readonly(
            "issued_at",
            [](const DisclosedCredential& d) { return from_text(base::format_rfc3339_offset(d.issued_at)); },
            "When the SD-JWT was issued, as RFC 3339 text with the offset \"+00:00\".");
        c.def_property_readonly(
            "expires_at",
            [](const DisclosedCredential& d) { return from_text(base::format_rfc3339_offset(d.expires_at)); },
            "When the SD-JWT expires, as RFC 3339 text with the offset \"+00:00\".");
        c.def_property_readonly(
            "disclosed_json", [](const DisclosedCredential& d) { return from_text(base::to_json_text(d.disclosed)); },
            "The disclosed claims as one compact JSON object, members in byte order of their names.");
        seal_class(c, /*has_constructor=*/false);
        cls = c.release();
    }
    return py::reinterpret_borrow<py::object>(cls);
}

py::object make_sd_jwt_class(py::module_& module) {
    static py::handle cls;  // created once, kept for the life of the process
    if (!cls) {
        make_disclosed_credential_class(module);  // verify_presentation returns one
        auto c = define_class<SdJwt>(module, "SdJwt", "");
        c.def_static(
            "from_capability",
            [](const py::object& anchor, const py::object& subject_did, const py::object& claims,
               const py::object& valid_for_secs) {
                const core::TrustAnchor& issuer = to_trust_anchor(anchor, "anchor");
                const std::string subject = to_text(subject_did, "subject_did");
                const core::CapabilityClaims record = copy_claims(claims, "claims");
                const std::uint64_t lifetime = to_u64(valid_for_secs, "valid_for_secs");
                return unwrap(SdJwt::from_capability(issuer, subject, record, lifetime));
            },
            py::arg("anchor"), py::arg("subject_did"), py::arg("claims"), py::arg("valid_for_secs"),
            signature_doc("from_capability", "(anchor, subject_did, claims, valid_for_secs)",
                          "An SD-JWT signed by the anchor with one disclosure per disclosable claim, valid for "
                          "`valid_for_secs` seconds from now. The claims are not validated.")
                .c_str());
        c.def_static(
            "parse", [](const py::object& s) { return unwrap(SdJwt::parse(to_text(s, "s"))); }, py::arg("s"),
            signature_doc("parse", "(s)", "Reads the compact form; nothing is decoded or verified.").c_str());
        c.def(
            "as_str", [](const SdJwt& self) { return from_text(self.as_str()); },
            signature_doc("as_str", "(self)",
                          "The compact form: the JWT, then each disclosure, each followed by \"~\".")
                .c_str());
        c.def(
            "present",
            [](const SdJwt& self, const py::object& disclose) {
                const std::vector<std::string> names = to_text_list(disclose, "disclose");
                return from_text(unwrap(self.present(names)));
            },
            py::arg("disclose"),
            signature_doc("present", "(self, disclose)",
                          "The JWT with the disclosures of the named claims; other names are ignored.")
                .c_str());
        c.def(
            "disclosable_claims", [](const SdJwt& self) { return from_text_list(unwrap(self.disclosable_claims())); },
            signature_doc("disclosable_claims", "(self)", "The claim names of all disclosures, in stored order.")
                .c_str());
        c.def_static(
            "verify_presentation",
            [](const py::object& presentation, const py::object& anchor) {
                const std::string text = to_text(presentation, "presentation");
                const core::TrustAnchor& issuer = to_trust_anchor(anchor, "anchor");
                return unwrap(core::verify_presentation(text, issuer));
            },
            py::arg("presentation"), py::arg("anchor"),
            signature_doc("verify_presentation", "(presentation, anchor)",
                          "Checks the presentation against the anchor now and returns what it discloses.")
                .c_str());
        seal_class(c, /*has_constructor=*/false);
        cls = c.release();
    }
    return py::reinterpret_borrow<py::object>(cls);
}

}  // namespace orvane::python
