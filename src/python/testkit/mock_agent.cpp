/*
 * Binds the core MockAgent test helper as a Python class. It exposes the agent's DID and
 * credential and forwards mint and present to the core, so the key material stays inside the core
 * agent. Both methods convert all of their arguments before calling the core, raise core failures
 * through unwrap and wrap each result as a new Python object.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "python/bindings.hpp"
#include "python/convert.hpp"
#include "python/credential/credential.hpp"
#include "python/delegation/pop.hpp"
#include "python/delegation/token.hpp"
#include "python/errors.hpp"
#include "python/testkit/testkit.hpp"

namespace orvane::python {
namespace {

using core::MockAgent;

py::str did(const MockAgent& self) { return from_text(self.did()); }

// Each reading is a new object holding a copy.
py::object credential(const MockAgent& self) { return kit::wrap(self.credential()); }

py::object mint(const MockAgent& self, py::handle tools, py::handle budget_usd, py::handle max_depth,
                py::handle ttl_secs) {
    // Arguments are converted in the order tools, budget, depth, ttl, so the first bad one raises
    // before the core mints anything.
    const std::vector<std::string> requested = to_text_list(tools, "tools");
    // A None budget becomes an empty optional; any other value must fit an unsigned 32-bit value,
    // as the depth must too.
    const std::optional<std::uint32_t> budget = to_unsigned_or_none<std::uint32_t>(budget_usd, "budget_usd");
    const auto depth = to_unsigned<std::uint32_t>(max_depth, "max_depth");
    // The lifetime is an unsigned 64-bit count of seconds.
    const std::uint64_t ttl = to_u64(ttl_secs, "ttl_secs");
    return kit::wrap(unwrap(self.mint(requested, budget, depth, ttl)));
}

// The presentation carries a copy of the token; the object passed in is
// unchanged.
py::object present(const MockAgent& self, py::handle token, py::handle challenge) {
    // Both arguments must be bound objects of their classes; kit::argument returns the values they
    // hold, passed on as const.
    const core::DelegationToken& presented = kit::argument<core::DelegationToken>(token, "token");
    const core::PopChallenge& issued = kit::argument<core::PopChallenge>(challenge, "challenge");
    return kit::wrap(unwrap(self.present(presented, issued)));
}

}  // namespace

// No constructor is registered here; the class docstring has a MockOrg issue each agent.
template <>
void kit::define<MockAgent>(kit::ClassBuilder<MockAgent>& c) {
    c.describe("MockAgent",
               "An agent issued by a [`MockOrg`]: holds the identity and credential, and\n"
               "can mint tokens / assemble presentations without exposing key material.");
    c.property<&did>("did", "");
    c.property<&credential>("credential", "The capability credential issued to this agent.");
    c.method<&mint>("mint", "(self, tools, budget_usd=None, max_depth=0, ttl_secs=300)",
                    "Mint a runtime delegation token for this agent.");
    c.method<&present>("present", "(self, token, challenge)",
                       "Assemble a presentation of `token` for `challenge`, signed by this agent.");
}

// The module argument is unused; the class object comes from the kit registration of MockAgent.
py::object make_mock_agent_class(py::module_&) { return kit::class_object<MockAgent>(); }

}  // namespace orvane::python
