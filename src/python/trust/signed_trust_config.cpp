/*
 * Exposes core::SignedTrustConfig to Python as a read-only object, with six properties, signature
 * verification against a given anchor, a freshness check and JSON in both directions. Every
 * function takes the record by const reference, and none of them alters it. Instants go out as
 * text through instant_text, and entries go out as new TrustEntry wrappers built by
 * wrap_trust_entry. verify checks the signature only, verify_current also checks the not_after
 * window, and from_json checks neither.
 */
#include "python/trust/signed_trust_config.hpp"

#include <string>

#include "base/rfc3339.hpp"
#include "python/bindings.hpp"
#include "python/convert.hpp"
#include "python/errors.hpp"
#include "python/identity/identity.hpp"
#include "python/trust/trust_entry.hpp"

namespace orvane::python {
namespace {

using core::SignedTrustConfig;

// Instants are handed out as text with the numeric offset, not as datetimes:
// the text keeps the nanoseconds the record holds.
py::str instant_text(base::Instant instant) { return from_text(base::format_rfc3339_offset(instant)); }

// A Python int carries the full width of the version number.
py::int_ version(const SignedTrustConfig& c) { return py::int_(c.version); }
py::str generated_at(const SignedTrustConfig& c) { return instant_text(c.generated_at); }
py::str issuer_did(const SignedTrustConfig& c) { return from_text(c.issuer_did); }
py::str minimum_trust_level(const SignedTrustConfig& c) {
    // The level goes out under its Python name, the same text that parse_trust_level_or_raise
    // accepts.
    return from_text(core::trust_level_python_name(c.minimum_trust_level));
}

// Each call builds a new list.
py::list entries(const SignedTrustConfig& c) {
    py::list out;
    // Each entry is wrapped as a copy, so setting key_history_url on a returned entry never
    // reaches the config.
    for (const core::TrustEntry& entry : c.entries) out.append(wrap_trust_entry(entry));
    return out;
}

py::object not_after(const SignedTrustConfig& c) {
    // An unbounded config reports None rather than text.
    if (!c.not_after) return py::none();
    return instant_text(*c.not_after);
}

// The anchor is converted first. A signature that fails against it raises, and success returns
// nothing.
void verify(const SignedTrustConfig& c, py::handle anchor) { unwrap(c.verify(to_trust_anchor(anchor, "anchor"))); }

// An unbounded config counts as current.
bool is_current(const SignedTrustConfig& c) { return c.is_current(); }

void verify_current(const SignedTrustConfig& c, py::handle anchor) {
    // Raises when the signature fails or the config is past not_after.
    unwrap(c.verify_current(to_trust_anchor(anchor, "anchor")));
}

// This text is what from_json parses back.
py::str to_json(const SignedTrustConfig& c) { return from_text(c.to_json()); }

// Reading verifies nothing: verify_current is the relying party's check.
py::object from_json(py::handle s) { return kit::wrap(unwrap(SignedTrustConfig::from_json(text_view(s, "s")))); }

}  // namespace

template <>
void kit::define<SignedTrustConfig>(kit::ClassBuilder<SignedTrustConfig>& c) {
    c.describe("SignedTrustConfig",
               "A signed, versioned snapshot of a ``TrustRegistry`` - the persistable,\n"
               "tamper-evident trust configuration.");
    c.property<&version>("version", "");
    c.property<&generated_at>("generated_at", "");
    c.property<&issuer_did>("issuer_did", "");
    c.property<&minimum_trust_level>("minimum_trust_level", "");
    c.property<&entries>("entries", "");
    c.property<&not_after>("not_after", "The sealed expiry, or ``None`` if the config is unbounded.");
    c.method<&verify>("verify", "(self, anchor)",
                      "Verify the config's signature against ``anchor`` (its issuer).\n"
                      "\n"
                      "Authenticity **only** - an expired config still verifies here. Relying\n"
                      "parties should use :meth:`verify_current`.");
    c.method<&is_current>("is_current", "(self)",
                          "Whether the config is still inside its validity window. An unbounded\n"
                          "config (``not_after is None``) is always current.");
    c.method<&verify_current>("verify_current", "(self, anchor)",
                              "Verify authenticity **and** freshness: the signature must verify against\n"
                              "``anchor`` and the config must not be past ``not_after``. This is the\n"
                              "fail-safe check a relying party should run before trusting the config.\n"
                              ":meth:`TrustRegistry.from_config` and ``import_config`` apply it too.");
    c.method<&to_json>("to_json", "(self)", "The config as a JSON string (the persisted artifact).");
    c.static_method<&from_json>("from_json", "(s)", "Parse a config from its JSON string.");
}

// The module argument is unused; the class object comes from the kit registry.
py::object make_signed_trust_config_class(py::module_&) { return kit::class_object<SignedTrustConfig>(); }

}  // namespace orvane::python
