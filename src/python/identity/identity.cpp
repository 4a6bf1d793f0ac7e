// Agent identities and trust anchors: the two Python objects that hold keys.
// Both are made only by their factory methods and never change afterwards;
// no member hands a private key or seed back to Python.

#include "python/identity/identity.hpp"

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/unicode_text.hpp"
#include "python/bindings.hpp"
#include "python/errors.hpp"

namespace orvane::python {
namespace {

using core::AgentIdentity;
using core::KeyAlgorithm;
using core::TrustAnchor;

// Absent stays absent; the creation then uses Ed25519.
std::optional<KeyAlgorithm> parse_algorithm(const std::optional<std::string>& text) {
    // Matching ignores ASCII case, so "Ed25519", "P-256" and "SECP256R1" all parse; an unknown
    // name is echoed lower-cased in the ValueError, e.g. "RSA" is reported as 'rsa'.
    if (!text) return std::nullopt;
    const std::string name = base::ascii_lower(*text);
    if (name == "ed25519") return KeyAlgorithm::Ed25519;
    if (name == "p256" || name == "p-256" || name == "secp256r1") return KeyAlgorithm::P256;
    raise_value_error("unknown key algorithm '" + name + "' (expected 'ed25519' or 'p256')");
}

// Same case-insensitive matching as parse_algorithm, e.g. "TestNet" gives Testnet; it takes no
// None, since the network argument is required text.
core::CheqdNetwork parse_cheqd_network(const std::string& text) {
    const std::string name = base::ascii_lower(text);
    if (name == "mainnet") return core::CheqdNetwork::Mainnet;
    if (name == "testnet") return core::CheqdNetwork::Testnet;
    raise_value_error("unknown cheqd network '" + name + "' (expected 'mainnet' or 'testnet')");
}

// The arguments of the four factory methods, converted in parameter order
// before anything is parsed, so that a wrong type always wins over a wrong text.
struct Creation {
    // Holds one of DidKey, DidWeb, DidCheqd or DidIndy; create_anchor tests it with
    // holds_alternative to decide whether a resolver is needed.
    core::DidMethod method;
    KeyAlgorithm algorithm = KeyAlgorithm::Ed25519;
};

// None gives Ed25519 through value_or; only did_key uses this shortcut, since it has no other
// argument to convert first.
KeyAlgorithm algorithm_or_default(py::handle algorithm) {
    return parse_algorithm(to_text_or_none(algorithm, "algorithm")).value_or(KeyAlgorithm::Ed25519);
}

Creation did_key(py::handle algorithm) { return {core::DidKey{}, algorithm_or_default(algorithm)}; }

Creation did_web(py::handle host, py::handle path, py::handle algorithm) {
    // host is required text, while path and algorithm may be None; an absent path stays an empty
    // optional rather than becoming an empty string.
    std::string host_text = to_text(host, "host");
    std::optional<std::string> path_text = to_text_or_none(path, "path");
    const auto algorithm_text = to_text_or_none(algorithm, "algorithm");
    const KeyAlgorithm parsed = parse_algorithm(algorithm_text).value_or(KeyAlgorithm::Ed25519);
    return {core::DidWeb{std::move(host_text), std::move(path_text)}, parsed};
}

Creation did_cheqd(py::handle network, py::handle unique_id, py::handle algorithm) {
    const std::string network_text = to_text(network, "network");
    std::string id = to_text(unique_id, "unique_id");
    const auto algorithm_text = to_text_or_none(algorithm, "algorithm");
    // Parsed only after all three arguments are converted: network="devnet" with algorithm=5
    // reports the algorithm's wrong type, not the unknown network.
    const core::CheqdNetwork parsed_network = parse_cheqd_network(network_text);
    const KeyAlgorithm parsed = parse_algorithm(algorithm_text).value_or(KeyAlgorithm::Ed25519);
    return {core::DidCheqd{parsed_network, std::move(id)}, parsed};
}

Creation did_indy(py::handle namespace_name, py::handle unique_id, py::handle algorithm) {
    // Unlike the cheqd network, the namespace text is passed on as given, with no check here.
    std::string namespace_text = to_text(namespace_name, "namespace");
    std::string id = to_text(unique_id, "unique_id");
    const auto algorithm_text = to_text_or_none(algorithm, "algorithm");
    const KeyAlgorithm parsed = parse_algorithm(algorithm_text).value_or(KeyAlgorithm::Ed25519);
    return {core::DidIndy{std::move(namespace_text), std::move(id)}, parsed};
}

// unwrap yields the created identity from the core result, and kit::wrap makes the new Python
// AgentIdentity from that value.
py::object create_identity(const Creation& creation) {
    return kit::wrap(unwrap(AgentIdentity::create(creation.method, creation.algorithm)));
}

// did:cheqd and did:indy anchors need a resolver to exist at creation; a
// fresh empty one serves that single call and is dropped with it.
py::object create_anchor(const Creation& creation) {
    // Declared before the call so the pointer stays valid for the whole of TrustAnchor::create;
    // did:key and did:web anchors get nullptr instead.
    const core::InMemoryResolver resolver;
    const bool needs_resolver = std::holds_alternative<core::DidCheqd>(creation.method) ||
                                std::holds_alternative<core::DidIndy>(creation.method);
    return kit::wrap(
        unwrap(TrustAnchor::create(creation.method, creation.algorithm, needs_resolver ? &resolver : nullptr)));
}

// The factory methods shared by both classes, for `Make` creating the class's value.
template <auto Make>
struct Factories {
    // Each member turns its Python arguments into a Creation, then Make builds the object:
    // create_identity for AgentIdentity, create_anchor for TrustAnchor.
    static py::object key(py::handle algorithm) { return Make(did_key(algorithm)); }
    static py::object web(py::handle host, py::handle path, py::handle algorithm) {
        return Make(did_web(host, path, algorithm));
    }
    static py::object cheqd(py::handle network, py::handle unique_id, py::handle algorithm) {
        return Make(did_cheqd(network, unique_id, algorithm));
    }
    static py::object indy(py::handle namespace_name, py::handle unique_id, py::handle algorithm) {
        return Make(did_indy(namespace_name, unique_id, algorithm));
    }
};

template <auto Make, class Value>
void define_factories(kit::ClassBuilder<Value>& c, const char* subject) {
    using F = Factories<Make>;
    // subject names the class in the four docstrings, e.g. "A new agent identity with a did:key
    // DID formed from its key; ...".
    const std::string what = std::string("A new ") + subject;
    c.template static_method<&F::key>(
        "create_did_key", "(algorithm=None)",
        (what + " with a did:key DID formed from its key; algorithm \"ed25519\" (the default) or \"p256\".").c_str());
    c.template static_method<&F::web>(
        "create_did_web", "(host, path=None, algorithm=None)",
        (what + " with the DID did:web:{host}, followed by the path's segments when a path is given.").c_str());
    c.template static_method<&F::cheqd>(
        "create_did_cheqd", "(network, unique_id, algorithm=None)",
        (what + " with the DID did:cheqd:{network}:{unique_id}; network \"mainnet\" or \"testnet\".").c_str());
    c.template static_method<&F::indy>("create_did_indy", "(namespace, unique_id, algorithm=None)",
                                       (what + " with the DID did:indy:{namespace}:{unique_id}.").c_str());
}

py::str identity_did(const AgentIdentity& i) { return from_text(i.did()); }
py::str identity_algorithm(const AgentIdentity& i) { return py::str(algorithm_name(i.algorithm())); }
// kit::wrap makes a new PublicKey object on each access, so two reads of the property give two
// distinct objects.
py::object identity_public_key(const AgentIdentity& i) { return kit::wrap(i.public_key()); }
py::object identity_document(const AgentIdentity& i) { return kit::wrap(i.document()); }
py::str identity_fingerprint(const AgentIdentity& i) { return from_text(i.fingerprint()); }

// The message is read as bytes under the name "message", so a wrong type names that argument; the
// signature bytes come from the unwrapped core result.
py::bytes sign(const AgentIdentity& i, py::handle message) {
    return from_bytes(unwrap(i.sign(bytes_view(message, "message"))));
}

// The message is viewed before the signature, so when both have the wrong type the error names
// message; on success the function returns None.
void verify(const AgentIdentity& i, py::handle message, py::handle signature) {
    const base::ByteView message_bytes = bytes_view(message, "message");
    unwrap(i.verify(message_bytes, bytes_view(signature, "signature")));
}

// Shows the DID and algorithm name only, e.g. algorithm='p256' for a P-256 identity; no key
// material appears.
py::str identity_repr(const AgentIdentity& i) {
    return from_text("AgentIdentity(did='" + i.did() + "', algorithm='" + algorithm_name(i.algorithm()) + "')");
}

// generate and from_did_key exist only on TrustAnchor; they bypass Creation and the temporary
// resolver.
py::object generate() { return kit::wrap(unwrap(TrustAnchor::generate())); }

// The DID text goes straight to the core reader; a failed read surfaces through unwrap.
py::object from_did_key(py::handle did) { return kit::wrap(unwrap(TrustAnchor::from_did_key(to_text(did, "did")))); }

py::str anchor_did(const TrustAnchor& a) { return from_text(a.did()); }
py::str anchor_algorithm(const TrustAnchor& a) { return py::str(algorithm_name(a.algorithm())); }
py::object anchor_public_key(const TrustAnchor& a) { return kit::wrap(a.public_key()); }
py::object anchor_document(const TrustAnchor& a) { return kit::wrap(a.document()); }

// Same argument order as verify: the message's type is checked before the signature's.
void verify_signature(const TrustAnchor& a, py::handle message, py::handle signature) {
    const base::ByteView message_bytes = bytes_view(message, "message");
    unwrap(a.verify_signature(message_bytes, bytes_view(signature, "signature")));
}

// Unlike AgentIdentity's repr, this one omits the algorithm.
py::str anchor_repr(const TrustAnchor& a) { return from_text("TrustAnchor(did='" + a.did() + "')"); }

}  // namespace

// Any value other than P256 is named "ed25519".
const char* algorithm_name(KeyAlgorithm algorithm) { return algorithm == KeyAlgorithm::P256 ? "p256" : "ed25519"; }

// kit::argument does the class check and raises the TypeError the header describes; the three
// readers below differ only in the class asked for.
const core::AgentIdentity& to_agent_identity(py::handle value, const char* name) {
    return kit::argument<AgentIdentity>(value, name);
}

const core::TrustAnchor& to_trust_anchor(py::handle value, const char* name) {
    return kit::argument<TrustAnchor>(value, name);
}

const core::DidDocument& to_did_document(py::handle value, const char* name) {
    return kit::argument<core::DidDocument>(value, name);
}

const core::PublicKey& to_public_key(py::handle value, const char* name) {
    return kit::argument<core::PublicKey>(value, name);
}

template <>
void kit::define<AgentIdentity>(kit::ClassBuilder<AgentIdentity>& c) {
    c.describe("AgentIdentity");
    // AgentIdentity gets only the four DID-method factories; unlike TrustAnchor it has no generate
    // or from_did_key.
    define_factories<&create_identity>(c, "agent identity");
    c.property<&identity_did>("did", "The identity's DID.");
    c.property<&identity_algorithm>("algorithm", "The identity key's algorithm: \"ed25519\" or \"p256\".");
    c.property<&identity_public_key>("public_key", "A copy of the identity's public key.");
    c.method<&identity_document>("document", "(self)",
                                 "A copy of the identity's DID document, with the methods \"#key-1\" (the identity "
                                 "key) and \"#deleg-1\" (the delegation key).");
    c.method<&identity_fingerprint>("fingerprint", "(self)",
                                    "SHA-256 over the DID followed by the public key bytes, as 64 lowercase "
                                    "hexadecimal digits.");
    c.method<&sign>("sign", "(self, message)",
                    "The identity key's signature over the bytes: 64 bytes for Ed25519, DER ECDSA with a "
                    "deterministic nonce for P-256. The same key signs proofs of possession, delegation-key "
                    "attestations and approvals, so sign only messages you wrote, never a digest another party "
                    "supplies.");
    c.method<&verify>("verify", "(self, message, signature)",
                      "Returns None when the signature holds under the identity key; raises DidError otherwise.");
    c.repr<&identity_repr>();
}

template <>
void kit::define<TrustAnchor>(kit::ClassBuilder<TrustAnchor>& c) {
    c.describe("TrustAnchor");
    // generate and from_did_key are registered before the shared factories, so TrustAnchor has six
    // static creators in all.
    c.static_method<&generate>("generate", "()", "A new did:key trust anchor with an Ed25519 key.");
    c.static_method<&from_did_key>("from_did_key", "(did)",
                                   "A verify-only trust anchor whose key is read from the did:key text; it cannot "
                                   "sign.");
    // Through create_anchor, create_did_cheqd and create_did_indy build their anchors with the
    // throwaway empty resolver.
    define_factories<&create_anchor>(c, "trust anchor");
    c.property<&anchor_did>("did", "The anchor's DID.");
    c.property<&anchor_algorithm>("algorithm", "The signer's algorithm: \"ed25519\" or \"p256\".");
    c.property<&anchor_public_key>("public_key", "A copy of the signer's public key.");
    c.method<&anchor_document>("document", "(self)",
                               "A copy of the anchor's DID document (only \"#key-1\" for a verify-only anchor).");
    c.method<&verify_signature>("verify_signature", "(self, message, signature)",
                                "Returns None when the signature holds under the anchor's key; raises DidError "
                                "otherwise.");
    c.repr<&anchor_repr>();
}

// The module argument is not used; kit::class_object supplies the class object for AgentIdentity,
// as it does for TrustAnchor below.
py::object make_agent_identity_class(py::module_&) { return kit::class_object<AgentIdentity>(); }

py::object make_trust_anchor_class(py::module_&) { return kit::class_object<TrustAnchor>(); }

}  // namespace orvane::python
