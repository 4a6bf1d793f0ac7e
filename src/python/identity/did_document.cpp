// Read-only views of public keys and DID documents. Python receives them from
// identities and anchors and never builds them, so none has a constructor.

#include <string>
#include <vector>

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

py::list text_list(const std::vector<std::string>& values) {
    py::list out;
    for (const std::string& value : values) out.append(from_text(value));
    return out;
}

}  // namespace

py::object make_public_key_class(py::module_& module) {
    static py::handle cls;  // created once, kept for the life of the process
    if (!cls) {
        auto c = define_class<PublicKey>(module, "PublicKey");
        c.def_property_readonly(
            "algorithm", [](const PublicKey& k) { return py::str(algorithm_name(k.algorithm)); },
            "\"ed25519\" or \"p256\".");
        c.def_property_readonly(
            "bytes", [](const PublicKey& k) { return from_bytes(k.bytes); },
            "The key bytes: 32 for Ed25519, 33 (compressed SEC1) for P-256.");
        c.def(
            "to_multibase", [](const PublicKey& k) { return from_text(k.to_multibase()); },
            signature_doc("to_multibase", "(self)",
                          "\"z\" followed by base58btc of the algorithm's two-byte prefix and the key bytes.")
                .c_str());
        c.def("__repr__", [](const PublicKey& k) {
            return from_text(std::string("PublicKey(algorithm='") + algorithm_name(k.algorithm) + "', multibase='" +
                             k.to_multibase() + "')");
        });
        seal_class(c, /*has_constructor=*/false);
        cls = c.release();
    }
    return py::reinterpret_borrow<py::object>(cls);
}

py::object make_verification_method_class(py::module_& module) {
    static py::handle cls;  // created once, kept for the life of the process
    if (!cls) {
        auto c = define_class<VerificationMethod>(module, "VerificationMethod");
        c.def_property_readonly(
            "id", [](const VerificationMethod& m) { return from_text(m.id); },
            "The DID followed by the method's fragment, e.g. \"#key-1\".");
        c.def_property_readonly(
            "type", [](const VerificationMethod& m) { return from_text(m.type); },
            "The verification-method type of the key's algorithm.");
        c.def_property_readonly(
            "controller", [](const VerificationMethod& m) { return from_text(m.controller); }, "The controlling DID.");
        c.def_property_readonly(
            "public_key_multibase", [](const VerificationMethod& m) { return from_text(m.public_key_multibase); },
            "The key's multibase form.");
        c.def("__repr__", [](const VerificationMethod& m) {
            return from_text("VerificationMethod(id='" + m.id + "', type='" + m.type + "')");
        });
        seal_class(c, /*has_constructor=*/false);
        cls = c.release();
    }
    return py::reinterpret_borrow<py::object>(cls);
}

py::object make_did_document_class(py::module_& module) {
    static py::handle cls;  // created once, kept for the life of the process
    if (!cls) {
        auto c = define_class<DidDocument>(module, "DidDocument");
        c.def_property_readonly(
            "id", [](const DidDocument& d) { return from_text(d.id); }, "The DID.");
        c.def_property_readonly(
            "context", [](const DidDocument& d) { return text_list(d.context); },
            "The \"@context\" entries in order (a new list on every access).");
        c.def_property_readonly(
            "verification_method",
            [](const DidDocument& d) {
                py::list out;
                for (const VerificationMethod& method : d.verification_method) out.append(py::cast(method));
                return out;
            },
            "The verification methods in document order (new objects on every access).");
        c.def_property_readonly(
            "authentication", [](const DidDocument& d) { return text_list(d.authentication); },
            "Verification-method ids usable for authentication.");
        c.def_property_readonly(
            "assertion_method", [](const DidDocument& d) { return text_list(d.assertion_method); },
            "Verification-method ids usable for assertions.");
        c.def_property_readonly(
            "created", [](const DidDocument& d) { return from_instant(d.created); },
            "When the document was made, as a UTC datetime.");
        c.def_property_readonly(
            "updated", [](const DidDocument& d) { return from_instant(d.updated); },
            "When the document last changed, as a UTC datetime.");
        c.def(
            "primary_key_multibase",
            [](const DidDocument& d) -> py::object {
                if (d.verification_method.empty()) return py::none();
                return from_text(d.verification_method.front().public_key_multibase);
            },
            signature_doc("primary_key_multibase", "(self)",
                          "The multibase key of the first verification method, or None when there is none.")
                .c_str());
        c.def(
            "to_json", [](const DidDocument& d) { return from_text(core::document_to_json(d)); },
            signature_doc("to_json", "(self)", "The document's JSON form, compact, members in field order.").c_str());
        c.def(
            "to_dict", [](const DidDocument& d) { return json_to_py(core::document_to_json_value(d)); },
            signature_doc("to_dict", "(self)",
                          "The JSON form as a new dict; keys in byte order at every level, instants as RFC "
                          "3339 text.")
                .c_str());
        c.def("__repr__", [](const DidDocument& d) { return from_text("DidDocument(id='" + d.id + "')"); });
        seal_class(c, /*has_constructor=*/false);
        cls = c.release();
    }
    return py::reinterpret_borrow<py::object>(cls);
}

}  // namespace orvane::python
