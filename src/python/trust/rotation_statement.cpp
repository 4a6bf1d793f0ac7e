/*
 * Binds core::RotationStatement to Python as an immutable object. issue builds a statement from
 * two trust anchors, verify checks its signature, four properties return its fields as text, and
 * to_json and from_json convert it in both directions. Each function passes straight through to
 * the core. Core failures raise through unwrap, and JSON parse failures go through unwrap_json.
 */
#include <string>

#include "base/rfc3339.hpp"
#include "python/bindings.hpp"
#include "python/convert.hpp"
#include "python/errors.hpp"
#include "python/identity/identity.hpp"
#include "python/trust/key_history.hpp"

namespace orvane::python {
namespace {

using core::RotationStatement;

// Only `old` signs; of `next` nothing but the DID is read.
py::object issue(py::handle old, py::handle next) {
    // Both arguments must be trust anchors, and they are converted in order, so an error in old is
    // reported before any error in next.
    const core::TrustAnchor& outgoing = to_trust_anchor(old, "old");
    const core::TrustAnchor& incoming = to_trust_anchor(next, "next");
    // The core sets the effective time to the moment of issue.
    return kit::wrap(unwrap(RotationStatement::issue(outgoing, incoming)));
}

// Returns nothing; an unauthentic signature raises.
void verify(const RotationStatement& s) { unwrap(s.verify()); }

py::str previous_did(const RotationStatement& s) { return from_text(s.previous_did); }
py::str next_did(const RotationStatement& s) { return from_text(s.next_did); }
// Formatted as RFC 3339 with a numeric offset, keeping the full precision of the stored instant.
py::str effective_at(const RotationStatement& s) { return from_text(base::format_rfc3339_offset(s.effective_at)); }
// The stored signature text is handed out unchanged.
py::str signature(const RotationStatement& s) { return from_text(s.signature); }

// The output is text that from_json reads back.
py::str to_json(const RotationStatement& s) { return from_text(s.to_json()); }

// Statements report JSON failures as ValueError, unlike key histories.
py::object from_json(py::handle s) { return kit::wrap(unwrap_json(RotationStatement::from_json(text_view(s, "s")))); }

}  // namespace

template <>
void kit::define<RotationStatement>(kit::ClassBuilder<RotationStatement>& c) {
    c.describe("RotationStatement", "A signed endorsement by an outgoing anchor key of its successor.");
    c.static_method<&issue>("issue", "(old, next)",
                            "Issue a statement: ``old`` signs an endorsement of ``next`` (effective now).");
    c.method<&verify>("verify", "(self)", "Verify the statement is authentically signed by the outgoing key.");
    c.property<&previous_did>("previous_did", "");
    c.property<&next_did>("next_did", "");
    c.property<&effective_at>("effective_at", "");
    c.property<&signature>("signature", "");
    c.method<&to_json>("to_json", "(self)", "");
    c.static_method<&from_json>("from_json", "(s)", "");
}

// The module argument is unused; the class object comes from the kit registry.
py::object make_rotation_statement_class(py::module_&) { return kit::class_object<RotationStatement>(); }

}  // namespace orvane::python
