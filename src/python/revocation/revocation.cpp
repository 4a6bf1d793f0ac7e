#include <optional>
#include <string>

#include "core/revocation/revocation.hpp"
#include "python/bindings.hpp"
#include "python/convert.hpp"
#include "python/errors.hpp"
#include "python/identity/identity.hpp"

namespace orvane::python {
namespace {

using core::RevocationList;
using core::RevocationRegistry;

// The Python RevocationList: one core list, changed in place by revoke and
// unrevoke under the exclusive borrow.
struct RevocationListObject {
    BorrowFlag flag;
    RevocationList list;
};

struct RevocationRegistryObject {
    BorrowFlag flag;
    RevocationRegistry registry;
};

RevocationListObject& to_list_object(py::handle value, const char* name) {
    if (!py::isinstance<RevocationListObject>(value)) {
        raise_argument_type_error(name, "'" + type_name(value) + "' object cannot be converted to 'RevocationList'");
    }
    return py::cast<RevocationListObject&>(value);
}

RevocationListObject construct(const py::object& id, const py::object& anchor, const py::object& size) {
    std::string id_text = to_text(id, "id");
    const core::TrustAnchor& signer = to_trust_anchor(anchor, "anchor");
    std::optional<std::uint64_t> entries;
    if (!size.is_none()) entries = to_u64(size, "size");
    return {BorrowFlag{}, unwrap(RevocationList::create(std::move(id_text), signer, entries))};
}

// revoke and unrevoke of a list object: arguments first, then the exclusive borrow.
template <auto Change>
void change_list(RevocationListObject& self, const py::object& index, const py::object& anchor) {
    const std::uint64_t entry = to_u64(index, "index");
    const core::TrustAnchor& signer = to_trust_anchor(anchor, "anchor");
    const auto guard = self.flag.borrow_mut();
    unwrap((self.list.*Change)(entry, signer));
}

template <auto Change>
void change_registered(RevocationRegistryObject& self, const py::object& list_id, const py::object& index,
                       const py::object& anchor) {
    const std::string id = to_text(list_id, "list_id");
    const std::uint64_t entry = to_u64(index, "index");
    const core::TrustAnchor& signer = to_trust_anchor(anchor, "anchor");
    const auto guard = self.flag.borrow_mut();
    RevocationList* list = self.registry.get_mut(id);
    if (list == nullptr) raise_value_error("revocation list '" + id + "' not found");
    unwrap((list->*Change)(entry, signer));
}

using ChangeFn = std::expected<void, core::Error> (RevocationList::*)(std::uint64_t, const core::TrustAnchor&);
constexpr ChangeFn kRevoke = &RevocationList::revoke;
constexpr ChangeFn kUnrevoke = &RevocationList::unrevoke;

// A read-only member: a shared borrow while the core list is read.
template <class F>
auto reading(F read) {
    return [read](RevocationListObject& self) {
        const auto guard = self.flag.borrow();
        return read(self.list);
    };
}

}  // namespace

py::object make_revocation_list_class(py::module_& module) {
    static py::handle cls;  // created once, kept for the life of the process
    if (!cls) {
        auto c = define_class<RevocationListObject>(module, "RevocationList", "");
        c.def(py::init(&construct), py::arg("id"), py::arg("anchor"), py::arg("size") = py::none(),
              signature_doc("__init__", "(self, id, anchor, size=None)",
                            "A new list of `size` entries (131072 when None), all clear, signed by the anchor.")
                  .c_str());
        c.def_property_readonly("id", reading([](const RevocationList& l) { return from_text(l.id()); }),
                                "The URL the list is published under.");
        c.def_property_readonly("issuer", reading([](const RevocationList& l) { return from_text(l.issuer()); }),
                                "The DID of the anchor that created the list.");
        c.def_property_readonly("updated", reading([](const RevocationList& l) { return from_instant(l.updated()); }),
                                "When the bits were last written.");
        c.def_property_readonly("size", reading([](const RevocationList& l) { return py::int_(l.size()); }),
                                "The number of entries.");
        c.def_property_readonly("encoded_list",
                                reading([](const RevocationList& l) { return from_text(l.encoded_list()); }),
                                "The bitstring, raw DEFLATE, URL-safe Base64 without padding.");
        c.def_property_readonly("signature", reading([](const RevocationList& l) { return from_text(l.signature()); }),
                                "The anchor's signature, URL-safe Base64 without padding.");
        c.def("revoke", &change_list<kRevoke>, py::arg("index"), py::arg("anchor"),
              signature_doc("revoke", "(self, index, anchor)",
                            "Marks the entry revoked and re-signs the list; on failure the list is unchanged.")
                  .c_str());
        c.def("unrevoke", &change_list<kUnrevoke>, py::arg("index"), py::arg("anchor"),
              signature_doc("unrevoke", "(self, index, anchor)",
                            "Clears the entry and re-signs the list; on failure the list is unchanged.")
                  .c_str());
        c.def(
            "is_revoked",
            [](RevocationListObject& self, const py::object& index) {
                const std::uint64_t entry = to_u64(index, "index");
                const auto guard = self.flag.borrow();
                return unwrap(self.list.is_revoked(entry));
            },
            py::arg("index"), signature_doc("is_revoked", "(self, index)", "Whether the entry is revoked.").c_str());
        c.def(
            "verify",
            [](RevocationListObject& self, const py::object& anchor) {
                const core::TrustAnchor& key = to_trust_anchor(anchor, "anchor");
                const auto guard = self.flag.borrow();
                unwrap(self.list.verify(key));
            },
            py::arg("anchor"),
            signature_doc("verify", "(self, anchor)",
                          "Checks the list's signature with the anchor's key; raises RevocationError if it fails.")
                .c_str());
        c.def("revocation_count", reading([](const RevocationList& l) { return unwrap(l.revocation_count()); }),
              signature_doc("revocation_count", "(self)", "The number of revoked entries.").c_str());
        c.def("fingerprint", reading([](const RevocationList& l) { return from_text(l.fingerprint()); }),
              signature_doc("fingerprint", "(self)",
                            "SHA-256 over the id, the whole seconds of `updated` and `encoded_list`, as 64 "
                            "lowercase hexadecimal digits.")
                  .c_str());
        c.def("to_json", reading([](const RevocationList& l) { return from_text(l.to_json()); }),
              signature_doc("to_json", "(self)", "The list as one compact JSON object.").c_str());
        c.def(
            "to_status_list_token",
            reading([](const RevocationList& l) { return from_text(l.to_status_list_token()); }),
            signature_doc("to_status_list_token", "(self)", "The list as a status-list token (typ \"statuslist+jwt\").")
                .c_str());
        c.def_static(
            "from_json",
            [](const py::object& json) {
                return RevocationListObject{BorrowFlag{}, unwrap(RevocationList::from_json(to_text(json, "json")))};
            },
            py::arg("json"), signature_doc("from_json", "(json)", "Reads the JSON form; nothing is verified.").c_str());
        c.def_static(
            "from_status_list_token",
            [](const py::object& token) {
                return RevocationListObject{BorrowFlag{},
                                            unwrap(RevocationList::from_status_list_token(to_text(token, "token")))};
            },
            py::arg("token"),
            signature_doc("from_status_list_token", "(token)",
                          "Reads a status-list token; call verify() before trusting it.")
                .c_str());
        c.def("__repr__", reading([](const RevocationList& l) {
                  return from_text("RevocationList(id='" + l.id() + "', size=" + std::to_string(l.size()) + ")");
              }));
        seal_class(c, /*has_constructor=*/true);
        cls = c.release();
    }
    return py::reinterpret_borrow<py::object>(cls);
}

py::object make_revocation_registry_class(py::module_& module) {
    static py::handle cls;  // created once, kept for the life of the process
    if (!cls) {
        make_revocation_list_class(module);  // get() returns RevocationList objects
        auto c = define_class<RevocationRegistryObject>(module, "RevocationRegistry", "");
        c.def(py::init([] { return RevocationRegistryObject{}; }),
              signature_doc("__init__", "(self)", "An empty registry.").c_str());
        c.def(
            "register",
            [](RevocationRegistryObject& self, const py::object& list) {
                RevocationListObject& given = to_list_object(list, "list");
                const auto reading_list = given.flag.borrow();
                RevocationList copy = given.list;
                const auto guard = self.flag.borrow_mut();
                self.registry.register_list(std::move(copy));
            },
            py::arg("list"),
            signature_doc("register", "(self, list)",
                          "Stores a copy of the list under its id, replacing any list registered there.")
                .c_str());
        c.def(
            "get",
            [](RevocationRegistryObject& self, const py::object& list_id) -> py::object {
                const std::string id = to_text(list_id, "list_id");
                const auto guard = self.flag.borrow();
                const RevocationList* list = self.registry.get(id);
                if (list == nullptr) return py::none();
                return py::cast(RevocationListObject{BorrowFlag{}, *list});
            },
            py::arg("list_id"),
            signature_doc("get", "(self, list_id)", "A copy of the registered list, or None.").c_str());
        c.def("revoke", &change_registered<kRevoke>, py::arg("list_id"), py::arg("index"), py::arg("anchor"),
              signature_doc("revoke", "(self, list_id, index, anchor)",
                            "Revokes the entry in the registered list and re-signs it.")
                  .c_str());
        c.def("unrevoke", &change_registered<kUnrevoke>, py::arg("list_id"), py::arg("index"), py::arg("anchor"),
              signature_doc("unrevoke", "(self, list_id, index, anchor)",
                            "Clears the entry in the registered list and re-signs it.")
                  .c_str());
        c.def(
            "is_revoked",
            [](RevocationRegistryObject& self, const py::object& list_id, const py::object& index,
               const py::object& credential_id) {
                const std::string id = to_text(list_id, "list_id");
                const std::uint64_t entry = to_u64(index, "index");
                const std::string credential = to_text(credential_id, "credential_id");
                const auto guard = self.flag.borrow();
                unwrap(self.registry.is_revoked(id, entry, credential));
            },
            py::arg("list_id"), py::arg("index"), py::arg("credential_id"),
            signature_doc("is_revoked", "(self, list_id, index, credential_id)",
                          "None when the entry is clear; raises CredentialRevokedError naming the credential when "
                          "it is revoked.")
                .c_str());
        c.def("__repr__", [](const RevocationRegistryObject&) { return py::str("RevocationRegistry()"); });
        seal_class(c, /*has_constructor=*/true);
        cls = c.release();
    }
    return py::reinterpret_borrow<py::object>(cls);
}

py::object make_default_list_size(py::module_& module) {
    return py::cpp_function(
        [] { return py::int_(core::kDefaultRevocationListSize); }, py::name("default_list_size"), py::scope(module),
        signature_doc("default_list_size", "()", "The number of entries of a new list: 131072.").c_str());
}

}  // namespace orvane::python
