/*
 * Binds core::TrustRegistry to Python as TrustRegistry, held in a Borrowed wrapper so that
 * state-changing calls alter the one registry in place. Each method converts its Python arguments,
 * then takes the registry through change() or read(), then raises any core failure through unwrap.
 * Entries go in as copies and come back as new TrustEntry wrappers, so a Python TrustEntry never
 * shares a record with the registry. export and export_valid_until sign the registry's state into
 * a SignedTrustConfig, and from_config and import_config read one back after checking it against
 * an anchor. verify_credential and verify_credential_rotated check a credential's issuer against
 * the registered entries.
 */
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/rfc3339.hpp"
#include "core/identity/resolver.hpp"
#include "core/trust/trust_registry.hpp"
#include "python/bindings.hpp"
#include "python/convert.hpp"
#include "python/credential/credential.hpp"
#include "python/errors.hpp"
#include "python/identity/identity.hpp"
#include "python/trust/key_history.hpp"
#include "python/trust/signed_trust_config.hpp"
#include "python/trust/trust_entry.hpp"

namespace orvane::python {

using core::TrustRegistry;

// Registering, importing, the level setter and everything that resolves (and
// so may cache an entry) change the registry in place.
using TrustRegistryValue = kit::Borrowed<TrustRegistry>;

namespace {

// A default-constructed core registry, with no resolver passed in.
TrustRegistryValue construct() { return TrustRegistryValue(TrustRegistry()); }

// The resolver's whole map moves into the registry; the Python resolver is
// left consumed.
py::object with_in_memory_resolver(py::handle resolver) {
    // take_in_memory_resolver moves the resolver's contents out of the Python object. The heap
    // copy is then owned by the registry.
    auto taken = std::make_unique<core::InMemoryResolver>(take_in_memory_resolver(resolver, "resolver"));
    return kit::wrap(TrustRegistryValue(TrustRegistry::with_resolver(std::move(taken))));
}

py::str minimum_trust_level(const TrustRegistry& r) {
    // Reported under the level's Python name.
    return from_text(core::trust_level_python_name(r.minimum_trust_level()));
}

// An unknown level leaves the minimum as it was.
void set_minimum_trust_level(TrustRegistryValue& self, py::handle level) {
    const std::string text = to_text(level, "level");
    // Write access is taken before the level text is parsed. An unknown level raises before the
    // setter runs, so nothing changes.
    const auto registry = self.change();
    registry->set_minimum_trust_level(parse_trust_level_or_raise(text));
}

// A copy is stored: later changes to the Python entry stay out of the registry.
void register_entry(TrustRegistryValue& self, py::handle entry) {
    // The entry's read access ends with this statement, before the registry is taken for writing.
    core::TrustEntry copy = *kit::argument<TrustEntryValue>(entry, "entry").read();
    self.change()->register_entry(std::move(copy));
}

py::object resolve(TrustRegistryValue& self, py::handle did) {
    const std::string text = to_text(did, "did");
    // Resolving may cache an entry, so write access is needed even for a lookup.
    const auto registry = self.change();
    // The resolved entry is dereferenced and copied into a new Python wrapper.
    return wrap_trust_entry(*unwrap(registry->resolve(text)));
}

bool is_empty(const TrustRegistry& r) { return r.empty(); }
// Returned as a new list of str.
py::list registered_dids(const TrustRegistry& r) { return from_text_list(r.registered_dids()); }

py::object export_config(TrustRegistryValue& self, py::handle anchor, py::handle version) {
    const core::TrustAnchor& signer = to_trust_anchor(anchor, "anchor");
    const std::uint64_t number = to_u64(version, "version");
    // Exporting only reads the registry. The anchor signs the snapshot under the given 64-bit
    // version.
    return kit::wrap(unwrap(self.read()->export_config(signer, number)));
}

py::object export_valid_until(TrustRegistryValue& self, py::handle anchor, py::handle version, py::handle not_after) {
    const core::TrustAnchor& signer = to_trust_anchor(anchor, "anchor");
    const std::uint64_t number = to_u64(version, "version");
    std::optional<base::Instant> expiry;
    // None leaves the expiry empty, which gives an unbounded config, just as plain export does.
    if (!not_after.is_none()) expiry = to_instant(not_after, "not_after");
    return kit::wrap(unwrap(self.read()->export_valid_until(signer, number, expiry)));
}

py::object from_config(py::handle config, py::handle anchor) {
    const auto& signed_config = kit::argument<core::SignedTrustConfig>(config, "config");
    const core::TrustAnchor& issuer = to_trust_anchor(anchor, "anchor");
    // A static method: on success the checked config becomes a brand-new registry in a fresh
    // wrapper.
    return kit::wrap(TrustRegistryValue(unwrap(TrustRegistry::from_config(signed_config, issuer))));
}

void import_config(TrustRegistryValue& self, py::handle config, py::handle anchor) {
    const auto& signed_config = kit::argument<core::SignedTrustConfig>(config, "config");
    const core::TrustAnchor& issuer = to_trust_anchor(anchor, "anchor");
    // The config is checked against the anchor inside the core call, and its entries are added to
    // this registry.
    unwrap(self.change()->import_config(signed_config, issuer));
}

// The history is read in place for the call; the member's root entry is
// returned, not an entry for the credential's issuer.
py::object verify_credential_rotated(TrustRegistryValue& self, py::handle vc, py::handle history) {
    const core::CapabilityCredential& credential = to_credential(vc, "vc");
    KeyHistoryValue& held = kit::argument<KeyHistoryValue>(history, "history");
    // The history stays under read access for the whole call, while the registry is separately
    // held for writing.
    const auto keys = held.read();
    const auto registry = self.change();
    // The member's root entry comes back as a new wrapper, even when the issuer is a rotated key.
    return wrap_trust_entry(*unwrap(registry->verify_credential_rotated(credential, *keys)));
}

py::object verify_credential(TrustRegistryValue& self, py::handle vc) {
    const core::CapabilityCredential& credential = to_credential(vc, "vc");
    // Write access is needed because resolving the issuer may cache its entry.
    const auto registry = self.change();
    return wrap_trust_entry(*unwrap(registry->verify_credential(credential)));
}

// Backs Python len() and equals the number of registered entries.
std::size_t length(const TrustRegistry& r) { return r.size(); }

py::str repr(const TrustRegistry& r) {
    // Example: a registry with 3 entries gives TrustRegistry(entries=3,
    // minimum_trust_level='<level>').
    return from_text("TrustRegistry(entries=" + std::to_string(r.size()) + ", minimum_trust_level='" +
                     std::string(core::trust_level_python_name(r.minimum_trust_level())) + "')");
}

}  // namespace

template <>
void kit::define<TrustRegistryValue>(kit::ClassBuilder<TrustRegistryValue>& c) {
    c.describe("TrustRegistry");
    c.constructor<&construct>("()");
    c.static_method<&with_in_memory_resolver>("with_in_memory_resolver", "(resolver)",
                                              "Create a registry backed by `resolver`. The resolver is consumed -\n"
                                              "it cannot be modified or reused afterwards.");
    c.property<kit::reading<&minimum_trust_level>, &set_minimum_trust_level>(
        "minimum_trust_level", "Minimum trust level accepted by `verify_credential`.");
    // On the Python side the method is named register, while the C++ function is register_entry.
    c.method<&register_entry>("register", "(self, entry)", "Register a trust anchor entry.");
    c.method<&resolve>("resolve", "(self, did)",
                       "Resolve a trust anchor by DID, caching the result if a resolver lookup\n"
                       "was required.");
    c.method<kit::reading<&is_empty>>("is_empty", "(self)", "True if no trust anchors are registered.");
    c.method<kit::reading<&registered_dids>>("registered_dids", "(self)", "All registered DIDs.");
    // On the Python side the method is named export, while the C++ function is export_config.
    c.method<&export_config>("export", "(self, anchor, version)",
                             "Export the registry as a signed, versioned ``SignedTrustConfig`` sealed by\n"
                             "``anchor`` - the portable, tamper-evident artifact you persist/distribute.");
    c.method<&export_valid_until>("export_valid_until", "(self, anchor, version, not_after=None)",
                                  "Like :meth:`export`, but seals an expiry into the signed config so a\n"
                                  "fail-safe consumer rejects it once stale - bounded staleness for\n"
                                  "distributed trust material. ``not_after`` is an aware ``datetime``; pass\n"
                                  "``None`` for an unbounded config. The expiry is inside the signed digest,\n"
                                  "so it cannot be extended without the anchor key.");
    c.static_method<&from_config>("from_config", "(config, anchor)",
                                  "Build a registry from a verified signed config (in-memory resolver).");
    c.method<&import_config>("import_config", "(self, config, anchor)",
                             "Merge a verified config's entries into this registry (additive).");
    c.method<&verify_credential_rotated>(
        "verify_credential_rotated", "(self, vc, history)",
        "Verify `vc` where its issuer may be a **rotated** key of a registered member.\n"
        "\n"
        "Resolves the member by the root its `history` is anchored at, applies the\n"
        "registry's minimum trust level to that ROOT entry (so rotation cannot be used to\n"
        "escape a level), then lets the verified history decide whether the issuer is a\n"
        "key that member still trusts.");
    c.method<&verify_credential>("verify_credential", "(self, vc)",
                                 "Verify `vc` against this registry without contacting the issuer:\n"
                                 "resolves the issuer's trust entry, checks its trust level meets\n"
                                 "`minimum_trust_level`, and verifies the credential's proof.");
    // Registers length as the class's __len__.
    c.length<kit::reading<&length>>();
    c.repr<kit::reading<&repr>>();
}

// The module argument is unused; the class object comes from the kit registry.
py::object make_trust_registry_class(py::module_&) { return kit::class_object<TrustRegistryValue>(); }

}  // namespace orvane::python
