/*
 * Binds the AuditCompositor class to Python. Each object holds a core AuditCompositor behind a
 * borrow flag, built from a correlation id. ingest converts its text and anchor and parses the
 * commitments, then takes the exclusive borrow to add them. verify_revealed parses a record, then
 * checks it under a shared borrow. chain_of_custody, root_hash and len take no argument and read
 * the bare value through kit::reading. The kit creates the class object on its first need, and
 * make_audit_compositor_class returns it.
 */
#include <cstddef>
#include <string>
#include <utility>

#include "python/audit/audit.hpp"
#include "python/bindings.hpp"
#include "python/convert.hpp"
#include "python/errors.hpp"
#include "python/identity/identity.hpp"

namespace orvane::python {
namespace {

using core::AuditCompositor;

AuditCompositorValue construct(py::handle correlation_id) {
    return AuditCompositorValue(AuditCompositor(to_text(correlation_id, "correlation_id")));
}

// A text that does not read as commitments raises before the compositor is
// taken; a refused commitment leaves the entries added before it.
void ingest(AuditCompositorValue& self, py::handle commitments_json, py::handle org_anchor) {
    const std::string text = to_text(commitments_json, "commitments_json");
    const core::TrustAnchor& anchor = to_trust_anchor(org_anchor, "org_anchor");
    const auto commitments = unwrap_json(core::commitments_from_json(text));
    unwrap(self.change()->ingest(commitments, anchor));
}

py::str chain_of_custody(const AuditCompositor& compositor) {
    return from_text(core::custody_to_json(compositor.entries()));
}

py::str root_hash(const AuditCompositor& compositor) { return from_text(compositor.root_hash()); }

// The text is converted and parsed before read() because a conversion may run Python code that
// touches this same object; the shared borrow covers only the core check.
bool verify_revealed(AuditCompositorValue& self, py::handle record_json) {
    const std::string text = to_text(record_json, "record_json");
    const core::AuditRecord record = unwrap_json(core::AuditRecord::from_json(text));
    return unwrap(self.read()->verify_revealed(record));
}

std::size_t size(const AuditCompositor& compositor) { return compositor.size(); }

}  // namespace

template <>
void kit::define<AuditCompositorValue>(kit::ClassBuilder<AuditCompositorValue>& c) {
    c.describe("AuditCompositor",
               "Merges multiple orgs' commitments into one verifiable, ordered\n"
               "chain-of-custody - without seeing raw logs.");
    c.constructor<&construct>("(correlation_id)");
    c.method<&ingest>("ingest", "(self, commitments_json, org_anchor)",
                      "Ingest one org's exported commitments (the JSON from ``AuditLog.export``),\n"
                      "verifying every signature against ``org_anchor``.");
    // kit::reading adapts a function of the bare AuditCompositor to the borrowed value, so these
    // readers take no borrow of their own.
    c.method<kit::reading<&chain_of_custody>>("chain_of_custody", "(self)",
                                              "The merged chain-of-custody as a JSON array string.");
    c.method<kit::reading<&root_hash>>("root_hash", "(self)",
                                       "A single tamper-evident digest over the whole ordered chain.");
    c.method<&verify_revealed>("verify_revealed", "(self, record_json)",
                               "Verify a selectively-revealed record (the JSON from ``AuditLog.reveal``)\n"
                               "against the composited commitment.");
    c.length<kit::reading<&size>>();
}

py::object make_audit_compositor_class(py::module_&) { return kit::class_object<AuditCompositorValue>(); }

}  // namespace orvane::python
