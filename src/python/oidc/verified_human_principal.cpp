/*
 * Binds core::VerifiedHumanPrincipal as a read-only Python class. Each property converts one field
 * of the held record into a fresh Python object on every read, human_identity derives the
 * principal's DID through the core, and repr shows issuer and subject.
 */
#include <string>

#include "core/oidc/id_token.hpp"
#include "core/principal/principal.hpp"
#include "python/bindings.hpp"
#include "python/convert.hpp"
#include "python/errors.hpp"
#include "python/oidc/oidc.hpp"
#include "python/principal/human_identity.hpp"

namespace orvane::python {
namespace {

using core::VerifiedHumanPrincipal;

py::str issuer(const VerifiedHumanPrincipal& p) { return from_text(p.issuer); }
py::str subject(const VerifiedHumanPrincipal& p) { return from_text(p.subject); }
// The email is None when the record holds no email.
py::object email(const VerifiedHumanPrincipal& p) { return from_optional_text(p.email); }
py::object expires_at(const VerifiedHumanPrincipal& p) { return from_instant(p.expires_at); }
// A new list each time, so changing it leaves the principal unchanged.
py::list scope(const VerifiedHumanPrincipal& p) { return from_text_list(p.scope); }
py::object acted_by(const VerifiedHumanPrincipal& p) { return from_optional_text(p.acted_by); }

// The core result is unwrapped, so a failed derivation raises; success is wrapped as a new Python
// object.
py::object human_identity(const VerifiedHumanPrincipal& p) { return kit::wrap(unwrap(p.human_identity())); }

// The texts go in as they are, quotes and all: the form is for people.
py::str repr(const VerifiedHumanPrincipal& p) {
    return from_text("VerifiedHumanPrincipal(issuer='" + p.issuer + "', subject='" + p.subject + "')");
}

}  // namespace

template <>
void kit::define<VerifiedHumanPrincipal>(kit::ClassBuilder<VerifiedHumanPrincipal>& c) {
    c.describe("VerifiedHumanPrincipal", "A human principal whose identity an IdP cryptographically attested.");
    c.property<&issuer>("issuer", "The identity provider's issuer.");
    c.property<&subject>("subject", "The subject (`sub`) at the identity provider.");
    c.property<&email>("email", "The token's `email` claim, if present.");
    c.property<&expires_at>("expires_at", "The token's expiry (`exp`), as a UTC datetime.");
    c.property<&scope>("scope", "The scopes the token carries (`scope` or `scp`); a new list on every read.");
    c.property<&acted_by>("acted_by", "The actor (`act.sub`) for an RFC 8693 on-behalf-of token, if present.");
    c.method<&human_identity>("human_identity", "(self)", "Mint this principal's stable DID from its IdP identity.");
    c.repr<&repr>();
}

py::object make_verified_human_principal_class(py::module_&) {
    return kit::class_object<core::VerifiedHumanPrincipal>();
}

}  // namespace orvane::python
