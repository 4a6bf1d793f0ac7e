/*
 * Wraps the core IdentityConfig record as the Python IdentityConfig class. The constructor takes
 * all six settings as text or None. It turns the DID method, key algorithm and cheqd network into
 * the core's kinds through their from_python parsers, raising ValueError with the parser's message
 * on a name they reject. The web host, web path and indy namespace are stored as given. The
 * properties go the other way: kinds become text through kind_text, and unset optional fields read
 * as None.
 */
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "python/bindings.hpp"
#include "python/config/config.hpp"
#include "python/convert.hpp"

namespace orvane::python {
namespace {

using core::IdentityConfig;

// Unwraps a parser result: a failure's text becomes a ValueError, so the return below is reached
// only on success.
template <class Kind>
Kind parse_or_raise(std::expected<Kind, std::string> parsed) {
    if (!parsed) raise_value_error(parsed.error());
    return *parsed;
}

// Every argument is converted before any text is judged, so a wrong type
// anywhere wins over an unknown method, algorithm or network; of those, the
// first in signature order is reported.
IdentityConfig construct(py::handle did_method, py::handle key_algorithm, py::handle web_host, py::handle web_path,
                         py::handle cheqd_network, py::handle indy_namespace) {
    // A None argument gives an empty optional, so only the values actually given are parsed or
    // stored below.
    const std::optional<std::string> method = to_text_or_none(did_method, "did_method");
    const std::optional<std::string> algorithm = to_text_or_none(key_algorithm, "key_algorithm");
    std::optional<std::string> host = to_text_or_none(web_host, "web_host");
    std::optional<std::string> path = to_text_or_none(web_path, "web_path");
    const std::optional<std::string> network = to_text_or_none(cheqd_network, "cheqd_network");
    std::optional<std::string> namespace_name = to_text_or_none(indy_namespace, "indy_namespace");

    // Starting from the default record lets an omitted method, algorithm or network keep the
    // core's default.
    IdentityConfig config;
    if (method) config.did_method = parse_or_raise(core::did_method_from_python(*method));
    if (algorithm) config.key_algorithm = parse_or_raise(core::key_algorithm_from_python(*algorithm));
    if (network) config.cheqd_network = parse_or_raise(core::cheqd_network_from_python(*network));
    // These three fields are assigned unconditionally, so a None argument leaves them empty
    // whatever the default record held; nothing here ties them to the chosen DID method.
    config.web_host = std::move(host);
    config.web_path = std::move(path);
    config.indy_namespace = std::move(namespace_name);
    return config;
}

// The method and algorithm are always set, so these two properties always return text.
py::str did_method(const IdentityConfig& c) { return from_text(core::kind_text(c.did_method)); }
py::str key_algorithm(const IdentityConfig& c) { return from_text(core::kind_text(c.key_algorithm)); }
py::object web_host(const IdentityConfig& c) { return from_optional_text(c.web_host); }
py::object web_path(const IdentityConfig& c) { return from_optional_text(c.web_path); }
py::object indy_namespace(const IdentityConfig& c) { return from_optional_text(c.indy_namespace); }

// The network is optional in the record; an unset one reads as None here.
py::object cheqd_network(const IdentityConfig& c) {
    if (!c.cheqd_network) return py::none();
    return from_text(core::kind_text(*c.cheqd_network));
}

// Only the method and algorithm appear, in single quotes, e.g. IdentityConfig(did_method='key',
// key_algorithm='ed25519').
py::str repr(const IdentityConfig& c) {
    return from_text("IdentityConfig(did_method='" + std::string(core::kind_text(c.did_method)) + "', key_algorithm='" +
                     std::string(core::kind_text(c.key_algorithm)) + "')");
}

}  // namespace

// Registers the constructor, six properties and the repr; no setters are registered, so a
// different configuration needs a new object.
template <>
void kit::define<IdentityConfig>(kit::ClassBuilder<IdentityConfig>& c) {
    c.describe("IdentityConfig", "Identity and cryptographic key configuration.");
    c.constructor<&construct>(
        "(did_method=None, key_algorithm=None, web_host=None, web_path=None, cheqd_network=None, "
        "indy_namespace=None)");
    c.property<&did_method>("did_method",
                            "Which DID method to use for new identities (`\"key\"`, `\"web\"`, `\"cheqd\"`, or "
                            "`\"indy\"`).");
    c.property<&key_algorithm>("key_algorithm",
                               "Preferred key algorithm for new key pairs (`\"ed25519\"` or `\"p256\"`).");
    c.property<&web_host>("web_host", "DNS host - required when `did_method = \"web\"`.");
    c.property<&web_path>("web_path", "Optional URL path suffix - used when `did_method = \"web\"`.");
    c.property<&cheqd_network>("cheqd_network",
                               "Cheqd network (`\"mainnet\"` or `\"testnet\"`) - used when `did_method = \"cheqd\"`;\n"
                               "testnet when not given.");
    c.property<&indy_namespace>("indy_namespace", "Indy ledger namespace - required when `did_method = \"indy\"`.");
    c.repr<&repr>();
}

py::object make_identity_config_class(py::module_&) { return kit::class_object<IdentityConfig>(); }

}  // namespace orvane::python
