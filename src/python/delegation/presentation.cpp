// The Python Presentation: a token, its credential and the leaf agent's
// proof as one value, with its CBOR form and the A2A identity header. The
// class has no constructor: presentations come from create, from_cbor and
// from_a2a_header.

#include <cstdint>
#include <string>
#include <utility>

#include "core/delegation/a2a.hpp"
#include "core/delegation/pop.hpp"
#include "python/bindings.hpp"
#include "python/convert.hpp"
#include "python/credential/credential.hpp"
#include "python/delegation/action.hpp"
#include "python/delegation/pop.hpp"
#include "python/delegation/token.hpp"
#include "python/errors.hpp"
#include "python/identity/identity.hpp"

namespace orvane::python {
namespace {

using core::Presentation;

// Each reading hands out a new object holding a copy, so nothing a caller
// does with it reaches the presentation.
py::object token(const Presentation& self) { return kit::wrap(self.token); }
// Copies the credential into a new Python object in the same way the token reading does.
py::object credential(const Presentation& self) { return kit::wrap(self.credential); }
// Reports only whether the embedded challenge carries a request binding; it does not compare that
// binding with any action.
bool is_action_bound(const Presentation& self) { return self.proof.challenge.request_binding.has_value(); }
// The returned challenge is a copy, so a receiver can read its nonce for replay tracking without
// touching the proof.
py::object challenge(const Presentation& self) { return kit::wrap(self.proof.challenge); }

// Arguments are converted in signature order and the first failure raises
// before anything is signed. The token and credential are copied into the
// presentation, so the objects passed in stay usable and unchanged.
py::object create(py::handle token, py::handle credential, py::handle challenge, py::handle leaf_agent) {
    // The token and the challenge are read through kit::argument, while the credential and the
    // identity have their own converters, so each argument gives its own kind of type error.
    const core::DelegationToken& presented = kit::argument<core::DelegationToken>(token, "token");
    const core::CapabilityCredential& backing = to_credential(credential, "credential");
    const core::PopChallenge& issued = kit::argument<core::PopChallenge>(challenge, "challenge");
    // The leaf identity supplies the key that signs the proof over the issued challenge, so it
    // must be the agent at the end of the token's chain.
    const core::AgentIdentity& leaf = to_agent_identity(leaf_agent, "leaf_agent");
    // unwrap raises any failure that Presentation::create reports, so no half-built presentation
    // ever reaches Python.
    return kit::wrap(unwrap(Presentation::create(presented, backing, issued, leaf)));
}

// Runs the check at the wall clock. The challenge passed in is the one this verifier issued, not
// the copy that is embedded, and max_age_secs limits how old that challenge may be.
void verify(const Presentation& self, py::handle action, py::handle anchor, py::handle challenge,
            py::handle max_age_secs) {
    const core::Action& request = kit::argument<core::Action>(action, "action");
    const core::TrustAnchor& trusted = to_trust_anchor(anchor, "anchor");
    const core::PopChallenge& issued = kit::argument<core::PopChallenge>(challenge, "challenge");
    const std::int64_t max_age = to_i64(max_age_secs, "max_age_secs");
    // One core call checks the token against the anchor, the proof and the action together; any
    // failure is raised through unwrap, and success returns None.
    unwrap(self.verify(request, trusted, issued, max_age));
}

// Takes the same arguments as verify plus epoch_seconds, which is converted last, so a bad time
// value is reported only after the other arguments have passed.
void verify_at(const Presentation& self, py::handle action, py::handle anchor, py::handle challenge,
               py::handle max_age_secs, py::handle epoch_seconds) {
    const core::Action& request = kit::argument<core::Action>(action, "action");
    const core::TrustAnchor& trusted = to_trust_anchor(anchor, "anchor");
    const core::PopChallenge& issued = kit::argument<core::PopChallenge>(challenge, "challenge");
    const std::int64_t max_age = to_i64(max_age_secs, "max_age_secs");
    // The time is read as seconds since the Unix epoch. For example, 1700000000 evaluates every
    // expiry and the freshness window at that single instant.
    const base::Instant at = to_epoch_instant(epoch_seconds, "epoch_seconds");
    unwrap(self.verify_at(request, trusted, issued, max_age, at));
}

// This byte form is the input that from_cbor reads back; to_a2a_header wraps the presentation as
// text for headers instead.
py::bytes to_cbor(const Presentation& self) { return from_bytes(self.to_cbor()); }

// Only `bytes`: a mutable buffer could change under the reader.
py::object from_cbor(py::handle bytes) {
    return kit::wrap(unwrap(Presentation::from_cbor(bytes_view(bytes, "bytes"))));
}

// The core header encoder takes the whole presentation; from_a2a_header below reverses it.
py::str to_a2a_header(const Presentation& self) { return from_text(core::to_a2a_header(self)); }

py::object from_a2a_header(py::handle header) {
    // The header must be Python text; a malformed header or a bad payload is raised through unwrap
    // before any object is made.
    return kit::wrap(unwrap(core::from_a2a_header(to_text(header, "header"))));
}

// No challenge is passed in here. The embedded challenge's audience must match expected_audience,
// which is a required string because to_text has no None case.
void verify_a2a(const Presentation& self, py::handle action, py::handle anchor, py::handle expected_audience,
                py::handle max_age_secs) {
    const core::Action& request = kit::argument<core::Action>(action, "action");
    const core::TrustAnchor& trusted = to_trust_anchor(anchor, "anchor");
    const std::string audience = to_text(expected_audience, "expected_audience");
    const std::int64_t max_age = to_i64(max_age_secs, "max_age_secs");
    // Audience matching and full verification both happen inside core::verify_a2a, so this wrapper
    // holds no checking logic of its own.
    unwrap(core::verify_a2a(self, request, trusted, audience, max_age));
}

}  // namespace

template <>
void kit::define<Presentation>(kit::ClassBuilder<Presentation>& c) {
    // Registers the properties, then the static constructors and the verifiers. There is no
    // constructor call, so Python cannot build a Presentation directly.
    c.describe("Presentation");
    c.property<&token>("token", "The delegation token being presented (e.g. for audit via `chain()`).");
    c.property<&credential>("credential", "The credential the token's root is derived from.");
    c.property<&is_action_bound>("is_action_bound",
                                 "Whether this presentation's proof is bound to a specific request. A\n"
                                 "verifier requiring per-request binding should reject presentations for\n"
                                 "which this is False.");
    c.property<&challenge>("challenge",
                           "The challenge the proof answers, as a new object; a receiver refuses a nonce "
                           "it has already seen within max_age_secs.");
    c.static_method<&create>("create", "(token, credential, challenge, leaf_agent)",
                             "Assemble a presentation (holder side): mints the proof of possession for\n"
                             "`challenge` using `leaf_agent` and bundles it with the token and its\n"
                             "backing credential.");
    c.method<&verify>("verify", "(self, action, anchor, challenge, max_age_secs)",
                      "Verify the full presentation (verifier side): anchor-rooted token\n"
                      "verification plus proof of possession. Raises on failure.");
    c.method<&verify_at>("verify_at", "(self, action, anchor, challenge, max_age_secs, epoch_seconds)",
                         "`verify`, evaluated **as of** `epoch_seconds` rather than the wall clock. One\n"
                         "instant governs the credential, every hop, the Datalog time check and the\n"
                         "proof's freshness window.\n"
                         "\n"
                         "**Not the enforcement path** - a relying party deciding in real time calls\n"
                         "`verify`. This exists for audit re-verification and for golden vectors that must\n"
                         "outlive the one-hour token lifetime the autonomy ladder permits.");
    c.method<&to_cbor>("to_cbor", "(self)", "Serialize to CBOR for wire transport.");
    c.static_method<&from_cbor>("from_cbor", "(bytes)", "Deserialise a presentation from CBOR bytes.");
    c.method<&to_a2a_header>("to_a2a_header", "(self)",
                             "Encode this presentation as an A2A identity header string\n"
                             "(`Orvane-A2A/1.<base64url>`), suitable for an A2A task header.");
    c.static_method<&from_a2a_header>("from_a2a_header", "(header)",
                                      "Decode an A2A identity header string back into a presentation.");
    c.method<&verify_a2a>("verify_a2a", "(self, action, anchor, expected_audience, max_age_secs)",
                          "Verify an A2A presentation as the receiving agent: full presentation\n"
                          "verification plus a requirement that the embedded challenge audience\n"
                          "equals `expected_audience` (this verifier). Raises on failure.");
}

// The module argument is unused, and the returned class object is the one that the define
// specialization above filled in.
py::object make_presentation_class(py::module_&) { return kit::class_object<Presentation>(); }

}  // namespace orvane::python
