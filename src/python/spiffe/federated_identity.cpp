/*
 * Binds the core FederatedIdentity as a read-only Python class. Its properties turn the identity's
 * fields into new Python str or list objects on each access. issue_credential takes a local trust
 * anchor and turns the federated workload into a capability credential signed with that anchor,
 * wrapped as a new Python object. No constructor is registered here.
 */
#include <cstdint>
#include <string>
#include <vector>

#include "python/bindings.hpp"
#include "python/convert.hpp"
#include "python/credential/credential.hpp"
#include "python/errors.hpp"
#include "python/identity/identity.hpp"
#include "python/spiffe/spiffe.hpp"

namespace orvane::python {
namespace {

using core::FederatedIdentity;

py::str spiffe_id(const FederatedIdentity& identity) { return from_text(identity.spiffe_id.uri()); }
py::str trust_domain(const FederatedIdentity& identity) { return from_text(identity.trust_domain); }
py::str trust_level(const FederatedIdentity& identity) {
    // The level is shown by its Python-facing name from core::trust_level_python_name, not by the
    // core enum value.
    return from_text(core::trust_level_python_name(identity.trust_level));
}
// The expiry is text in RFC 3339 with "+00:00", through from_svid_instant, not a datetime.
py::str expires_at(const FederatedIdentity& identity) { return from_svid_instant(identity.expires_at); }
py::list audiences(const FederatedIdentity& identity) { return from_text_list(identity.audiences); }

py::object issue_credential(const FederatedIdentity& identity, py::handle anchor, py::handle agent_did,
                            py::handle tools, py::handle max_delegation_depth, py::handle valid_for_secs) {
    // Arguments are converted in the order of the signature, so the first bad one raises, before
    // the core is called.
    const core::TrustAnchor& signer = to_trust_anchor(anchor, "anchor");
    std::string agent = to_text(agent_did, "agent_did");
    std::vector<std::string> names = to_text_list(tools, "tools");
    // The delegation depth must fit an unsigned 32-bit value; the lifetime is a count of seconds
    // as an unsigned 64-bit value.
    const auto depth = to_unsigned<std::uint32_t>(max_delegation_depth, "max_delegation_depth");
    const std::uint64_t lifetime = to_u64(valid_for_secs, "valid_for_secs");
    // The agent DID and tool names are moved into the core call; a refusal by the core raises
    // through unwrap.
    return kit::wrap(unwrap(identity.issue_credential(signer, std::move(agent), std::move(names), depth, lifetime)));
}

}  // namespace

template <>
void kit::define<FederatedIdentity>(kit::ClassBuilder<FederatedIdentity>& c) {
    c.describe("FederatedIdentity", "A validated, federated workload identity from a peer trust domain.");
    c.property<&spiffe_id>("spiffe_id", "The workload's SPIFFE ID, as a `spiffe://...` URI.");
    c.property<&trust_domain>("trust_domain", "");
    c.property<&trust_level>("trust_level", "The trust level assigned to the issuing domain.");
    c.property<&expires_at>("expires_at", "");
    c.property<&audiences>("audiences", "");
    c.method<&issue_credential>("issue_credential",
                                "(self, anchor, agent_did, tools, max_delegation_depth, valid_for_secs)",
                                "Issue a capability credential for this federated workload, signed by the\n"
                                "relying org's own `anchor`.");
}

py::object make_federated_identity_class(py::module_&) { return kit::class_object<FederatedIdentity>(); }

}  // namespace orvane::python
