/*
 * Binds the core FederationBridge as a Python class held behind kit::Borrowed.
 * add_domain_from_jwks imports a peer domain's JWKS under the exclusive borrow, while
 * trusted_domains and validate read under a shared one. The class docstring gives the order of
 * use: import each peer's bundle, then validate the SVIDs it signs. Each method converts all of
 * its Python arguments before it takes the borrow.
 */
#include <optional>
#include <string>

#include "python/bindings.hpp"
#include "python/convert.hpp"
#include "python/errors.hpp"
#include "python/spiffe/spiffe.hpp"
#include "python/trust/trust_entry.hpp"

namespace orvane::python {
namespace {

using core::FederationBridge;

// A new bridge wraps a default-constructed core bridge.
FederationBridgeValue construct() { return FederationBridgeValue(FederationBridge()); }

// The level is read before the JWKS, so a bad level is reported first; a
// failed import leaves the bridge as it was.
void add_domain_from_jwks(FederationBridgeValue& self, py::handle trust_domain, py::handle jwks,
                          py::handle trust_level) {
    // Domain and JWKS text are converted first; a non-text argument raises TypeError before
    // anything else is checked.
    std::string domain = to_text(trust_domain, "trust_domain");
    const std::string document = to_text(jwks, "jwks");
    // An unknown level name raises before the bridge is borrowed; the docstring lists unverified,
    // self_asserted, verified and authoritative.
    const core::TrustLevel level = parse_trust_level_or_raise(to_text(trust_level, "trust_level"));
    // The domain name is moved into the core, which takes the exclusive borrow for the import.
    unwrap(self.change()->add_domain_from_jwks(std::move(domain), document, level));
}

// A new Python list of the domain names at the time of the call.
py::list trusted_domains(const FederationBridge& bridge) { return from_text_list(bridge.trusted_domains()); }

py::object validate(FederationBridgeValue& self, py::handle jwt_svid, py::handle expected_audience) {
    const std::string token = to_text(jwt_svid, "jwt_svid");
    // A None audience becomes an empty optional, passed on to the core validation.
    const std::optional<std::string> audience = to_text_or_none(expected_audience, "expected_audience");
    // The result is wrapped as a new Python object; a token the bridge rejects raises through
    // unwrap.
    return kit::wrap(unwrap(self.read()->validate(token, audience)));
}

}  // namespace

template <>
void kit::define<FederationBridgeValue>(kit::ClassBuilder<FederationBridgeValue>& c) {
    c.describe("FederationBridge",
               "A bridge that federates peer SPIFFE trust domains: import each peer's JWKS\n"
               "bundle, then validate SVIDs it signs.");
    c.constructor<&construct>("()");
    c.method<&add_domain_from_jwks>("add_domain_from_jwks", "(self, trust_domain, jwks, trust_level)",
                                    "Federate a peer domain by importing its JWKS trust-bundle export.\n"
                                    "`trust_level` is one of `unverified`/`self_asserted`/`verified`/`authoritative`.");
    c.method<kit::reading<&trusted_domains>>("trusted_domains", "(self)", "The trust domains this bridge federates.");
    c.method<&validate>("validate", "(self, jwt_svid, expected_audience=None)",
                        "Validate a federated SVID, routing it to its trust domain's bundle.");
}

py::object make_federation_bridge_class(py::module_&) { return kit::class_object<FederationBridgeValue>(); }

}  // namespace orvane::python
