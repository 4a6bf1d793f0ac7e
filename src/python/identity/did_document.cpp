// Read-only views of public keys and DID documents. Python receives them from
// identities and anchors and never builds them, so none has a constructor.

#include <string>

#include "core/identity/did.hpp"
#include "core/identity/key.hpp"
#include "python/bindings.hpp"
#include "python/convert.hpp"
#include "python/identity/identity.hpp"
#include "python/json_value.hpp"

namespace orvane::python {
namespace {

using core::DidDocument;
using core::PublicKey;
using core::VerificationMethod;

// algorithm_name supplies the text for both this property and the repr, so the two always agree.
py::str key_algorithm(const PublicKey& k) { return py::str(algorithm_name(k.algorithm)); }
// The raw key bytes, returned as a new Python bytes object on every read.
py::bytes key_bytes(const PublicKey& k) { return from_bytes(k.bytes); }
py::str key_multibase(const PublicKey& k) { return from_text(k.to_multibase()); }

// The multibase form is computed again for the repr; it is the same text that to_multibase
// returns.
py::str key_repr(const PublicKey& k) {
    return from_text(std::string("PublicKey(algorithm='") + algorithm_name(k.algorithm) + "', multibase='" +
                     k.to_multibase() + "')");
}

py::str method_id(const VerificationMethod& m) { return from_text(m.id); }
py::str method_type(const VerificationMethod& m) { return from_text(m.type); }
py::str method_controller(const VerificationMethod& m) { return from_text(m.controller); }
py::str method_multibase(const VerificationMethod& m) { return from_text(m.public_key_multibase); }

// id and type are placed between single quotes as they are, with nothing inside them escaped.
py::str method_repr(const VerificationMethod& m) {
    return from_text("VerificationMethod(id='" + m.id + "', type='" + m.type + "')");
}

py::str document_id(const DidDocument& d) { return from_text(d.id); }
py::list document_context(const DidDocument& d) { return from_text_list(d.context); }

// Each access wraps every verification method afresh, in document order; a document without
// methods gives an empty list.
py::list document_methods(const DidDocument& d) {
    py::list out;
    for (const VerificationMethod& method : d.verification_method) out.append(kit::wrap(method));
    return out;
}

py::list document_authentication(const DidDocument& d) { return from_text_list(d.authentication); }
py::list document_assertion_method(const DidDocument& d) { return from_text_list(d.assertion_method); }
// from_instant turns the stored instants into datetime objects on each read.
py::object document_created(const DidDocument& d) { return from_instant(d.created); }
py::object document_updated(const DidDocument& d) { return from_instant(d.updated); }

// Only the first verification method is consulted, so its position in the document decides which
// key is primary.
py::object primary_key_multibase(const DidDocument& d) {
    if (d.verification_method.empty()) return py::none();
    return from_text(d.verification_method.front().public_key_multibase);
}

// to_json yields the compact text, while to_dict converts the core JSON value through json_to_py,
// so the two forms are built separately from the same document.
py::str document_to_json(const DidDocument& d) { return from_text(core::document_to_json(d)); }
py::object document_to_dict(const DidDocument& d) { return json_to_py(core::document_to_json_value(d)); }
py::str document_repr(const DidDocument& d) { return from_text("DidDocument(id='" + d.id + "')"); }

}  // namespace

// For each of the three classes, only properties, methods and a repr are registered.
template <>
void kit::define<PublicKey>(kit::ClassBuilder<PublicKey>& c) {
    c.describe("PublicKey");
    c.property<&key_algorithm>("algorithm", "\"ed25519\" or \"p256\".");
    c.property<&key_bytes>("bytes", "The key bytes: 32 for Ed25519, 33 (compressed SEC1) for P-256.");
    c.method<&key_multibase>("to_multibase", "(self)",
                             "\"z\" followed by base58btc of the algorithm's two-byte prefix and the key bytes.");
    c.repr<&key_repr>();
}

template <>
void kit::define<VerificationMethod>(kit::ClassBuilder<VerificationMethod>& c) {
    c.describe("VerificationMethod");
    c.property<&method_id>("id", "The DID followed by the method's fragment, e.g. \"#key-1\".");
    c.property<&method_type>("type", "The verification-method type of the key's algorithm.");
    c.property<&method_controller>("controller", "The controlling DID.");
    c.property<&method_multibase>("public_key_multibase", "The key's multibase form.");
    c.repr<&method_repr>();
}

template <>
void kit::define<DidDocument>(kit::ClassBuilder<DidDocument>& c) {
    c.describe("DidDocument");
    c.property<&document_id>("id", "The DID.");
    c.property<&document_context>("context", "The \"@context\" entries in order (a new list on every access).");
    c.property<&document_methods>("verification_method",
                                  "The verification methods in document order (new objects on every access).");
    c.property<&document_authentication>("authentication", "Verification-method ids usable for authentication.");
    c.property<&document_assertion_method>("assertion_method", "Verification-method ids usable for assertions.");
    c.property<&document_created>("created", "When the document was made, as a UTC datetime.");
    c.property<&document_updated>("updated", "When the document last changed, as a UTC datetime.");
    c.method<&primary_key_multibase>("primary_key_multibase", "(self)",
                                     "The multibase key of the first verification method, or None when there is none.");
    c.method<&document_to_json>("to_json", "(self)", "The document's JSON form, compact, members in field order.");
    c.method<&document_to_dict>("to_dict", "(self)",
                                "The JSON form as a new dict; keys in byte order at every level, instants as RFC "
                                "3339 text.");
    c.repr<&document_repr>();
}

// Each maker ignores its module argument and returns the class object built by the matching
// define.
py::object make_public_key_class(py::module_&) { return kit::class_object<PublicKey>(); }

py::object make_verification_method_class(py::module_&) { return kit::class_object<VerificationMethod>(); }

py::object make_did_document_class(py::module_&) { return kit::class_object<DidDocument>(); }

}  // namespace orvane::python
