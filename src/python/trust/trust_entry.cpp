/*
 * Binds core::TrustEntry to Python as TrustEntry, held in a Borrowed wrapper because
 * key_history_url has a setter while every other property is read-only. The file also defines two
 * helpers used by the other trust bindings. parse_trust_level_or_raise turns level text into a
 * TrustLevel or raises ValueError, and wrap_trust_entry builds a new Python object around a copy
 * of an entry. The constructor converts every argument, parses the level last and builds the
 * record through TrustEntry::create.
 */
#include "python/trust/trust_entry.hpp"

#include <optional>
#include <string>
#include <utility>

#include "base/bytes.hpp"
#include "python/bindings.hpp"
#include "python/convert.hpp"
#include "python/errors.hpp"
#include "python/identity/identity.hpp"

namespace orvane::python {

using core::TrustEntry;

core::TrustLevel parse_trust_level_or_raise(std::string_view text) {
    // The parse returns either a level or an error message.
    auto level = core::parse_trust_level(text);
    // The error message becomes the ValueError text, so the next line dereferences only a
    // successful parse.
    if (!level) raise_value_error(level.error());
    return *level;
}

// The entry is copied into a new Borrowed value, so the caller's record and the Python object
// never share state.
py::object wrap_trust_entry(const TrustEntry& entry) { return kit::wrap(TrustEntryValue(entry)); }

namespace {

// All four arguments are converted before the level text is judged, so a
// wrong type anywhere wins over an unknown level.
TrustEntryValue construct(py::handle did, py::handle org_name, py::handle public_key, py::handle trust_level) {
    std::string did_text = to_text(did, "did");
    std::string name = to_text(org_name, "org_name");
    // The key must convert to a core PublicKey; otherwise the error names public_key.
    core::PublicKey key = to_public_key(public_key, "public_key");
    const std::string level_text = to_text(trust_level, "trust_level");
    const core::TrustLevel level = parse_trust_level_or_raise(level_text);
    // The strings and the key are moved into create, which builds the record.
    return TrustEntryValue(TrustEntry::create(std::move(did_text), std::move(name), std::move(key), level));
}

py::str did(const TrustEntry& e) { return from_text(e.did); }
py::str org_name(const TrustEntry& e) { return from_text(e.org_name); }
// The key is wrapped as its own Python object.
py::object public_key(const TrustEntry& e) { return kit::wrap(e.public_key); }
py::str did_method(const TrustEntry& e) { return from_text(e.did_method); }
py::str trust_level(const TrustEntry& e) { return from_text(core::trust_level_python_name(e.trust_level)); }
// Unlike the config and history instants, this one goes out through from_instant rather than as
// RFC 3339 text.
py::object registered_at(const TrustEntry& e) { return from_instant(e.registered_at); }

// An absent endpoint is returned as None.
py::object revocation_endpoint(const TrustEntry& e) { return from_optional_text(e.revocation_endpoint); }
py::object key_history_url(const TrustEntry& e) { return from_optional_text(e.key_history_url); }

void set_key_history_url(TrustEntryValue& self, py::handle url) {
    // None becomes an empty optional, which clears the address. The value is converted before
    // write access is taken, so a bad argument leaves the entry unchanged.
    std::optional<std::string> address = to_text_or_none(url, "url");
    self.change()->key_history_url = std::move(address);
}

void verify_signature(TrustEntryValue& self, py::handle message, py::handle signature) {
    // Both arguments are read as byte views for the duration of the call.
    const base::ByteView signed_bytes = bytes_view(message, "message");
    const base::ByteView signature_bytes = bytes_view(signature, "signature");
    // read() is enough because checking a signature leaves the entry unchanged. A bad signature
    // raises.
    unwrap(self.read()->verify_signature(signed_bytes, signature_bytes));
}

// The texts go in verbatim, as the organisation gave them.
py::str repr(const TrustEntry& e) {
    // Shape: TrustEntry(did='<did>', org_name='<name>', trust_level='<level>'), with the level
    // given under its Python name.
    return from_text("TrustEntry(did='" + e.did + "', org_name='" + e.org_name + "', trust_level='" +
                     std::string(core::trust_level_python_name(e.trust_level)) + "')");
}

}  // namespace

template <>
void kit::define<TrustEntryValue>(kit::ClassBuilder<TrustEntryValue>& c) {
    c.describe("TrustEntry");
    c.constructor<&construct>("(did, org_name, public_key, trust_level)");
    c.property<kit::reading<&did>>("did", "");
    c.property<kit::reading<&org_name>>("org_name", "");
    c.property<kit::reading<&public_key>>("public_key", "");
    c.property<kit::reading<&did_method>>("did_method", "");
    c.property<kit::reading<&trust_level>>("trust_level", "");
    c.property<kit::reading<&registered_at>>("registered_at", "");
    c.property<kit::reading<&revocation_endpoint>>("revocation_endpoint", "");
    // A getter paired with a setter makes this the only writable property of the class.
    c.property<kit::reading<&key_history_url>, &set_key_history_url>(
        "key_history_url",
        "Where this member publishes its signed key history. `None` = the member does not\n"
        "rotate, so its registered DID is both root and current.");
    c.method<&verify_signature>("verify_signature", "(self, message, signature)",
                                "Verify a signature produced by this trust anchor's key.");
    // The repr reads the record through kit::reading, like the properties.
    c.repr<kit::reading<&repr>>();
}

// The module argument is unused; the class object comes from the kit registry.
py::object make_trust_entry_class(py::module_&) { return kit::class_object<TrustEntryValue>(); }

}  // namespace orvane::python
