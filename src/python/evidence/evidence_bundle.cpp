/*
 * Binds the core evidence bundle to Python. seal gathers the Python arguments, feeds them to the
 * core bundle builder and signs with a trust anchor. verify checks a bundle against an anchor and
 * returns an EvidenceReport, and the remaining functions expose the bundle's fields and JSON form
 * read-only. define registers these as static methods, methods and properties, and
 * make_evidence_bundle_class hands the class object to the module.
 */
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/rfc3339.hpp"
#include "core/evidence/evidence_builder.hpp"
#include "python/audit/audit.hpp"
#include "python/bindings.hpp"
#include "python/convert.hpp"
#include "python/decision/decision.hpp"
#include "python/errors.hpp"
#include "python/evidence/evidence.hpp"
#include "python/identity/identity.hpp"

namespace orvane::python {
namespace {

using core::AuthzDecision;
using core::EvidenceBundle;
using core::EvidenceBundleBuilder;

// Every argument is converted, in parameter order, before the builder runs;
// the compositor is read under a shared borrow only while its entries are
// copied. The records are read where they are (they never change, and no
// Python code runs before the builder has copied them).
py::object seal(py::handle anchor, py::handle correlation_id, py::handle decisions, py::handle subject_did,
                py::handle checkpoint, py::handle compositor) {
    const core::TrustAnchor& signer = to_trust_anchor(anchor, "anchor");
    std::string flow = to_text(correlation_id, "correlation_id");
    // argument_refs reads every element of decisions as an AuthzDecision under the parameter name
    // decisions; its values member is what the builder receives.
    const auto records = kit::argument_refs<AuthzDecision>(decisions, "decisions");
    std::optional<std::string> subject = to_text_or_none(subject_did, "subject_did");
    std::optional<core::AdrCheckpoint> stream_checkpoint;
    // None leaves the checkpoint empty. Otherwise the optional holds the checkpoint's value until
    // it is moved into the builder.
    if (!checkpoint.is_none()) stream_checkpoint = kit::argument<core::AdrCheckpoint>(checkpoint, "checkpoint");
    // A null pointer stands for no compositor. The pointer is taken before building, so a
    // compositor of the wrong type raises before the builder runs.
    AuditCompositorValue* custody =
        compositor.is_none() ? nullptr : &kit::argument<AuditCompositorValue>(compositor, "compositor");

    // Each optional step below replaces the builder with the result of a call on the moved
    // builder, and skipping a step leaves that part unset. For example, subject_did=None together
    // with a checkpoint adds only the stream checkpoint.
    EvidenceBundleBuilder builder = EvidenceBundleBuilder(std::move(flow)).decisions(records.values);
    if (subject) builder = std::move(builder).subject_did(std::move(*subject));
    if (stream_checkpoint) builder = std::move(builder).stream_checkpoint(std::move(*stream_checkpoint));
    if (custody != nullptr) builder = std::move(builder).custody_from(*custody->read());
    // seal consumes the builder and signs with the anchor. A core failure raises its exception
    // class; success returns a new EvidenceBundle object.
    return kit::wrap(unwrap(std::move(builder).seal(signer)));
}

// The anchor is converted inline. On success the core report is boxed as an EvidenceReport, and a
// failed check raises instead of returning a report.
py::object verify(const EvidenceBundle& self, py::handle anchor) {
    return kit::wrap(unwrap(self.verify(to_trust_anchor(anchor, "anchor"))));
}

// Every call builds a new list with one new object per record, in the bundle's order.
py::list decisions(const EvidenceBundle& self) {
    py::list out;
    for (const AuthzDecision& record : self.decisions) out.append(kit::wrap(record));
    return out;
}

py::str to_json(const EvidenceBundle& self) { return from_text(self.to_json()); }

// The Json kind raises SerializationError "JSON error: ...", not the
// ValueError of the audit and decision readers.
py::object from_json(py::handle s) { return kit::wrap(unwrap(EvidenceBundle::from_json(text_view(s, "s")))); }

py::str bundle_id(const EvidenceBundle& self) { return from_text(self.bundle_id); }
// The stored instant is formatted as RFC 3339 text on each read.
py::str generated_at(const EvidenceBundle& self) { return from_text(base::format_rfc3339_offset(self.generated_at)); }
py::str issuer_did(const EvidenceBundle& self) { return from_text(self.issuer_did); }
py::str correlation_id(const EvidenceBundle& self) { return from_text(self.correlation_id); }
// An absent subject, or an absent custody root below, comes back as None through
// from_optional_text.
py::object subject_did(const EvidenceBundle& self) { return from_optional_text(self.subject_did); }
py::str decisions_head(const EvidenceBundle& self) { return from_text(self.decisions_head); }
py::object custody_root(const EvidenceBundle& self) { return from_optional_text(self.custody_root); }
py::str signature(const EvidenceBundle& self) { return from_text(self.signature); }

}  // namespace

// seal and from_json are static. Every other entry reads an existing bundle.
template <>
void kit::define<EvidenceBundle>(kit::ClassBuilder<EvidenceBundle>& c) {
    c.describe("EvidenceBundle",
               "A signed, self-verifying compliance export of the authorization decisions\n"
               "(and optional chain-of-custody) for a delegation flow.");
    c.static_method<&seal>("seal",
                           "(anchor, correlation_id, decisions, subject_did=None, checkpoint=None, compositor=None)",
                           "Seal and sign a bundle with ``anchor`` for the flow ``correlation_id``\n"
                           "(the root ``vc_id``), including ``decisions`` and, optionally, the\n"
                           "``subject_did``, a stream ``checkpoint``, and the chain-of-custody from an\n"
                           "``AuditCompositor``.");
    c.method<&verify>("verify", "(self, anchor)",
                      "Verify the bundle against ``anchor`` and return an ``EvidenceReport``.");
    c.method<&decisions>("decisions", "(self)", "The decision records included in the bundle.");
    c.method<&to_json>("to_json", "(self)", "The bundle as a JSON string (the export artifact).");
    c.static_method<&from_json>("from_json", "(s)", "Parse a bundle from its JSON string.");
    c.property<&bundle_id>("bundle_id", "The bundle id: \"urn:evidence:\" and 32 hexadecimal digits.");
    c.property<&generated_at>("generated_at", "When the bundle was sealed, as RFC 3339 text with +00:00.");
    c.property<&issuer_did>("issuer_did", "The DID of the anchor that sealed the bundle.");
    c.property<&correlation_id>("correlation_id", "The flow's correlation id.");
    c.property<&subject_did>("subject_did", "The subject DID, or None.");
    c.property<&decisions_head>("decisions_head", "The chain head the records replay to, 64 hexadecimal digits.");
    c.property<&custody_root>("custody_root", "The compositor's root hash, or None without custody.");
    c.property<&signature>("signature", "The anchor's signature, standard Base64 with padding.");
}

py::object make_evidence_bundle_class(py::module_&) { return kit::class_object<EvidenceBundle>(); }

}  // namespace orvane::python
