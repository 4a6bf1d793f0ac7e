/*
 * Binds core::KeyHistory to Python as KeyHistory, held in a Borrowed wrapper so that growing,
 * repudiating and sealing change the one record in place. Functions that alter the history take it
 * through change(), functions that only check it take it through read(), and plain accessors on a
 * const KeyHistory are registered through kit::reading. Each method converts all its Python
 * arguments first and only then takes the history, so a bad argument raises without touching it.
 * Verification methods judge the chain against a root DID supplied by the caller, and they return
 * text or a wrapped TrustAnchor through unwrap.
 */
#include "python/trust/key_history.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/rfc3339.hpp"
#include "python/bindings.hpp"
#include "python/convert.hpp"
#include "python/errors.hpp"
#include "python/identity/identity.hpp"

namespace orvane::python {
namespace {

using core::KeyHistory;

// Any root text is taken: the chain is judged against the root a relying
// party pinned, when it verifies.
KeyHistoryValue construct(py::handle root_did) {
    // Only the root text comes from Python. Every other member of the record starts empty, absent
    // or zero, so the new history has no rotations, no repudiations, no expiry and version 0.
    return KeyHistoryValue(KeyHistory{to_text(root_did, "root_did"), {}, {}, std::nullopt, 0, {}});
}

py::object genesis(py::handle anchor) {
    // The anchor is converted first; KeyHistory::genesis then builds the history from it, and the
    // result is wrapped in a fresh Borrowed value.
    return kit::wrap(KeyHistoryValue(KeyHistory::genesis(to_trust_anchor(anchor, "anchor"))));
}

// The statement is copied before the history is taken; a failed push leaves
// the history as it was.
void push(KeyHistoryValue& self, py::handle statement) {
    // A statement of the wrong type raises here, before change() is called.
    core::RotationStatement copy = kit::argument<core::RotationStatement>(statement, "statement");
    // change() gives write access for the push only. The core push decides whether the statement
    // chains from the current key.
    unwrap(self.change()->push(std::move(copy)));
}

py::str current_did(const KeyHistory& h) { return from_text(h.current_did()); }

py::str verify(KeyHistoryValue& self, py::handle trusted_root_did) {
    // The root is taken from the caller on every call rather than from the stored history.
    const std::string root = to_text(trusted_root_did, "trusted_root_did");
    // read() is enough because verifying leaves the history unchanged. On success the current DID
    // comes back as text.
    return from_text(unwrap(self.read()->verify(root)));
}

py::object current_anchor(KeyHistoryValue& self, py::handle trusted_root_did) {
    const std::string root = to_text(trusted_root_did, "trusted_root_did");
    // Success returns a TrustAnchor for the current key, wrapped as a new Python object.
    return kit::wrap(unwrap(self.read()->current_anchor(root)));
}

py::list dids(const KeyHistory& h) { return from_text_list(h.dids()); }

void repudiate(KeyHistoryValue& self, py::handle did) {
    // The DID is converted before write access is taken, so a non-text argument leaves the history
    // unchanged.
    const std::string withdrawn = to_text(did, "did");
    unwrap(self.change()->repudiate(withdrawn));
}

// Every argument is converted before the history is taken, so a refused
// argument changes nothing; a failed seal changes nothing either.
void seal(KeyHistoryValue& self, py::handle current, py::handle version, py::handle not_after) {
    // The sealing anchor is only borrowed for the call, and the core seal signs with it.
    const core::TrustAnchor& sealer = to_trust_anchor(current, "current");
    const std::uint64_t number = to_u64(version, "version");
    std::optional<base::Instant> expiry;
    // None leaves the expiry empty, which makes the seal unbounded. Any other value goes through
    // to_instant and must convert to an Instant.
    if (!not_after.is_none()) expiry = to_instant(not_after, "not_after");
    unwrap(self.change()->seal(sealer, number, expiry));
}

// Read from the core record through kit::reading. The answer depends on the sealed expiry and the
// current time.
bool is_current(const KeyHistory& h) { return h.is_current(); }

py::str verify_sealed(KeyHistoryValue& self, py::handle trusted_root_did) {
    const std::string root = to_text(trusted_root_did, "trusted_root_did");
    // Checks authenticity only, so a history past its expiry still returns its current DID here.
    return from_text(unwrap(self.read()->verify_sealed(root)));
}

py::str verify_current(KeyHistoryValue& self, py::handle trusted_root_did) {
    const std::string root = to_text(trusted_root_did, "trusted_root_did");
    // Succeeds only when the seal is both authentic and unexpired.
    return from_text(unwrap(self.read()->verify_current(root)));
}

py::list active_dids(const KeyHistory& h) { return from_text_list(h.active_dids()); }
// repudiated is a plain field of the record, handed out as a new list of str.
py::list repudiated(const KeyHistory& h) { return from_text_list(h.repudiated); }

// Text with the numeric offset, not a datetime: it keeps the nanoseconds.
py::object not_after(const KeyHistory& h) {
    // No expiry means an unbounded seal, reported as None.
    if (!h.not_after) return py::none();
    return from_text(base::format_rfc3339_offset(*h.not_after));
}

// A Python int carries the full unsigned 64-bit range without truncation.
py::int_ version(const KeyHistory& h) { return py::int_(h.version); }

py::object authorize_issuer(KeyHistoryValue& self, py::handle trusted_root_did, py::handle issuer_did) {
    const std::string root = to_text(trusted_root_did, "trusted_root_did");
    const std::string issuer = to_text(issuer_did, "issuer_did");
    // Both texts are converted before the history is read. On success the issuer comes back as a
    // wrapped TrustAnchor.
    return kit::wrap(unwrap(self.read()->authorize_issuer(root, issuer)));
}

py::str to_json(const KeyHistory& h) { return from_text(h.to_json()); }

// Reading checks the form only; the Json kind raises SerializationError.
py::object from_json(py::handle s) {
    // The Python string is read as a view for the duration of the parse, and the parsed history is
    // placed in a new Borrowed value.
    return kit::wrap(KeyHistoryValue(unwrap(KeyHistory::from_json(text_view(s, "s")))));
}

}  // namespace

template <>
void kit::define<KeyHistoryValue>(kit::ClassBuilder<KeyHistoryValue>& c) {
    // Registration order below is the order the methods and properties are defined on the Python
    // class.
    c.describe("KeyHistory", "The chain of rotation statements from an anchor's original key to its current.");
    c.constructor<&construct>("(root_did)");
    c.static_method<&genesis>("genesis", "(anchor)", "A new history rooted at ``anchor``'s DID.");
    c.method<&push>("push", "(self, statement)", "Append a rotation (must chain from the current key and verify).");
    // kit::reading adapts a function on the bare record to the Borrowed value.
    c.method<kit::reading<&current_did>>("current_did", "(self)", "The current (latest) anchor DID in the chain.");
    c.method<&verify>("verify", "(self, trusted_root_did)",
                      "Verify the chain from ``trusted_root_did`` and return the current DID.");
    c.method<&current_anchor>("current_anchor", "(self, trusted_root_did)",
                              "Verify the chain and return a verify-only ``TrustAnchor`` for the current key.");
    c.method<kit::reading<&dids>>("dids", "(self)",
                                  "Every anchor DID the organization legitimately held (root + successors).");
    c.method<&repudiate>("repudiate", "(self, did)",
                         "Withdraw `did` from issuance. Re-seal afterwards or the change is unsigned.");
    c.method<&seal>("seal", "(self, current, version, not_after=None)",
                    "Seal the history: the **current** key signs the chain, repudiations and expiry.\n"
                    "`not_after` is an aware ``datetime``; ``None`` for an unbounded seal.");
    c.method<kit::reading<&is_current>>("is_current", "(self)",
                                        "Whether the sealed history is still inside its validity window.");
    c.method<&verify_sealed>("verify_sealed", "(self, trusted_root_did)",
                             "Verify the chain **and** the seal under the current key. Authenticity only -\n"
                             "see :meth:`verify_current` for the fail-safe check.");
    c.method<&verify_current>("verify_current", "(self, trusted_root_did)",
                              "Verify authenticity **and** freshness - what a relying party should use.");
    c.method<kit::reading<&active_dids>>("active_dids", "(self)",
                                         "The DIDs still trusted for issuance (the chain minus the repudiations).");
    // A property, not a method, so Python reads it without calling.
    c.property<kit::reading<&repudiated>>("repudiated", "The DIDs withdrawn from issuance.");
    c.property<kit::reading<&not_after>>("not_after", "The sealed expiry (rfc3339), or None if unbounded.");
    c.property<kit::reading<&version>>("version", "The seal version.");
    c.method<&authorize_issuer>("authorize_issuer", "(self, trusted_root_did, issuer_did)",
                                "Verify the chain and confirm ``issuer_did`` is in the history, returning a\n"
                                "verify-only ``TrustAnchor`` for it (use to verify a credential's issuer).");
    c.method<kit::reading<&to_json>>("to_json", "(self)",
                                     "Serialize the history to JSON (the portable artifact relying parties follow).");
    c.static_method<&from_json>("from_json", "(s)", "Parse a history from JSON.");
}

// The module argument is unused; the class object comes from the kit registry.
py::object make_key_history_class(py::module_&) { return kit::class_object<KeyHistoryValue>(); }

}  // namespace orvane::python
