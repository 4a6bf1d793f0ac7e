/*
 * Binds OidcProvider, holding an identity provider's issuer, audience, leeway and signing keys, to
 * Python. The constructor fills issuer, audience and leeway and leaves the third member empty.
 * Each add_* method converts its arguments and inserts a key through change(), the wrapper's
 * writable access. validate_id_token only reads the provider through read() and returns a wrapped
 * VerifiedHumanPrincipal, so it sees just the keys added before it runs.
 */
#include <optional>
#include <string>

#include "core/oidc/id_token.hpp"
#include "core/oidc/provider.hpp"
#include "python/binding_kit.hpp"
#include "python/bindings.hpp"
#include "python/convert.hpp"
#include "python/errors.hpp"
#include "python/oidc/oidc.hpp"

namespace orvane::python {

using core::OidcProvider;

// Registering keys changes the provider in place; validation only reads it.
using OidcProviderValue = kit::Borrowed<OidcProvider>;

namespace {

OidcProviderValue construct(py::handle issuer, py::handle audience, py::handle leeway_secs) {
    std::string issuer_text = to_text(issuer, "issuer");
    std::string audience_text = to_text(audience, "audience");
    // Leeway is a signed 64-bit count; it is passed on without a range check here.
    const std::int64_t leeway = to_i64(leeway_secs, "leeway_secs");
    return OidcProviderValue(OidcProvider{std::move(issuer_text), std::move(audience_text), {}, leeway});
}

void add_ed25519_key(OidcProviderValue& self, py::handle public_key, py::handle kid) {
    // The key bytes are converted before the kid, so a wrong key type is reported first.
    const base::Bytes key = to_bytes(public_key, "public_key");
    std::optional<std::string> name = to_text_or_none(kid, "kid");
    // Unwrapping the core result makes a key the core rejects raise in Python.
    unwrap(self.change()->add_ed25519_key(std::move(name), key));
}

void add_p256_key(OidcProviderValue& self, py::handle public_key, py::handle kid) {
    const base::Bytes key = to_bytes(public_key, "public_key");
    std::optional<std::string> name = to_text_or_none(kid, "kid");
    unwrap(self.change()->add_p256_key(std::move(name), key));
}

void add_rsa_key(OidcProviderValue& self, py::handle n, py::handle e, py::handle kid) {
    // RSA keys arrive as text, the JWKS n and e members, not as bytes; decoding them is left to
    // the core.
    const std::string modulus = to_text(n, "n");
    const std::string exponent = to_text(e, "e");
    std::optional<std::string> name = to_text_or_none(kid, "kid");
    unwrap(self.change()->add_rsa_key(std::move(name), modulus, exponent));
}

void add_keys_from_jwks(OidcProviderValue& self, py::handle jwks) {
    const std::string text = to_text(jwks, "jwks");
    // The whole JWKS document goes to the core as one text, where parsing and key selection
    // happen.
    unwrap(self.change()->add_keys_from_jwks(text));
}

py::object validate_id_token(OidcProviderValue& self, py::handle id_token, py::handle expected_agent_did,
                             py::handle expected_nonce) {
    const std::string token = to_text(id_token, "id_token");
    // None for either expectation leaves that check unrequested; a given text becomes an engaged
    // optional.
    const std::optional<std::string> agent = to_text_or_none(expected_agent_did, "expected_agent_did");
    const std::optional<std::string> nonce = to_text_or_none(expected_nonce, "expected_nonce");
    // read() gives the provider without change access; the principal comes back wrapped as a new
    // Python object.
    return kit::wrap(unwrap(core::validate_id_token(*self.read(), token, agent, nonce)));
}

}  // namespace

template <>
void kit::define<OidcProviderValue>(kit::ClassBuilder<OidcProviderValue>& c) {
    c.describe("OidcProvider", "An OpenID Connect provider the org trusts, used to validate human ID tokens.");
    c.constructor<&construct>("(issuer, audience, leeway_secs=60)");
    c.method<&add_ed25519_key>("add_ed25519_key", "(self, public_key, kid=None)",
                               "Add an Ed25519 (`EdDSA`) signing key (32 bytes), optionally by `kid`.");
    c.method<&add_p256_key>("add_p256_key", "(self, public_key, kid=None)",
                            "Add a P-256 (`ES256`) signing key (SEC1 bytes), optionally by `kid`.");
    c.method<&add_rsa_key>("add_rsa_key", "(self, n, e, kid=None)",
                           "Add an RSA (`RS256`) signing key from JWKS `n`/`e` (base64url), by `kid`.");
    c.method<&add_keys_from_jwks>("add_keys_from_jwks", "(self, jwks)",
                                  "Import the provider's signing keys from its JWKS document.");
    c.method<&validate_id_token>(
        "validate_id_token", "(self, id_token, expected_agent_did=None, expected_nonce=None)",
        "Validate an OIDC ID token (or RFC 8693 OBO token) and return the verified human principal.\n\n"
        "When `expected_agent_did` is given and the token carries an `act` actor, the actor must match it.\n"
        "`expected_nonce` is checked when supplied.");
}

py::object make_oidc_provider_class(py::module_&) { return kit::class_object<OidcProviderValue>(); }

}  // namespace orvane::python
