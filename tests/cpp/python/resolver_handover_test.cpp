// The Python resolver's hand-over, as the trust registry's binding will call
// it. The interpreter is the one this test program starts for all its tests.

#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <string>
#include <utility>

#include "python/bindings.hpp"
#include "python/identity/identity.hpp"

namespace orvane::python {
namespace {

using Raised = std::pair<std::string, std::string>;

// Works the same way as the helper in the conversion tests: it returns the exception's type name
// and message, and records a failure if nothing is raised.
template <class F>
Raised raised(F&& body) {
    try {
        body();
    } catch (py::error_already_set& error) {
        return {py::str(error.type().attr("__name__")).cast<std::string>(), py::str(error.value()).cast<std::string>()};
    }
    ADD_FAILURE() << "nothing raised";
    return {};
}

// Raised when a consumed resolver is asked to register anything.
constexpr const char* kModified = "resolver has already been bound to a TrustRegistry and can no longer be modified";
// Raised when a consumed resolver is taken again.
constexpr const char* kUsed = "resolver has already been bound to a TrustRegistry and can no longer be used";

struct Classes {
    py::object identity;
    py::object resolver;
};

Classes make_classes() {
    // reinterpret_steal takes over the new reference that PyModule_New returns; the module holds
    // the classes built here.
    auto module = py::reinterpret_steal<py::module_>(PyModule_New("orvane"));
    make_public_key_class(module);
    make_verification_method_class(module);
    make_did_document_class(module);
    return {make_agent_identity_class(module), make_in_memory_resolver_class(module)};
}

TEST(ResolverHandOver, TakesTheWholeMapOnceAndLeavesTheObjectConsumed) {
    const Classes classes = make_classes();
    // Calling the class object creates an empty resolver.
    py::object resolver = classes.resolver();
    py::object identity = classes.identity.attr("create_did_key")();
    py::object other = classes.identity.attr("create_did_key")("p256");
    const std::string did = identity.attr("did").cast<std::string>();
    resolver.attr("register_identity")(identity);
    // The second document is registered only under the alias, so its own DID stays unregistered,
    // as the check below shows.
    resolver.attr("register")("did:example:alias", other.attr("document")());

    // Taking moves the whole map out and leaves the Python object consumed.
    const core::InMemoryResolver taken = take_in_memory_resolver(resolver, "resolver");
    ASSERT_TRUE(taken.handles(did));
    EXPECT_EQ(taken.resolve(did)->verification_method.size(), 2u);
    ASSERT_TRUE(taken.handles("did:example:alias"));
    EXPECT_EQ(taken.resolve("did:example:alias")->id, other.attr("did").cast<std::string>());
    EXPECT_FALSE(taken.handles(other.attr("did").cast<std::string>()));

    // Once consumed, both register methods refuse with the kModified message.
    EXPECT_EQ(raised([&] { resolver.attr("register_identity")(identity); }), (Raised{"ValueError", kModified}));
    EXPECT_EQ(raised([&] { resolver.attr("register")(did, identity.attr("document")()); }),
              (Raised{"ValueError", kModified}));
    // Argument types are checked before the state.
    EXPECT_EQ(raised([&] { resolver.attr("register")(1, identity.attr("document")()); }).first, "TypeError");
    EXPECT_EQ(raised([&] { resolver.attr("register_identity")(1); }).first, "TypeError");
    // A second take is refused with the kUsed message.
    EXPECT_EQ(raised([&] { take_in_memory_resolver(resolver, "resolver"); }), (Raised{"ValueError", kUsed}));
    // The repr does not reveal that the object is consumed.
    EXPECT_EQ(py::repr(resolver).cast<std::string>(), "InMemoryResolver()");
}

TEST(ResolverHandOver, EmptyResolverHandsOverAnEmptyMap) {
    py::object resolver = make_classes().resolver();
    const core::InMemoryResolver taken = take_in_memory_resolver(resolver, "resolver");
    // Nothing is registered, so even the empty DID is not handled.
    EXPECT_FALSE(taken.handles(""));
}

TEST(ResolverHandOver, RefusesOtherObjectsAndConflictingAccess) {
    const Classes classes = make_classes();
    // Any object that is not an InMemoryResolver is refused with a TypeError that names the
    // argument.
    EXPECT_EQ(raised([&] { take_in_memory_resolver(classes.identity.attr("create_did_key")(), "resolver"); }),
              (Raised{"TypeError",
                      "argument 'resolver': 'AgentIdentity' object cannot be converted to "
                      "'InMemoryResolver'"}));
    EXPECT_EQ(raised([&] { take_in_memory_resolver(py::none(), "resolver"); }).first, "TypeError");

    py::object resolver = classes.resolver();
    {
        // While this read guard is held, taking the resolver needs exclusive access and fails with
        // "Already borrowed".
        const auto reading = to_resolver(resolver, "resolver").read();
        EXPECT_EQ(raised([&] { take_in_memory_resolver(resolver, "resolver"); }),
                  (Raised{"RuntimeError", "Already borrowed"}));
    }
    // The refused attempt changed nothing: the map is still there to take.
    take_in_memory_resolver(resolver, "resolver");
}

}  // namespace
}  // namespace orvane::python
