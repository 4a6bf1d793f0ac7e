/*
 * Exposes approver entries and sealed approver directories to Python. Each function converts its
 * Python arguments to core values in order, calls the core record, and turns a failed result into
 * a Python exception through unwrap, or unwrap_json when parsing. Times cross the boundary as
 * whole Unix seconds, and an absent expiry as None, in both directions.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/rfc3339.hpp"
#include "python/approval/approval.hpp"
#include "python/bindings.hpp"
#include "python/convert.hpp"
#include "python/errors.hpp"
#include "python/identity/identity.hpp"

namespace orvane::python {
namespace {

using core::ApproverDirectory;
using core::ApproverEntry;

// None: no expiry. An integer is the instant of that whole second; one no
// date of the system can hold raises ValueError "{name} out of range" rather
// than storing an expiry no JSON form could carry.
std::optional<base::Instant> to_optional_expiry(py::handle value, const char* name) {
    if (value.is_none()) return std::nullopt;
    return to_epoch_instant(value, name);
}

py::object to_optional_unix(const std::optional<base::Instant>& instant) {
    if (!instant) return py::none();
    // Only whole seconds come back; any sub-second part of the stored instant is dropped.
    return py::int_(instant->unix_seconds);
}

// The values are stored as given: roles keep their order and duplicates, and
// the DID is only examined when evidence is checked against a directory.
ApproverEntry construct_entry(py::handle approver_id, py::handle approver_did, py::handle roles,
                              py::handle not_after_unix) {
    // The texts are converted in parameter order, each with its own argument name, so the first
    // bad one is the one reported.
    std::string id = to_text(approver_id, "approver_id");
    std::string did = to_text(approver_did, "approver_did");
    std::vector<std::string> role_list;
    // A null handle gives an empty role list rather than an error.
    if (roles) role_list = to_text_list(roles, "roles");
    // The expiry is converted last, so a bad ID, DID or role list raises first.
    std::optional<base::Instant> not_after = to_optional_expiry(not_after_unix, "not_after_unix");
    return ApproverEntry{std::move(id), std::move(did), std::move(role_list), not_after};
}

py::str entry_approver_id(const ApproverEntry& entry) { return from_text(entry.approver_id); }
py::str entry_approver_did(const ApproverEntry& entry) { return from_text(entry.approver_did); }
py::list entry_roles(const ApproverEntry& entry) { return from_text_list(entry.roles); }
py::object entry_not_after_unix(const ApproverEntry& entry) { return to_optional_unix(entry.not_after); }

// The sealing time is the clock's, to the nanosecond; the digest keeps its
// whole seconds.
py::object seal(py::handle entries, py::handle version, py::handle anchor, py::handle not_after_unix) {
    // Elements are read as ApproverEntry objects, all before the anchor is asked to sign.
    std::vector<ApproverEntry> entry_list = kit::argument_list<ApproverEntry>(entries, "entries");
    const std::uint64_t number = to_u64(version, "version");
    const core::TrustAnchor& signer = to_trust_anchor(anchor, "anchor");
    const std::optional<base::Instant> not_after = to_optional_expiry(not_after_unix, "not_after_unix");
    // A failure from seal raises through unwrap and nothing is wrapped.
    return kit::wrap(
        unwrap(ApproverDirectory::seal(std::move(entry_list), number, base::now_utc(), not_after, signer)));
}

void verify_current(const ApproverDirectory& self, py::handle anchor, py::handle now_unix) {
    const core::TrustAnchor& trusted = to_trust_anchor(anchor, "anchor");
    // The time is read as a signed 64-bit integer and checked for a representable date; a value
    // outside raises ValueError "invalid timestamp", not the "out of range" text used by expiry
    // conversion.
    const std::int64_t now = to_i64(now_unix, "now_unix");
    if (!base::is_representable_instant(now)) raise_value_error("invalid timestamp");
    // The checked seconds become an instant with zero nanoseconds; success returns None to Python.
    unwrap(self.verify_current(trusted, base::Instant{now, 0}));
}

// The unsigned 64-bit version becomes a Python int, which holds any value of it.
py::int_ version(const ApproverDirectory& self) { return py::int_(self.version); }
// The issuer DID is returned as stored, unchecked.
py::str issuer_did(const ApproverDirectory& self) { return from_text(self.issuer_did); }

py::list entries(const ApproverDirectory& self) {
    py::list out;
    // Entries are wrapped one by one in the directory's stored order, into a fresh list on each
    // access.
    for (const ApproverEntry& entry : self.entries) out.append(kit::wrap(entry));
    return out;
}

py::object not_after_unix(const ApproverDirectory& self) { return to_optional_unix(self.not_after); }

py::str to_json(const ApproverDirectory& self) { return from_text(self.to_json()); }

// Reading checks nothing: the seal is verify_current's to judge.
py::object from_json(py::handle s) { return kit::wrap(unwrap_json(ApproverDirectory::from_json(text_view(s, "s")))); }

}  // namespace

template <>
void kit::define<ApproverEntry>(kit::ClassBuilder<ApproverEntry>& c) {
    c.describe("ApproverEntry",
               "One enrolled human approver (hybrid R10): a did:key signing identity, roles,\n"
               "and an optional expiry (`not_after_unix`, unix seconds).");
    c.constructor<&construct_entry>("(approver_id, approver_did, roles=..., not_after_unix=None)");
    c.property<&entry_approver_id>("approver_id", "");
    c.property<&entry_approver_did>("approver_did", "");
    c.property<&entry_roles>("roles", "");
    c.property<&entry_not_after_unix>("not_after_unix",
                                      "Per-approver expiry as unix seconds, or None if the entry does not expire.");
}

template <>
void kit::define<ApproverDirectory>(kit::ClassBuilder<ApproverDirectory>& c) {
    c.describe("ApproverDirectory",
               "A versioned, **anchor-signed** directory of human approver keys (hybrid R10).\n"
               "Verified under the same org anchor that roots delegation - no second trust\n"
               "root. The control plane seals and distributes it; the PEP caches it (as JSON)\n"
               "and passes it to `verify_rooted_gated_with_directory`.");
    c.static_method<&seal>("seal", "(entries, version, anchor, not_after_unix=None)",
                           "Seal (sign) a directory with the org `anchor`. `not_after_unix` (unix\n"
                           "seconds) sets an optional staleness bound.");
    c.method<&verify_current>("verify_current", "(self, anchor, now_unix)",
                              "Verify against `anchor` and expiry at `now_unix`.");
    c.property<&version>("version", "");
    c.property<&issuer_did>("issuer_did",
                            "DID of the anchor that sealed this directory.\n"
                            "\n"
                            "Under rotation this is the org's CURRENT key, which differs from the root a\n"
                            "relying party pinned - so a verifier needs it to resolve the right key through\n"
                            "the organization's key history.");
    // No sorting happens in this binding: the order shown is the entries' order as stored in the
    // directory.
    c.property<&entries>("entries", "The enrolled approvers, sorted by `approver_id` (the sealed order).");
    c.property<&not_after_unix>("not_after_unix", "The sealed expiry as unix seconds, or None if unbounded.");
    c.method<&to_json>("to_json", "(self)", "Serialize to JSON for distribution.");
    c.static_method<&from_json>("from_json", "(s)", "Parse a directory from JSON.");
}

// The module argument is not used: the class object comes from the kit, built from the definition
// above.
py::object make_approver_entry_class(py::module_&) { return kit::class_object<ApproverEntry>(); }

// As for entries, the module argument is unused and the kit supplies the directory's class object.
py::object make_approver_directory_class(py::module_&) { return kit::class_object<ApproverDirectory>(); }

}  // namespace orvane::python
