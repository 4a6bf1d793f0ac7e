/*
 * Exposes core::issue_from_svid as a module-level Python function. It converts the trust anchor,
 * agent DID, ValidatedSvid, tool names, delegation depth and lifetime, in that order, asks the
 * core to issue a capability credential gated on the SVID, and wraps the credential as a new
 * Python object.
 */
#include <cstdint>
#include <string>
#include <vector>

#include "core/spiffe/svid_issuance.hpp"
#include "python/bindings.hpp"
#include "python/convert.hpp"
#include "python/credential/credential.hpp"
#include "python/errors.hpp"
#include "python/identity/identity.hpp"
#include "python/spiffe/spiffe.hpp"

namespace orvane::python {
namespace {

py::object issue_from_svid(py::handle anchor, py::handle agent_did, py::handle svid, py::handle tools,
                           py::handle max_delegation_depth, py::handle valid_for_secs) {
    const core::TrustAnchor& signer = to_trust_anchor(anchor, "anchor");
    std::string agent = to_text(agent_did, "agent_did");
    // The svid argument must be a bound ValidatedSvid; kit::argument returns the value it holds.
    const core::ValidatedSvid& validated = kit::argument<core::ValidatedSvid>(svid, "svid");
    std::vector<std::string> names = to_text_list(tools, "tools");
    // The depth must fit an unsigned 32-bit value and the lifetime an unsigned 64-bit count of
    // seconds.
    const auto depth = to_unsigned<std::uint32_t>(max_delegation_depth, "max_delegation_depth");
    const std::uint64_t lifetime = to_u64(valid_for_secs, "valid_for_secs");
    // A refusal by the core raises through unwrap and no credential is returned.
    return kit::wrap(
        unwrap(core::issue_from_svid(signer, std::move(agent), validated, std::move(names), depth, lifetime)));
}

}  // namespace

// Registers the function on the given module with its signature text and docstring.
py::object make_issue_from_svid(py::module_& module) {
    return kit::function<&issue_from_svid>(
        module, "issue_from_svid", "(anchor, agent_did, svid, tools, max_delegation_depth, valid_for_secs)",
        "Issue a capability credential to `agent_did`, gated on a validated SVID\n"
        "(its SPIFFE ID is recorded as the credential's `authorized_by` provenance).");
}

}  // namespace orvane::python
