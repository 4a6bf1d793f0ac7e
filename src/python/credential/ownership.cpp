/*
 * Binds the core OwnershipRecord as the Python OwnershipRecord class. The constructor converts
 * party, version, members and salt and has OwnershipRecord::create build the record. Properties
 * return copies of its fields, and matches compares a given text with the commitment. The salt is
 * passed only to create, and no property returns it.
 */
#include <string>
#include <vector>

#include "base/secret.hpp"
#include "core/credential/ownership.hpp"
#include "python/binding_kit.hpp"
#include "python/bindings.hpp"
#include "python/convert.hpp"
#include "python/errors.hpp"

namespace orvane::python {
namespace {

using core::OwnershipRecord;

OwnershipRecord construct(py::handle party_id, py::handle version, py::handle members, py::handle salt) {
    std::string party = to_text(party_id, "party_id");
    // Arguments are converted into locals in signature order, so the first bad one is the one
    // reported.
    const std::uint64_t revision = to_u64(version, "version");
    std::vector<std::string> member_list = to_text_list(members, "members");
    std::string salt_text = to_text(salt, "salt");
    auto record = OwnershipRecord::create(std::move(party), revision, std::move(member_list), salt_text);
    // The local salt copy is wiped before unwrap, so a failed create that raises still leaves this
    // copy cleared.
    base::secure_wipe(salt_text.data(), salt_text.size());
    return unwrap(std::move(record));
}

py::str party_id(const OwnershipRecord& r) { return from_text(r.party_id()); }

py::int_ version(const OwnershipRecord& r) { return py::int_(r.version()); }

py::list members(const OwnershipRecord& r) { return from_text_list(r.members()); }

py::str commitment(const OwnershipRecord& r) { return from_text(r.commitment()); }

// The given text is converted here, and the comparison, including how case is handled, is left to
// OwnershipRecord::matches.
bool matches(const OwnershipRecord& r, py::handle commitment) { return r.matches(to_text(commitment, "commitment")); }

// The repr shows only the member count, not the members.
py::str repr(const OwnershipRecord& r) {
    return from_text("OwnershipRecord(party_id='" + r.party_id() + "', version=" + std::to_string(r.version()) +
                     ", members=" + std::to_string(r.members().size()) + ")");
}

}  // namespace

template <>
void kit::define<OwnershipRecord>(kit::ClassBuilder<OwnershipRecord>& c) {
    c.describe("OwnershipRecord",
               "One revision of an accountable party, bound by a salted commitment. The members stay with the "
               "organisation; the version and the commitment go into credentials. The salt is never returned.");
    c.constructor<&construct>("(party_id, version, members, salt)");
    c.property<&party_id>("party_id", "The party's identifier, exactly as given.");
    c.property<&version>("version", "The revision number.");
    c.property<&members>("members",
                         "The members, sorted by their UTF-8 bytes, without duplicates (a new list on every access).");
    c.property<&commitment>("commitment", "The salted commitment, 64 lowercase hexadecimal digits.");
    c.method<&matches>("matches", "(self, commitment)",
                       "Whether the text is this record's commitment (hexadecimal digits in either case).");
    c.repr<&repr>();
}

py::object make_ownership_record_class(py::module_&) { return kit::class_object<OwnershipRecord>(); }

}  // namespace orvane::python
