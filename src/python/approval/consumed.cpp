/*
 * Binds the core set of consumed approval IDs to Python behind a borrow wrapper: try_consume takes
 * write access through change() and contains takes read access through read(), each converting the
 * Python ID to text before touching the set.
 */
#include <string>

#include "python/approval/approval.hpp"
#include "python/bindings.hpp"
#include "python/convert.hpp"

namespace orvane::python {
namespace {

// The set only grows: try_consume holds it exclusively while it inserts,
// contains shares it with other readers.
ConsumedApprovalsValue construct() { return ConsumedApprovalsValue(core::ConsumedApprovals{}); }

bool try_consume(ConsumedApprovalsValue& self, py::handle approval_id) {
    // The ID is converted before the set is borrowed, so a non-text argument raises without
    // holding it.
    const std::string id = to_text(approval_id, "approval_id");
    return self.change()->try_consume(id);
}

bool contains(ConsumedApprovalsValue& self, py::handle approval_id) {
    const std::string id = to_text(approval_id, "approval_id");
    return self.read()->contains(id);
}

}  // namespace

template <>
void kit::define<ConsumedApprovalsValue>(kit::ClassBuilder<ConsumedApprovalsValue>& c) {
    c.describe("ConsumedApprovals",
               "A relying party's record of approval evidence already relied upon (R10\n"
               "one-time). `try_consume` returns True the first time and False on re-use.");
    // Takes no arguments: each object starts with its own empty set.
    c.constructor<&construct>("()");
    c.method<&try_consume>("try_consume", "(self, approval_id)",
                           "Record `approval_id` as relied upon. True the first time; False on any\n"
                           "subsequent call (already used -> the action must be refused).");
    c.method<&contains>("contains", "(self, approval_id)", "Whether `approval_id` has already been relied upon.");
}

py::object make_consumed_approvals_class(py::module_&) { return kit::class_object<ConsumedApprovalsValue>(); }

}  // namespace orvane::python
