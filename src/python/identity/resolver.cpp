// The resolver Python fills with documents before a trust registry takes it
// over whole. After the hand-over the object is consumed and refuses more.

#include <string>
#include <utility>

#include "python/bindings.hpp"
#include "python/convert.hpp"
#include "python/identity/identity.hpp"

namespace orvane::python {
namespace {

using core::ResolverHandOver;

// Turns the core's Consumed error into a Python ValueError carrying its message text.
[[noreturn]] void raise_consumed(const ResolverHandOver::Consumed& consumed) {
    raise_value_error(std::string(consumed.message));
}

ResolverObject construct() { return ResolverObject(ResolverHandOver{}); }

// Both arguments are converted before the borrow is taken, so a wrong type raises without touching
// the resolver.
void register_document(ResolverObject& self, py::handle did, py::handle document) {
    std::string did_text = to_text(did, "did");
    const core::DidDocument& doc = to_did_document(document, "document");
    // change() holds the exclusive borrow until the function returns; on a resolver already handed
    // over, register_document returns an error, raised here as ValueError.
    const auto state = self.change();
    if (auto stored = state->register_document(std::move(did_text), doc); !stored) raise_consumed(stored.error());
}

void register_identity(ResolverObject& self, py::handle identity) {
    const core::AgentIdentity& agent = to_agent_identity(identity, "identity");
    const auto state = self.change();
    if (auto stored = state->register_identity(agent); !stored) raise_consumed(stored.error());
}

// Shows no contents, so the text is the same before and after the hand-over.
py::str repr(const ResolverHandOver&) { return py::str("InMemoryResolver()"); }

}  // namespace

ResolverObject& to_resolver(py::handle value, const char* name) { return kit::argument<ResolverObject>(value, name); }

// The first call moves the map out and leaves the object consumed; any later take or registration
// gets Consumed back, raised as ValueError.
core::InMemoryResolver take_in_memory_resolver(py::handle resolver, const char* name) {
    ResolverObject& object = to_resolver(resolver, name);
    const auto state = object.change();
    auto taken = state->take();
    if (!taken) raise_consumed(taken.error());
    return std::move(*taken);
}

template <>
void kit::define<ResolverObject>(kit::ClassBuilder<ResolverObject>& c) {
    c.describe("InMemoryResolver",
               "DID documents held in memory, keyed by the exact DID text they are registered under. Fill it with "
               "register and register_identity, then hand it to a trust registry, which takes the whole map; the "
               "resolver is then consumed and refuses further registrations.");
    // A new resolver starts from an empty ResolverHandOver, ready for registrations.
    c.constructor<&construct>("()");
    c.method<&register_document>("register", "(self, did, document)",
                                 "Stores a copy of the document under the DID exactly as given (which need not be "
                                 "the document's own id), replacing an earlier one.");
    c.method<&register_identity>("register_identity", "(self, identity)",
                                 "Stores a copy of the identity's DID document under its DID.");
    c.repr<kit::reading<&repr>>();
}

py::object make_in_memory_resolver_class(py::module_&) { return kit::class_object<ResolverObject>(); }

}  // namespace orvane::python
