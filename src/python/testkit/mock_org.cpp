/*
 * Exposes core::MockOrg to Python as MockOrg, with a constructor from a name, two text properties
 * and two methods. Each method converts its Python arguments into core types, calls the core org,
 * and raises a failed core result through unwrap. issue_agent hands back the issued result through
 * kit::wrap. verify_presented returns nothing, so returning normally means the presentation
 * passed. kit::define registers these functions with their Python signatures and defaults, and
 * make_mock_org_class returns the finished class object.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "python/bindings.hpp"
#include "python/convert.hpp"
#include "python/delegation/action.hpp"
#include "python/delegation/pop.hpp"
#include "python/errors.hpp"
#include "python/testkit/testkit.hpp"

namespace orvane::python {
namespace {

using core::MockOrg;

// The name must be text, and a conversion error names the "name" argument. A failed
// MockOrg::create raises instead of returning an object.
MockOrg construct(py::handle name) { return unwrap(MockOrg::create(to_text(name, "name"))); }

py::str name(const MockOrg& self) { return from_text(self.name()); }
py::str did(const MockOrg& self) { return from_text(self.did()); }

// Arguments are converted in signature order and the first failure raises
// before any key is made.
py::object issue_agent(const MockOrg& self, py::handle tools, py::handle budget_usd, py::handle max_delegation_depth,
                       py::handle valid_for_secs) {
    // The tool names are copied into a vector of strings, which is then moved into the core call.
    std::vector<std::string> granted = to_text_list(tools, "tools");
    // None becomes an empty optional. Any other value must be an unsigned number that fits in 32
    // bits.
    const std::optional<std::uint32_t> budget = to_unsigned_or_none<std::uint32_t>(budget_usd, "budget_usd");
    // The Python default for this argument is 0 (see the signature at registration).
    const auto depth = to_unsigned<std::uint32_t>(max_delegation_depth, "max_delegation_depth");
    const std::uint64_t lifetime = to_u64(valid_for_secs, "valid_for_secs");
    // The core result is unwrapped first, so kit::wrap only ever sees a successful issuance.
    return kit::wrap(unwrap(self.issue_agent(std::move(granted), budget, depth, lifetime)));
}

void verify_presented(const MockOrg& self, py::handle presentation, py::handle action, py::handle challenge,
                      py::handle max_age_secs) {
    // Each object argument must already be the matching bound type. A wrong type raises under the
    // argument's name.
    const core::Presentation& presented = kit::argument<core::Presentation>(presentation, "presentation");
    const core::Action& request = kit::argument<core::Action>(action, "action");
    const core::PopChallenge& issued = kit::argument<core::PopChallenge>(challenge, "challenge");
    // The age is read as a signed 64-bit number, with a Python default of 60.
    const std::int64_t max_age = to_i64(max_age_secs, "max_age_secs");
    // The org itself is passed as the party whose trust the check relies on. Only a failure has an
    // effect, and it is raised.
    unwrap(core::verify_presented(presented, request, self, issued, max_age));
}

}  // namespace

template <>
void kit::define<MockOrg>(kit::ClassBuilder<MockOrg>& c) {
    c.describe("MockOrg",
               "A mock organization for local cross-org testing: a trust anchor plus\n"
               "one-call agent/credential issuance.");
    c.constructor<&construct>("(name)");
    c.property<&name>("name", "");
    c.property<&did>("did", "");
    c.method<&issue_agent>("issue_agent", "(self, tools, budget_usd=None, max_delegation_depth=0, valid_for_secs=3600)",
                           "Create an agent and issue it a capability credential in one call.");
    c.method<&verify_presented>("verify_presented", "(self, presentation, action, challenge, max_age_secs=60)",
                                "Verify a presentation as a relying party that trusts this org.");
}

// The module argument is unused; the class object comes from the kit registry.
py::object make_mock_org_class(py::module_&) { return kit::class_object<MockOrg>(); }

}  // namespace orvane::python
