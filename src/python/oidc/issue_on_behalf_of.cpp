/*
 * Binds the function that issues a capability credential to an agent acting for a verified human
 * principal. Each Python argument is converted in turn, and any converter raises on a wrong type
 * or value. The results are then passed to core::issue_on_behalf_of, whose outcome is unwrapped
 * and wrapped as a Python object.
 */
#include <cstdint>
#include <string>
#include <vector>

#include "core/oidc/on_behalf_of.hpp"
#include "python/bindings.hpp"
#include "python/convert.hpp"
#include "python/credential/credential.hpp"
#include "python/errors.hpp"
#include "python/identity/identity.hpp"
#include "python/oidc/oidc.hpp"
#include "python/principal/authority_text.hpp"

namespace orvane::python {
namespace {

// Every argument is converted before the source's name is checked.
py::object issue_on_behalf_of(py::handle anchor, py::handle agent_did, py::handle principal, py::handle tools,
                              py::handle resource_authority, py::handle max_delegation_depth, py::handle valid_for_secs,
                              py::handle resource_source) {
    // The anchor and principal are read by reference from their Python objects, which the caller
    // keeps alive for this call.
    const core::TrustAnchor& signer = to_trust_anchor(anchor, "anchor");
    std::string agent = to_text(agent_did, "agent_did");
    const auto& human = kit::argument<core::VerifiedHumanPrincipal>(principal, "principal");
    std::vector<std::string> names = to_text_list(tools, "tools");
    std::vector<std::string> resources = to_text_list(resource_authority, "resource_authority");
    // The depth is converted into uint32_t and the lifetime into uint64_t, each under its
    // argument's name for error messages.
    const auto depth = to_unsigned<std::uint32_t>(max_delegation_depth, "max_delegation_depth");
    const std::uint64_t lifetime = to_u64(valid_for_secs, "valid_for_secs");
    const core::AuthoritySource source = to_authority_source(resource_source, "resource_source");
    // The core takes the source before depth and lifetime, unlike the Python signature's order.
    return kit::wrap(unwrap(core::issue_on_behalf_of(signer, std::move(agent), human, std::move(names),
                                                     std::move(resources), source, depth, lifetime)));
}

}  // namespace

py::object make_issue_on_behalf_of(py::module_& module) {
    // A resource_source of None, the default shown, maps to the asserted source in
    // to_authority_source.
    return kit::function<&issue_on_behalf_of>(
        module, "issue_on_behalf_of",
        "(anchor, agent_did, principal, tools, resource_authority, max_delegation_depth, valid_for_secs, "
        "resource_source=None)",
        "Issue a capability credential to `agent_did` acting for a verified human principal.\n\n"
        "The principal's scopes bound the tools, the token's expiry bounds the credential, and a token\n"
        "naming another agent as its actor is refused. `resource_source` is \"asserted\" (the default),\n"
        "\"policy\" or \"attested\".");
}

}  // namespace orvane::python
