/*
 * Binds the AuditLog class to Python. Each object holds a core AuditLog for one correlation id and
 * one org behind a borrow flag. record converts its three texts, then takes the exclusive borrow
 * to append, and returns the core's sequence number. export and reveal take only a shared borrow,
 * so they cannot run while a record is in progress. Every method converts its arguments before
 * borrowing, because a conversion may run Python code that touches the same log.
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

using core::AuditLog;

AuditLogValue construct(py::handle correlation_id, py::handle org_id) {
    std::string flow = to_text(correlation_id, "correlation_id");
    std::string org = to_text(org_id, "org_id");
    return AuditLogValue(AuditLog(std::move(flow), std::move(org)));
}

py::int_ record(AuditLogValue& self, py::handle agent_did, py::handle action, py::handle outcome) {
    std::string agent = to_text(agent_did, "agent_did");
    std::string what = to_text(action, "action");
    std::string result = to_text(outcome, "outcome");
    return py::int_(unwrap(self.change()->record(std::move(agent), std::move(what), std::move(result))));
}

// The JSON is written after the log is released: the export is a value of
// its own by then.
py::str export_commitments(AuditLogValue& self, py::handle anchor) {
    const core::TrustAnchor& signer = to_trust_anchor(anchor, "anchor");
    const auto commitments = unwrap(self.read()->export_commitments(signer));
    return from_text(core::commitments_to_json(commitments));
}

py::object reveal(AuditLogValue& self, py::handle seq) {
    // seq is converted before the shared borrow is taken; a position the log holds no record for
    // gives an empty result, returned as None rather than an error.
    const std::uint64_t position = to_u64(seq, "seq");
    const auto record = self.read()->reveal(position);
    if (!record) return py::none();
    return from_text(record->to_json());
}

std::size_t size(const AuditLog& log) { return log.size(); }

}  // namespace

template <>
void kit::define<AuditLogValue>(kit::ClassBuilder<AuditLogValue>& c) {
    c.describe("AuditLog",
               "An org's private, append-only audit log for one correlation id. Only the\n"
               "signed commitments (from ``export``) are ever shared.");
    c.constructor<&construct>("(correlation_id, org_id)");
    c.method<&record>("record", "(self, agent_did, action, outcome)",
                      "Append an action; returns its per-org sequence number.");
    c.method<&export_commitments>("export", "(self, anchor)",
                                  "Export signed commitments to share, as a JSON array string.");
    c.method<&reveal>("reveal", "(self, seq)", "Selectively reveal one raw record as a JSON string (or ``None``).");
    c.length<kit::reading<&size>>();
}

py::object make_audit_log_class(py::module_&) { return kit::class_object<AuditLogValue>(); }

}  // namespace orvane::python
