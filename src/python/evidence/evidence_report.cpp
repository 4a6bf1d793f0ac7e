/*
 * Exposes the EvidenceReport returned by bundle verification to Python as a read-only class. Each
 * function reads one field of the core report and converts it, signals becoming their names
 * through signal_name, and define registers them as properties together with a repr.
 */
#include <string>

#include "core/decision/vocabulary.hpp"
#include "python/bindings.hpp"
#include "python/convert.hpp"
#include "python/evidence/evidence.hpp"

namespace orvane::python {
namespace {

using core::EvidenceReport;

py::str correlation_id(const EvidenceReport& self) { return from_text(self.correlation_id); }
py::int_ decisions(const EvidenceReport& self) { return py::int_(self.decisions); }
py::int_ allowed(const EvidenceReport& self) { return py::int_(self.allowed); }
py::int_ denied(const EvidenceReport& self) { return py::int_(self.denied); }

// Each signal is converted to its vocabulary name, so Python sees strings in the report's own
// order.
py::list signals(const EvidenceReport& self) {
    py::list out;
    for (const core::Signal signal : self.signals) out.append(from_text(core::signal_name(signal)));
    return out;
}

bool checkpoint_verified(const EvidenceReport& self) { return self.checkpoint_verified; }
py::int_ custody_entries(const EvidenceReport& self) { return py::int_(self.custody_entries); }

// The flag in lower case, as the other records' texts write it.
py::str repr(const EvidenceReport& self) {
    // With 3 decisions, 2 allowed, 1 denied and no checkpoint, this gives
    // EvidenceReport(decisions=3, allowed=2, denied=1, checkpoint_verified=false).
    return from_text("EvidenceReport(decisions=" + std::to_string(self.decisions) +
                     ", allowed=" + std::to_string(self.allowed) + ", denied=" + std::to_string(self.denied) +
                     ", checkpoint_verified=" + (self.checkpoint_verified ? "true" : "false") + ")");
}

}  // namespace

template <>
void kit::define<EvidenceReport>(kit::ClassBuilder<EvidenceReport>& c) {
    c.describe("EvidenceReport", "The summary returned by a successful ``EvidenceBundle.verify``.");
    c.property<&correlation_id>("correlation_id", "The bundle's correlation id.");
    c.property<&decisions>("decisions", "The number of decision records.");
    c.property<&allowed>("allowed", "The records whose decision is allow.");
    c.property<&denied>("denied", "The other records.");
    c.property<&signals>("signals", "The distinct signals, in order of first occurrence.");
    c.property<&checkpoint_verified>("checkpoint_verified",
                                     "Whether the bundle carried a checkpoint (which verified).");
    c.property<&custody_entries>("custody_entries", "The number of custody entries.");
    c.repr<&repr>();
}

// The module argument is unused; the class object is the one define built.
py::object make_evidence_report_class(py::module_&) { return kit::class_object<EvidenceReport>(); }

}  // namespace orvane::python
