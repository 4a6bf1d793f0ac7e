/*
 * Binds the core AdrCheckpoint, a signed snapshot of a decision stream's count and chain head, as
 * a Python class with no constructor. Checkpoints come from from_json here or from a stream's
 * sign_checkpoint. verify checks one against a trust anchor, to_json writes it back, and read-only
 * properties return its four fields as Python text or int.
 */
#include "python/bindings.hpp"
#include "python/convert.hpp"
#include "python/decision/decision.hpp"
#include "python/errors.hpp"
#include "python/identity/identity.hpp"

namespace orvane::python {
namespace {

using core::AdrCheckpoint;

// None when the checkpoint verifies; CredentialError naming the failed check
// otherwise. Whether its head matches any records is the caller's to compare.
void verify(const AdrCheckpoint& self, py::handle anchor) { unwrap(self.verify(to_trust_anchor(anchor, "anchor"))); }

py::str to_json(const AdrCheckpoint& self) { return from_text(self.to_json()); }

// unwrap_json turns a failed parse into the ValueError the docstring gives, so only a parsed
// checkpoint is wrapped.
py::object from_json(py::handle s) { return kit::wrap(unwrap_json(AdrCheckpoint::from_json(text_view(s, "s")))); }

// Each getter converts one stored field on every read; the count comes back as a Python int, which
// has no size limit.
py::int_ count(const AdrCheckpoint& self) { return py::int_(self.count); }
py::str head(const AdrCheckpoint& self) { return from_text(self.head); }
py::str issuer_did(const AdrCheckpoint& self) { return from_text(self.issuer_did); }
py::str signature(const AdrCheckpoint& self) { return from_text(self.signature); }

}  // namespace

template <>
void kit::define<AdrCheckpoint>(kit::ClassBuilder<AdrCheckpoint>& c) {
    c.describe("AdrCheckpoint",
               "A decision stream's count and chain head at one moment, signed by the relying\n"
               "party's anchor.");
    c.method<&verify>("verify", "(self, anchor)",
                      "Checks the issuer and the signature against `anchor`; raises CredentialError if\n"
                      "either fails. It does not compare the head with any records.");
    c.method<&to_json>("to_json", "(self)", "The checkpoint as compact JSON.");
    c.static_method<&from_json>(
        "from_json", "(s)", "Reads a checkpoint from its JSON form; raises ValueError \"SerializationError: ...\".");
    c.property<&count>("count", "The number of records the stream had stamped.");
    c.property<&head>("head", "The stream's chain head, as 64 lowercase hexadecimal digits.");
    c.property<&issuer_did>("issuer_did", "The DID of the anchor that signed the checkpoint.");
    c.property<&signature>("signature", "The anchor's signature, standard Base64 with padding.");
}

py::object make_adr_checkpoint_class(py::module_&) { return kit::class_object<AdrCheckpoint>(); }

}  // namespace orvane::python
