/*
 * Binds the core SpiffeTrustBundle behind kit::Borrowed. Keys are added in place under the
 * exclusive borrow, and validate_jwt_svid and to_jwks read under a shared one. A bundle is either
 * made empty and filled key by key with Ed25519 or P-256 keys, or imported whole with from_jwks;
 * to_jwks exports the JWKS form that a peer imports with from_jwks.
 */
#include <expected>
#include <optional>
#include <string>

#include "python/bindings.hpp"
#include "python/convert.hpp"
#include "python/errors.hpp"
#include "python/spiffe/spiffe.hpp"

namespace orvane::python {
namespace {

using core::SpiffeTrustBundle;

SpiffeTrustBundleValue construct() { return SpiffeTrustBundleValue(SpiffeTrustBundle()); }

using AddKey = std::expected<void, core::Error> (SpiffeTrustBundle::*)(std::optional<std::string>, base::ByteView);

// Either key kind: the arguments as Python gives them, then the bundle's own check.
template <AddKey Add>
void add_key(SpiffeTrustBundleValue& self, py::handle public_key, py::handle kid) {
    // A view over the argument's bytes, used within this call.
    const base::ByteView key = bytes_view(public_key, "public_key");
    // A None kid becomes an empty optional, so the key is added without an id.
    std::optional<std::string> id = to_text_or_none(kid, "kid");
    // The exclusive borrow is taken only after both arguments convert, and is held through the
    // core call.
    const auto bundle = self.change();
    unwrap(((*bundle).*Add)(std::move(id), key));
}

py::object validate_jwt_svid(SpiffeTrustBundleValue& self, py::handle jwt, py::handle expected_audience) {
    const std::string token = to_text(jwt, "jwt");
    // A None audience becomes an empty optional, passed on to the core validation.
    const std::optional<std::string> audience = to_text_or_none(expected_audience, "expected_audience");
    return kit::wrap(unwrap(self.read()->validate_jwt_svid(token, audience)));
}

// Export can fail in the core, and that failure raises instead of returning text.
py::str to_jwks(const SpiffeTrustBundle& bundle) { return from_text(unwrap(bundle.to_jwks())); }

py::object from_jwks(py::handle jwks) {
    // The imported bundle becomes a new borrowed object, independent of any other bundle.
    return kit::wrap(SpiffeTrustBundleValue(unwrap(SpiffeTrustBundle::from_jwks(to_text(jwks, "jwks")))));
}

}  // namespace

template <>
void kit::define<SpiffeTrustBundleValue>(kit::ClassBuilder<SpiffeTrustBundleValue>& c) {
    c.describe("SpiffeTrustBundle", "The set of public keys for a SPIFFE trust domain, used to validate JWT-SVIDs.");
    c.constructor<&construct>("()");
    // add_key is instantiated once per core member, so the two key kinds share the argument
    // handling.
    c.method<&add_key<&SpiffeTrustBundle::add_ed25519_key>>(
        "add_ed25519_key", "(self, public_key, kid=None)",
        "Add an Ed25519 (`EdDSA`) trust-domain key (32 bytes), optionally by `kid`.");
    c.method<&add_key<&SpiffeTrustBundle::add_p256_key>>(
        "add_p256_key", "(self, public_key, kid=None)",
        "Add a P-256 (`ES256`) trust-domain key (SEC1 bytes), optionally by `kid`.");
    c.method<&validate_jwt_svid>("validate_jwt_svid", "(self, jwt, expected_audience=None)",
                                 "Validate a JWT-SVID against this bundle, optionally requiring `expected_audience`.");
    c.method<kit::reading<&to_jwks>>("to_jwks", "(self)",
                                     "Export this bundle as a JWKS document (the portable WIMSE trust-bundle\n"
                                     "exchange form) for peers to import.");
    c.static_method<&from_jwks>("from_jwks", "(jwks)", "Import a trust bundle from a peer's JWKS document.");
}

py::object make_spiffe_trust_bundle_class(py::module_&) { return kit::class_object<SpiffeTrustBundleValue>(); }

}  // namespace orvane::python
