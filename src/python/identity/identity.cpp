// Agent identities and trust anchors: the two Python objects that hold keys.
// Both are made only by their factory methods and never change afterwards;
// no member hands a private key or seed back to Python.

#include "python/identity/identity.hpp"

#include <optional>
#include <string>

#include "python/bindings.hpp"
#include "python/errors.hpp"

namespace orvane::python {
namespace {

using core::AgentIdentity;
using core::KeyAlgorithm;
using core::TrustAnchor;

// The names are compared after ASCII lower-casing only: other letters stay as
// they are, so no locale can make a foreign text match.
std::string ascii_lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Absent stays absent; the creation then uses Ed25519.
std::optional<KeyAlgorithm> parse_algorithm(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const std::string name = ascii_lower(*text);
    if (name == "ed25519") return KeyAlgorithm::Ed25519;
    if (name == "p256" || name == "p-256" || name == "secp256r1") return KeyAlgorithm::P256;
    raise_value_error("unknown key algorithm '" + name + "' (expected 'ed25519' or 'p256')");
}

core::CheqdNetwork parse_cheqd_network(const std::string& text) {
    const std::string name = ascii_lower(text);
    if (name == "mainnet") return core::CheqdNetwork::Mainnet;
    if (name == "testnet") return core::CheqdNetwork::Testnet;
    raise_value_error("unknown cheqd network '" + name + "' (expected 'mainnet' or 'testnet')");
}

std::optional<std::string> to_optional_text(py::handle value, const char* name) {
    if (value.is_none()) return std::nullopt;
    return to_text(value, name);
}

template <class T>
T& cast_argument(py::handle value, const char* name, const char* class_name) {
    if (!py::isinstance<T>(value)) {
        raise_argument_type_error(name,
                                  "'" + type_name(value) + "' object cannot be converted to '" + class_name + "'");
    }
    return py::cast<T&>(value);
}

// The arguments of the four factory methods, converted in parameter order
// before anything is parsed, so that a wrong type always wins over a wrong text.
struct Creation {
    core::DidMethod method;
    KeyAlgorithm algorithm = KeyAlgorithm::Ed25519;
};

KeyAlgorithm algorithm_or_default(const py::object& algorithm) {
    return parse_algorithm(to_optional_text(algorithm, "algorithm")).value_or(KeyAlgorithm::Ed25519);
}

Creation did_key(const py::object& algorithm) { return {core::DidKey{}, algorithm_or_default(algorithm)}; }

Creation did_web(const py::object& host, const py::object& path, const py::object& algorithm) {
    std::string host_text = to_text(host, "host");
    std::optional<std::string> path_text = to_optional_text(path, "path");
    const auto algorithm_text = to_optional_text(algorithm, "algorithm");
    const KeyAlgorithm parsed = parse_algorithm(algorithm_text).value_or(KeyAlgorithm::Ed25519);
    return {core::DidWeb{std::move(host_text), std::move(path_text)}, parsed};
}

Creation did_cheqd(const py::object& network, const py::object& unique_id, const py::object& algorithm) {
    const std::string network_text = to_text(network, "network");
    std::string id = to_text(unique_id, "unique_id");
    const auto algorithm_text = to_optional_text(algorithm, "algorithm");
    const core::CheqdNetwork parsed_network = parse_cheqd_network(network_text);
    const KeyAlgorithm parsed = parse_algorithm(algorithm_text).value_or(KeyAlgorithm::Ed25519);
    return {core::DidCheqd{parsed_network, std::move(id)}, parsed};
}

Creation did_indy(const py::object& namespace_name, const py::object& unique_id, const py::object& algorithm) {
    std::string namespace_text = to_text(namespace_name, "namespace");
    std::string id = to_text(unique_id, "unique_id");
    const auto algorithm_text = to_optional_text(algorithm, "algorithm");
    const KeyAlgorithm parsed = parse_algorithm(algorithm_text).value_or(KeyAlgorithm::Ed25519);
    return {core::DidIndy{std::move(namespace_text), std::move(id)}, parsed};
}

AgentIdentity create_identity(const Creation& creation) {
    return unwrap(AgentIdentity::create(creation.method, creation.algorithm));
}

// did:cheqd and did:indy anchors need a resolver to exist at creation; a
// fresh empty one serves that single call and is dropped with it.
TrustAnchor create_anchor(const Creation& creation) {
    const core::InMemoryResolver resolver;
    const bool needs_resolver = std::holds_alternative<core::DidCheqd>(creation.method) ||
                                std::holds_alternative<core::DidIndy>(creation.method);
    return unwrap(TrustAnchor::create(creation.method, creation.algorithm, needs_resolver ? &resolver : nullptr));
}

// The factory methods shared by both classes, with their signatures.
template <class Class, class Make>
void define_factories(Class& c, const char* subject, Make make) {
    const std::string what = std::string("A new ") + subject;
    c.def_static(
        "create_did_key", [make](const py::object& algorithm) { return make(did_key(algorithm)); },
        py::arg("algorithm") = py::none(),
        signature_doc("create_did_key", "(algorithm=None)",
                      (what + " with a did:key DID formed from its key; algorithm \"ed25519\" (the default) or "
                              "\"p256\".")
                          .c_str())
            .c_str());
    c.def_static(
        "create_did_web",
        [make](const py::object& host, const py::object& path, const py::object& algorithm) {
            return make(did_web(host, path, algorithm));
        },
        py::arg("host"), py::arg("path") = py::none(), py::arg("algorithm") = py::none(),
        signature_doc("create_did_web", "(host, path=None, algorithm=None)",
                      (what + " with the DID did:web:{host}, followed by the path's segments when a path is "
                              "given.")
                          .c_str())
            .c_str());
    c.def_static(
        "create_did_cheqd",
        [make](const py::object& network, const py::object& unique_id, const py::object& algorithm) {
            return make(did_cheqd(network, unique_id, algorithm));
        },
        py::arg("network"), py::arg("unique_id"), py::arg("algorithm") = py::none(),
        signature_doc("create_did_cheqd", "(network, unique_id, algorithm=None)",
                      (what + " with the DID did:cheqd:{network}:{unique_id}; network \"mainnet\" or "
                              "\"testnet\".")
                          .c_str())
            .c_str());
    c.def_static(
        "create_did_indy",
        [make](const py::object& namespace_name, const py::object& unique_id, const py::object& algorithm) {
            return make(did_indy(namespace_name, unique_id, algorithm));
        },
        py::arg("namespace"), py::arg("unique_id"), py::arg("algorithm") = py::none(),
        signature_doc("create_did_indy", "(namespace, unique_id, algorithm=None)",
                      (what + " with the DID did:indy:{namespace}:{unique_id}.").c_str())
            .c_str());
}

}  // namespace

const char* algorithm_name(KeyAlgorithm algorithm) { return algorithm == KeyAlgorithm::P256 ? "p256" : "ed25519"; }

const core::AgentIdentity& to_agent_identity(py::handle value, const char* name) {
    return cast_argument<AgentIdentity>(value, name, "AgentIdentity");
}

const core::TrustAnchor& to_trust_anchor(py::handle value, const char* name) {
    return cast_argument<TrustAnchor>(value, name, "TrustAnchor");
}

const core::DidDocument& to_did_document(py::handle value, const char* name) {
    return cast_argument<core::DidDocument>(value, name, "DidDocument");
}

const core::PublicKey& to_public_key(py::handle value, const char* name) {
    return cast_argument<core::PublicKey>(value, name, "PublicKey");
}

ResolverObject& to_resolver(py::handle value, const char* name) {
    return cast_argument<ResolverObject>(value, name, "InMemoryResolver");
}

py::object make_agent_identity_class(py::module_& module) {
    static py::handle cls;  // created once, kept for the life of the process
    if (!cls) {
        auto c = define_class<AgentIdentity>(module, "AgentIdentity");
        define_factories(c, "agent identity", create_identity);
        c.def_property_readonly(
            "did", [](const AgentIdentity& i) { return from_text(i.did()); }, "The identity's DID.");
        c.def_property_readonly(
            "algorithm", [](const AgentIdentity& i) { return py::str(algorithm_name(i.algorithm())); },
            "The identity key's algorithm: \"ed25519\" or \"p256\".");
        c.def_property_readonly(
            "public_key", [](const AgentIdentity& i) { return py::cast(i.public_key()); },
            "A copy of the identity's public key.");
        c.def(
            "document", [](const AgentIdentity& i) { return py::cast(i.document()); },
            signature_doc("document", "(self)",
                          "A copy of the identity's DID document, with the methods \"#key-1\" (the identity "
                          "key) and \"#deleg-1\" (the delegation key).")
                .c_str());
        c.def(
            "fingerprint", [](const AgentIdentity& i) { return from_text(i.fingerprint()); },
            signature_doc("fingerprint", "(self)",
                          "SHA-256 over the DID followed by the public key bytes, as 64 lowercase hexadecimal "
                          "digits.")
                .c_str());
        c.def(
            "sign",
            [](const AgentIdentity& i, const py::object& message) {
                return from_bytes(unwrap(i.sign(bytes_view(message, "message"))));
            },
            py::arg("message"),
            signature_doc("sign", "(self, message)",
                          "The identity key's signature over the bytes: 64 bytes for Ed25519, DER ECDSA with a "
                          "deterministic nonce for P-256.")
                .c_str());
        c.def(
            "verify",
            [](const AgentIdentity& i, const py::object& message, const py::object& signature) {
                const base::ByteView message_bytes = bytes_view(message, "message");
                unwrap(i.verify(message_bytes, bytes_view(signature, "signature")));
            },
            py::arg("message"), py::arg("signature"),
            signature_doc("verify", "(self, message, signature)",
                          "Returns None when the signature holds under the identity key; raises DidError "
                          "otherwise.")
                .c_str());
        c.def("__repr__", [](const AgentIdentity& i) {
            return from_text("AgentIdentity(did='" + i.did() + "', algorithm='" + algorithm_name(i.algorithm()) + "')");
        });
        seal_class(c, /*has_constructor=*/false);
        cls = c.release();
    }
    return py::reinterpret_borrow<py::object>(cls);
}

py::object make_trust_anchor_class(py::module_& module) {
    static py::handle cls;  // created once, kept for the life of the process
    if (!cls) {
        auto c = define_class<TrustAnchor>(module, "TrustAnchor");
        c.def_static(
            "generate", []() { return unwrap(TrustAnchor::generate()); },
            signature_doc("generate", "()", "A new did:key trust anchor with an Ed25519 key.").c_str());
        c.def_static(
            "from_did_key",
            [](const py::object& did) { return unwrap(TrustAnchor::from_did_key(to_text(did, "did"))); },
            py::arg("did"),
            signature_doc("from_did_key", "(did)",
                          "A verify-only trust anchor whose key is read from the did:key text; it cannot sign.")
                .c_str());
        define_factories(c, "trust anchor", create_anchor);
        c.def_property_readonly(
            "did", [](const TrustAnchor& a) { return from_text(a.did()); }, "The anchor's DID.");
        c.def_property_readonly(
            "algorithm", [](const TrustAnchor& a) { return py::str(algorithm_name(a.algorithm())); },
            "The signer's algorithm: \"ed25519\" or \"p256\".");
        c.def_property_readonly(
            "public_key", [](const TrustAnchor& a) { return py::cast(a.public_key()); },
            "A copy of the signer's public key.");
        c.def(
            "document", [](const TrustAnchor& a) { return py::cast(a.document()); },
            signature_doc("document", "(self)",
                          "A copy of the anchor's DID document (only \"#key-1\" for a verify-only anchor).")
                .c_str());
        c.def(
            "verify_signature",
            [](const TrustAnchor& a, const py::object& message, const py::object& signature) {
                const base::ByteView message_bytes = bytes_view(message, "message");
                unwrap(a.verify_signature(message_bytes, bytes_view(signature, "signature")));
            },
            py::arg("message"), py::arg("signature"),
            signature_doc("verify_signature", "(self, message, signature)",
                          "Returns None when the signature holds under the anchor's key; raises DidError "
                          "otherwise.")
                .c_str());
        c.def("__repr__", [](const TrustAnchor& a) { return from_text("TrustAnchor(did='" + a.did() + "')"); });
        seal_class(c, /*has_constructor=*/false);
        cls = c.release();
    }
    return py::reinterpret_borrow<py::object>(cls);
}

}  // namespace orvane::python
