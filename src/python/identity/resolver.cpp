// The resolver Python fills with documents before a trust registry takes it
// over whole. After the hand-over the object is consumed and refuses more.

#include <string>

#include "python/bindings.hpp"
#include "python/convert.hpp"
#include "python/identity/identity.hpp"

namespace orvane::python {
namespace {

[[noreturn]] void raise_consumed(const core::ResolverHandOver::Consumed& consumed) {
    raise_value_error(std::string(consumed.message));
}

}  // namespace

core::InMemoryResolver take_in_memory_resolver(py::handle resolver, const char* name) {
    ResolverObject& object = to_resolver(resolver, name);
    const auto guard = object.flag.borrow_mut();
    auto taken = object.state.take();
    if (!taken) raise_consumed(taken.error());
    return std::move(*taken);
}

py::object make_in_memory_resolver_class(py::module_& module) {
    static py::handle cls;  // created once, kept for the life of the process
    if (!cls) {
        auto c = define_class<ResolverObject>(
            module, "InMemoryResolver",
            signature_doc("InMemoryResolver", "()",
                          "DID documents held in memory, keyed by the exact DID text they are registered under. "
                          "Fill it with register and register_identity, then hand it to a trust registry, which "
                          "takes the whole map; the resolver is then consumed and refuses further "
                          "registrations."));
        c.def(py::init([]() { return ResolverObject{}; }), signature_doc("__init__", "(self)", "").c_str());
        c.def(
            "register",
            [](ResolverObject& self, const py::object& did, const py::object& document) {
                std::string did_text = to_text(did, "did");
                const core::DidDocument& doc = to_did_document(document, "document");
                const auto guard = self.flag.borrow_mut();
                if (auto stored = self.state.register_document(std::move(did_text), doc); !stored) {
                    raise_consumed(stored.error());
                }
            },
            py::arg("did"), py::arg("document"),
            signature_doc("register", "(self, did, document)",
                          "Stores a copy of the document under the DID exactly as given (which need not be the "
                          "document's own id), replacing an earlier one.")
                .c_str());
        c.def(
            "register_identity",
            [](ResolverObject& self, const py::object& identity) {
                const core::AgentIdentity& agent = to_agent_identity(identity, "identity");
                const auto guard = self.flag.borrow_mut();
                if (auto stored = self.state.register_identity(agent); !stored) raise_consumed(stored.error());
            },
            py::arg("identity"),
            signature_doc("register_identity", "(self, identity)",
                          "Stores a copy of the identity's DID document under its DID.")
                .c_str());
        c.def("__repr__", [](ResolverObject& self) {
            const auto guard = self.flag.borrow();
            return py::str("InMemoryResolver()");
        });
        seal_class(c, /*has_constructor=*/true);
        cls = c.release();
    }
    return py::reinterpret_borrow<py::object>(cls);
}

}  // namespace orvane::python
