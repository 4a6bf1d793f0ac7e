/*
 * Binds RevocationList and RevocationRegistry as Python classes, each holding its core value
 * inside kit::Borrowed, so mutating calls take the exclusive borrow through change() and queries
 * take a shared one through read(). Each binding converts all of its Python arguments before it
 * takes a borrow, so a conversion error raises before the object is touched. Lists go into the
 * registry as copies and come out of get as copies, so a Python list object and the registered
 * list never share state. Core failures become Python exceptions through unwrap, and module-level
 * helpers return both class objects and the default list size.
 */
#include <optional>
#include <string>

#include "core/revocation/revocation.hpp"
#include "python/binding_kit.hpp"
#include "python/bindings.hpp"
#include "python/convert.hpp"
#include "python/errors.hpp"
#include "python/identity/identity.hpp"

namespace orvane::python {

using core::RevocationList;
using core::RevocationRegistry;

// Both classes change in place (revoke, unrevoke, register) under the
// exclusive borrow and are read under a shared one.
using ListValue = kit::Borrowed<RevocationList>;
using RegistryValue = kit::Borrowed<RevocationRegistry>;

namespace {

// Arguments are converted in the order id, anchor, size; the anchor is only borrowed for signing
// by RevocationList::create.
ListValue construct_list(py::handle id, py::handle anchor, py::handle size) {
    std::string id_text = to_text(id, "id");
    const core::TrustAnchor& signer = to_trust_anchor(anchor, "anchor");
    std::optional<std::uint64_t> entries;
    // A None size leaves entries empty, so the choice of size is left to RevocationList::create.
    if (!size.is_none()) entries = to_u64(size, "size");
    return ListValue(unwrap(RevocationList::create(std::move(id_text), signer, entries)));
}

using ChangeFn = std::expected<void, core::Error> (RevocationList::*)(std::uint64_t, const core::TrustAnchor&);
// revoke and unrevoke share one member-pointer signature, so a single template serves both, for
// the list and for the registry; as a template argument the pointer makes each binding a separate
// function.
constexpr ChangeFn kRevoke = &RevocationList::revoke;
constexpr ChangeFn kUnrevoke = &RevocationList::unrevoke;

// revoke and unrevoke of a list object: arguments first, then the exclusive borrow.
template <ChangeFn Change>
void change_list(ListValue& self, py::handle index, py::handle anchor) {
    // The index must fit an unsigned 64-bit value, or to_u64 raises before the list is borrowed.
    const std::uint64_t entry = to_u64(index, "index");
    const core::TrustAnchor& signer = to_trust_anchor(anchor, "anchor");
    // The exclusive borrow guard lives until the function returns, covering the core call;
    // dereferencing it yields the RevocationList on which the chosen member is called.
    const auto list = self.change();
    unwrap(((*list).*Change)(entry, signer));
}

bool is_revoked(ListValue& self, py::handle index) {
    const std::uint64_t entry = to_u64(index, "index");
    // The shared borrow is a temporary that ends with this statement; an index the core rejects
    // raises through unwrap instead of returning a bool.
    return unwrap(self.read()->is_revoked(entry));
}

void verify(ListValue& self, py::handle anchor) {
    const core::TrustAnchor& key = to_trust_anchor(anchor, "anchor");
    // verify yields nothing on success; a signature or issuer mismatch surfaces only as the raised
    // error.
    unwrap(self.read()->verify(key));
}

// These readers take the bare RevocationList and are registered wrapped in kit::reading, which
// supplies them with the list held by the borrowed value.
py::str id(const RevocationList& l) { return from_text(l.id()); }
py::str issuer(const RevocationList& l) { return from_text(l.issuer()); }
py::object updated(const RevocationList& l) { return from_instant(l.updated()); }
py::int_ size(const RevocationList& l) { return py::int_(l.size()); }
py::str encoded_list(const RevocationList& l) { return from_text(l.encoded_list()); }
py::str signature(const RevocationList& l) { return from_text(l.signature()); }
// Counting can fail in the core, and that failure raises here rather than returning a number.
py::int_ revocation_count(const RevocationList& l) { return py::int_(unwrap(l.revocation_count())); }
py::str fingerprint(const RevocationList& l) { return from_text(l.fingerprint()); }
py::str to_json(const RevocationList& l) { return from_text(l.to_json()); }
py::str to_status_list_token(const RevocationList& l) { return from_text(l.to_status_list_token()); }

// With id "x" and 131072 entries this gives RevocationList(id='x', size=131072); the id is not
// escaped.
py::str list_repr(const RevocationList& l) {
    return from_text("RevocationList(id='" + l.id() + "', size=" + std::to_string(l.size()) + ")");
}

// The JSON is read through a text view, while the token form below is converted to a string;
// either result becomes a new, unverified list object.
py::object from_json(py::handle json) {
    return kit::wrap(ListValue(unwrap(RevocationList::from_json(text_view(json, "json")))));
}

py::object from_status_list_token(py::handle token) {
    return kit::wrap(ListValue(unwrap(RevocationList::from_status_list_token(to_text(token, "token")))));
}

// A new registry wraps a default-constructed core registry.
RegistryValue construct_registry() { return RegistryValue(RevocationRegistry{}); }

// The list argument must be a bound RevocationList, as kit::argument requires.
void register_list(RegistryValue& self, py::handle list) {
    ListValue& given = kit::argument<ListValue>(list, "list");
    // The copy is taken under the list's shared borrow, which ends at this statement, so later
    // changes to the Python list do not reach the registered one.
    RevocationList copy = *given.read();
    // The copy moves into the core registry under the registry's exclusive borrow; a list that the
    // core's replacement rule rejects raises and leaves the registry as it was.
    unwrap(self.change()->register_list(std::move(copy)));
}

py::object get(RegistryValue& self, py::handle list_id) {
    const std::string id_text = to_text(list_id, "list_id");
    // The shared borrow is held while the pointer is used, so the registered list cannot be
    // replaced before the copy below is made.
    const auto registry = self.read();
    const RevocationList* list = registry->get(id_text);
    // An unknown id gives None rather than an error.
    if (list == nullptr) return py::none();
    // The returned object wraps a copy; changing it does not change the registered list, which
    // only the registry's revoke and unrevoke modify.
    return kit::wrap(ListValue(*list));
}

// Like change_list, but the list is found by id and changed in place inside the registry while the
// registry's exclusive borrow is held.
template <ChangeFn Change>
void change_registered(RegistryValue& self, py::handle list_id, py::handle index, py::handle anchor) {
    const std::string id_text = to_text(list_id, "list_id");
    const std::uint64_t entry = to_u64(index, "index");
    const core::TrustAnchor& signer = to_trust_anchor(anchor, "anchor");
    const auto registry = self.change();
    RevocationList* list = registry->get_mut(id_text);
    // An unknown id raises ValueError, for example "revocation list 'x' not found", before any
    // entry changes.
    if (list == nullptr) raise_value_error("revocation list '" + id_text + "' not found");
    unwrap((list->*Change)(entry, signer));
}

// The core result carries no value for Python: an entry that is clear returns None, and a revoked
// one raises through unwrap. Arguments are converted in the order list_id, index, credential_id.
void is_registered_revoked(RegistryValue& self, py::handle list_id, py::handle index, py::handle credential_id) {
    const std::string id_text = to_text(list_id, "list_id");
    const std::uint64_t entry = to_u64(index, "index");
    const std::string credential = to_text(credential_id, "credential_id");
    unwrap(self.read()->is_revoked(id_text, entry, credential));
}

// The repr shows no state, not even the number of lists.
py::str registry_repr(RegistryValue&) { return py::str("RevocationRegistry()"); }

// The docstring of default_list_size writes 131072, which has to match
// core::kDefaultRevocationListSize.
py::int_ default_list_size() { return py::int_(core::kDefaultRevocationListSize); }

}  // namespace

// Each reader goes through kit::reading under a shared borrow, while revoke and unrevoke take the
// exclusive borrow inside change_list.
template <>
void kit::define<ListValue>(kit::ClassBuilder<ListValue>& c) {
    // The class docstring is left empty.
    c.describe("RevocationList", "");
    c.constructor<&construct_list>("(id, anchor, size=None)");
    c.property<kit::reading<&id>>("id", "The URL the list is published under.");
    c.property<kit::reading<&issuer>>("issuer", "The DID of the anchor that last signed the list.");
    c.property<kit::reading<&updated>>("updated", "When the bits were last written.");
    c.property<kit::reading<&size>>("size", "The number of entries.");
    c.property<kit::reading<&encoded_list>>("encoded_list",
                                            "The bitstring, raw DEFLATE, URL-safe Base64 without padding.");
    c.property<kit::reading<&signature>>("signature", "The anchor's signature, URL-safe Base64 without padding.");
    c.method<&change_list<kRevoke>>("revoke", "(self, index, anchor)",
                                    "Marks the entry revoked and re-signs the list with the anchor, which becomes "
                                    "its issuer; on failure the list is unchanged.");
    c.method<&change_list<kUnrevoke>>("unrevoke", "(self, index, anchor)",
                                      "Clears the entry and re-signs the list with the anchor, which becomes its "
                                      "issuer; on failure the list is unchanged.");
    c.method<&is_revoked>("is_revoked", "(self, index)", "Whether the entry is revoked.");
    c.method<&verify>("verify", "(self, anchor)",
                      "Checks the list's signature with the anchor's key, then that its issuer is the "
                      "anchor's DID; raises RevocationError if either fails.");
    c.method<kit::reading<&revocation_count>>("revocation_count", "(self)", "The number of revoked entries.");
    c.method<kit::reading<&fingerprint>>("fingerprint", "(self)",
                                         "SHA-256 over the id, the whole seconds of `updated` and `encoded_list`, "
                                         "as 64 lowercase hexadecimal digits.");
    c.method<kit::reading<&to_json>>("to_json", "(self)", "The list as one compact JSON object.");
    c.method<kit::reading<&to_status_list_token>>("to_status_list_token", "(self)",
                                                  "The list as a status-list token (typ \"statuslist+jwt\").");
    // from_json and from_status_list_token are static, so neither needs an existing list.
    c.static_method<&from_json>("from_json", "(json)", "Reads the JSON form; nothing is verified.");
    c.static_method<&from_status_list_token>("from_status_list_token", "(token)",
                                             "Reads a status-list token; call verify() before trusting it.");
    c.repr<kit::reading<&list_repr>>();
}

template <>
void kit::define<RegistryValue>(kit::ClassBuilder<RegistryValue>& c) {
    // The registry's class docstring is left empty too; its methods carry the descriptions.
    c.describe("RevocationRegistry", "");
    c.constructor<&construct_registry>("()");
    c.method<&register_list>("register", "(self, list)",
                             "Stores a copy of the list under its id. A list registered there is replaced by one "
                             "signed at a later second, or at the same second when it revokes every entry the held "
                             "one revokes; otherwise raises and the registry is unchanged. Verify the list with "
                             "its issuer's anchor first.");
    c.method<&get>("get", "(self, list_id)", "A copy of the registered list, or None.");
    c.method<&change_registered<kRevoke>>("revoke", "(self, list_id, index, anchor)",
                                          "Revokes the entry in the registered list and re-signs it.");
    c.method<&change_registered<kUnrevoke>>("unrevoke", "(self, list_id, index, anchor)",
                                            "Clears the entry in the registered list and re-signs it.");
    c.method<&is_registered_revoked>("is_revoked", "(self, list_id, index, credential_id)",
                                     "None when the entry is clear; raises CredentialRevokedError naming the "
                                     "credential when it is revoked.");
    c.repr<&registry_repr>();
}

py::object make_revocation_list_class(py::module_&) { return kit::class_object<ListValue>(); }

py::object make_revocation_registry_class(py::module_&) { return kit::class_object<RegistryValue>(); }

// Unlike the class helpers, this one registers a function on the module it is given.
py::object make_default_list_size(py::module_& module) {
    return kit::function<&default_list_size>(module, "default_list_size", "()",
                                             "The number of entries of a new list: 131072.");
}

}  // namespace orvane::python
