#include <cstdint>
#include <string>
#include <vector>

#include "core/approval/gated_verification.hpp"
#include "python/approval/approval.hpp"
#include "python/convert.hpp"
#include "python/credential/credential.hpp"
#include "python/delegation/action.hpp"
#include "python/errors.hpp"
#include "python/identity/identity.hpp"
#include "python/token_gates.hpp"

namespace orvane::python {
namespace {

// Both methods: arguments are converted in signature order and the first
// failure raises before anything is verified. A null `directory` handle is
// the method without one; None given for it means the same. The evidence is
// copied into one contiguous list for the core; the directory never
// changes, so it is read in place. `now_unix` is a date of the system or
// ValueError, as in ApprovalEvidence.verify. Nothing is recorded here:
// refusing a second use of an approval is the caller's, through
// ConsumedApprovals.
py::object gated(const core::DelegationToken& self, py::handle action, py::handle vc, py::handle anchor,
                 py::handle evidence, py::handle directory, py::handle recognized_kinds, py::handle now_unix) {
    const core::Action& request = kit::argument<core::Action>(action, "action");
    const core::CapabilityCredential& credential = to_credential(vc, "vc");
    const core::TrustAnchor& trusted = to_trust_anchor(anchor, "anchor");
    const std::vector<core::ApprovalEvidence> items = kit::argument_list<core::ApprovalEvidence>(evidence, "evidence");
    const core::ApproverDirectory* approvers = nullptr;
    if (directory && !directory.is_none()) approvers = &kit::argument<core::ApproverDirectory>(directory, "directory");
    const std::vector<std::string> kinds = to_text_list(recognized_kinds, "recognized_kinds");
    const std::int64_t now = to_epoch_instant(now_unix, "now_unix").unix_seconds;
    return from_text_list(unwrap(
        core::verify_rooted_gated_with_directory(self, request, credential, trusted, items, approvers, kinds, now)));
}

}  // namespace

py::object verify_rooted_gated(const core::DelegationToken& self, py::handle action, py::handle vc, py::handle anchor,
                               py::handle evidence, py::handle recognized_kinds, py::handle now_unix) {
    return gated(self, action, vc, anchor, evidence, py::handle(), recognized_kinds, now_unix);
}

py::object verify_rooted_gated_with_directory(const core::DelegationToken& self, py::handle action, py::handle vc,
                                              py::handle anchor, py::handle evidence, py::handle directory,
                                              py::handle recognized_kinds, py::handle now_unix) {
    return gated(self, action, vc, anchor, evidence, directory, recognized_kinds, now_unix);
}

}  // namespace orvane::python
