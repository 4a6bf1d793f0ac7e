#include <string>

#include "base/secret.hpp"
#include "core/credential/ownership.hpp"
#include "python/bindings.hpp"
#include "python/convert.hpp"
#include "python/errors.hpp"

namespace orvane::python {
namespace {

using core::OwnershipRecord;

OwnershipRecord construct(const py::object& party_id, const py::object& version, const py::object& members,
                          const py::object& salt) {
    std::string party = to_text(party_id, "party_id");
    const std::uint64_t revision = to_u64(version, "version");
    std::vector<std::string> member_list = to_text_list(members, "members");
    std::string salt_text = to_text(salt, "salt");
    auto record = OwnershipRecord::create(std::move(party), revision, std::move(member_list), salt_text);
    base::secure_wipe(salt_text.data(), salt_text.size());
    return unwrap(std::move(record));
}

}  // namespace

py::object make_ownership_record_class(py::module_& module) {
    static py::handle cls;  // created once, kept for the life of the process
    if (!cls) {
        auto c = define_class<OwnershipRecord>(
            module, "OwnershipRecord",
            signature_doc("OwnershipRecord", "(party_id, version, members, salt)",
                          "One revision of an accountable party, bound by a salted commitment. The members stay "
                          "with the organisation; the version and the commitment go into credentials. The salt "
                          "is never returned."));
        c.def(py::init(&construct), py::arg("party_id"), py::arg("version"), py::arg("members"), py::arg("salt"),
              signature_doc("__init__", "(self, party_id, version, members, salt)", "").c_str());
        c.def_property_readonly(
            "party_id", [](const OwnershipRecord& r) { return py::str(r.party_id()); },
            "The party's identifier, exactly as given.");
        c.def_property_readonly(
            "version", [](const OwnershipRecord& r) { return py::int_(r.version()); }, "The revision number.");
        c.def_property_readonly(
            "members",
            [](const OwnershipRecord& r) {
                py::list out;
                for (const std::string& member : r.members()) out.append(py::str(member));
                return out;
            },
            "The members, sorted by their UTF-8 bytes, without duplicates (a new list on every access).");
        c.def_property_readonly(
            "commitment", [](const OwnershipRecord& r) { return py::str(r.commitment()); },
            "The salted commitment, 64 lowercase hexadecimal digits.");
        c.def(
            "matches",
            [](const OwnershipRecord& r, const py::object& commitment) {
                return r.matches(to_text(commitment, "commitment"));
            },
            py::arg("commitment"),
            signature_doc("matches", "(self, commitment)",
                          "Whether the text is this record's commitment (hexadecimal digits in either case).")
                .c_str());
        c.def("__repr__", [](const OwnershipRecord& r) {
            return py::str("OwnershipRecord(party_id='" + r.party_id() + "', version=" + std::to_string(r.version()) +
                           ", members=" + std::to_string(r.members().size()) + ")");
        });
        seal_class(c, /*has_constructor=*/true);
        cls = c.release();
    }
    return py::reinterpret_borrow<py::object>(cls);
}

}  // namespace orvane::python
