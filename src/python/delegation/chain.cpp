#include "python/delegation/chain.hpp"

#include <optional>
#include <string>

#include "base/unicode_text.hpp"
#include "python/bindings.hpp"
#include "python/convert.hpp"

namespace orvane::python {
namespace {

using core::ChainEntry;
using core::DelegationChain;

// Every member hands out a new Python object, so nothing a caller does to a
// returned list or entry reaches the chain.

py::str chain_vc_id(const DelegationChain& chain) { return from_text(chain.vc_id); }
py::str chain_issuer_did(const DelegationChain& chain) { return from_text(chain.issuer_did); }

py::object chain_principal_did(const DelegationChain& chain) {
    if (!chain.principal_did) return py::none();
    return from_text(*chain.principal_did);
}

py::list chain_entries(const DelegationChain& chain) {
    py::list out;
    for (const ChainEntry& entry : chain.entries) out.append(kit::wrap(entry));
    return out;
}

// The identifier as a quoted literal: a token read from outside may name
// any text, whose quotes or line breaks must not forge what the repr shows.
py::str chain_repr(const DelegationChain& chain) {
    return from_text("DelegationChain(vc_id=" + base::quoted_literal(chain.vc_id, '\'') +
                     ", entries=" + std::to_string(chain.entries.size()) + ")");
}

py::int_ entry_depth(const ChainEntry& entry) { return py::int_(entry.depth); }
py::str entry_agent_did(const ChainEntry& entry) { return from_text(entry.agent_did); }
py::list entry_tools(const ChainEntry& entry) { return from_text_list(entry.tools); }
py::list entry_resources(const ChainEntry& entry) { return from_text_list(entry.resources); }

py::object entry_budget_usd(const ChainEntry& entry) {
    if (!entry.budget_usd) return py::none();
    return py::int_(*entry.budget_usd);
}

py::object entry_issued_at(const ChainEntry& entry) { return from_instant(entry.issued_at); }
py::object entry_expires_at(const ChainEntry& entry) { return from_instant(entry.expires_at); }

// The agent DID and the tools as quoted literals: a received token's hop
// records may hold quotes or control characters (a later hop's agent DID is
// held to its block only by verification), which must not forge the entry's
// shape or show hops and tools that are not there.
py::str entry_repr(const ChainEntry& entry) {
    return from_text("ChainEntry(depth=" + std::to_string(entry.depth) +
                     ", agent_did=" + base::quoted_literal(entry.agent_did, '\'') +
                     ", tools=" + base::quoted_literal_list(entry.tools) + ")");
}

}  // namespace

template <>
void kit::define<DelegationChain>(kit::ClassBuilder<DelegationChain>& c) {
    c.describe("DelegationChain");
    c.property<&chain_vc_id>("vc_id", "");
    c.property<&chain_issuer_did>("issuer_did", "");
    c.property<&chain_principal_did>("principal_did",
                                     "The human principal the chain is bound to (on-behalf-of), if any.");
    c.property<&chain_entries>("entries", "");
    c.repr<&chain_repr>();
}

template <>
void kit::define<ChainEntry>(kit::ClassBuilder<ChainEntry>& c) {
    c.describe("ChainEntry");
    c.property<&entry_depth>("depth", "");
    c.property<&entry_agent_did>("agent_did", "");
    c.property<&entry_tools>("tools", "");
    c.property<&entry_resources>("resources", "");
    c.property<&entry_budget_usd>("budget_usd", "");
    c.property<&entry_issued_at>("issued_at", "");
    c.property<&entry_expires_at>("expires_at", "");
    c.repr<&entry_repr>();
}

py::object make_chain_entry_class(py::module_&) { return kit::class_object<ChainEntry>(); }

py::object make_delegation_chain_class(py::module_&) { return kit::class_object<DelegationChain>(); }

}  // namespace orvane::python
