/*
 * Binds the core SD-JWT types as two Python classes. SdJwt objects come from from_capability,
 * which signs claims with a trust anchor, or from parse, which only reads the compact form;
 * as_str, present and disclosable_claims work on that stored form. verify_presentation checks a
 * presented string against an anchor and returns a DisclosedCredential, whose read-only properties
 * turn the disclosed fields into text. make_disclosed_credential_class and make_sd_jwt_class
 * return the kit's class objects.
 */
#include <string>
#include <vector>

#include "base/record/json_record.hpp"
#include "base/rfc3339.hpp"
#include "core/credential/sd_jwt.hpp"
#include "python/binding_kit.hpp"
#include "python/bindings.hpp"
#include "python/convert.hpp"
#include "python/credential/claims.hpp"
#include "python/errors.hpp"
#include "python/identity/identity.hpp"

namespace orvane::python {
namespace {

using core::DisclosedCredential;
using core::SdJwt;

py::str vct(const DisclosedCredential& d) { return from_text(d.vct); }

py::str issuer(const DisclosedCredential& d) { return from_text(d.issuer); }

py::str subject(const DisclosedCredential& d) { return from_text(d.subject); }

py::str issued_at(const DisclosedCredential& d) { return from_text(base::format_rfc3339_offset(d.issued_at)); }

py::str expires_at(const DisclosedCredential& d) { return from_text(base::format_rfc3339_offset(d.expires_at)); }

// The disclosed claims are serialized on every read, so each access builds a new string.
py::str disclosed_json(const DisclosedCredential& d) { return from_text(base::to_json_text(d.disclosed)); }

// Each argument is converted into a local in signature order before core is called; the claims are
// copied into a CapabilityClaims record rather than read in place.
py::object from_capability(py::handle anchor, py::handle subject_did, py::handle claims, py::handle valid_for_secs) {
    const core::TrustAnchor& issuer = to_trust_anchor(anchor, "anchor");
    const std::string subject = to_text(subject_did, "subject_did");
    const core::CapabilityClaims record = copy_claims(claims, "claims");
    const std::uint64_t lifetime = to_u64(valid_for_secs, "valid_for_secs");
    // unwrap turns a failed issue into a Python exception, so only a built SD-JWT is wrapped as a
    // new object.
    return kit::wrap(unwrap(SdJwt::from_capability(issuer, subject, record, lifetime)));
}

py::object parse(py::handle s) { return kit::wrap(unwrap(SdJwt::parse(to_text(s, "s")))); }

py::str as_str(const SdJwt& self) { return from_text(self.as_str()); }

// The disclose sequence is converted into a vector of names before core builds the presentation
// text.
py::str present(const SdJwt& self, py::handle disclose) {
    const std::vector<std::string> names = to_text_list(disclose, "disclose");
    return from_text(unwrap(self.present(names)));
}

// The list is built from core's result on each call, so changing it does not touch the SD-JWT.
py::list disclosable_claims(const SdJwt& self) { return from_text_list(unwrap(self.disclosable_claims())); }

// presentation is converted before anchor, so a bad presentation is reported first; the anchor is
// held by reference only for the length of the check.
py::object verify_presentation(py::handle presentation, py::handle anchor) {
    const std::string text = to_text(presentation, "presentation");
    const core::TrustAnchor& issuer = to_trust_anchor(anchor, "anchor");
    return kit::wrap(unwrap(core::verify_presentation(text, issuer)));
}

}  // namespace

template <>
void kit::define<DisclosedCredential>(kit::ClassBuilder<DisclosedCredential>& c) {
    c.describe("DisclosedCredential", "");
    c.property<&vct>("vct", "The credential type the issuer stated.");
    c.property<&issuer>("issuer", "The issuer's DID.");
    c.property<&subject>("subject", "The subject's DID.");
    c.property<&issued_at>("issued_at", "When the SD-JWT was issued, as RFC 3339 text with the offset \"+00:00\".");
    c.property<&expires_at>("expires_at", "When the SD-JWT expires, as RFC 3339 text with the offset \"+00:00\".");
    c.property<&disclosed_json>("disclosed_json",
                                "The disclosed claims as one compact JSON object, members in byte order of their "
                                "names.");
}

template <>
void kit::define<SdJwt>(kit::ClassBuilder<SdJwt>& c) {
    c.describe("SdJwt", "");
    c.static_method<&from_capability>("from_capability", "(anchor, subject_did, claims, valid_for_secs)",
                                      "An SD-JWT signed by the anchor with one disclosure per disclosable claim, "
                                      "valid for `valid_for_secs` seconds from now. The claims are not validated.");
    c.static_method<&parse>("parse", "(s)", "Reads the compact form; nothing is decoded or verified.");
    c.method<&as_str>("as_str", "(self)", "The compact form: the JWT, then each disclosure, each followed by \"~\".");
    c.method<&present>("present", "(self, disclose)",
                       "The JWT with the disclosures of the named claims; other names are ignored.");
    c.method<&disclosable_claims>("disclosable_claims", "(self)",
                                  "The claim names of all disclosures, in stored order.");
    c.static_method<&verify_presentation>("verify_presentation", "(presentation, anchor)",
                                          "Checks the presentation against the anchor now and returns what it "
                                          "discloses.");
}

py::object make_disclosed_credential_class(py::module_&) { return kit::class_object<DisclosedCredential>(); }

py::object make_sd_jwt_class(py::module_&) { return kit::class_object<SdJwt>(); }

}  // namespace orvane::python
