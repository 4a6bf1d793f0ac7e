#pragma once

// The Python approval classes for other bindings: `kit::wrap(value)` makes an
// object of the class and `kit::argument<V>(value, "name")` reads one.
// ApprovalEvidence, ApproverEntry and ApproverDirectory hold their core
// records, which never change after creation; ConsumedApprovals grows in
// place, so it holds its set behind the borrow flag.

#include <pybind11/pybind11.h>

#include <cstddef>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "core/approval/approval_evidence.hpp"
#include "core/approval/approver_directory.hpp"
#include "core/error.hpp"
#include "python/binding_kit.hpp"
#include "python/borrowed.hpp"
#include "python/convert.hpp"
#include "python/errors.hpp"

namespace orvane::python {

namespace py = pybind11;

using ConsumedApprovalsValue = kit::Borrowed<core::ConsumedApprovals>;

}  // namespace orvane::python

namespace orvane::python::kit {

// Defined in evidence.cpp, directory.cpp and consumed.cpp.
template <>
void define<core::ApprovalEvidence>(ClassBuilder<core::ApprovalEvidence>& c);
template <>
void define<core::ApproverEntry>(ClassBuilder<core::ApproverEntry>& c);
template <>
void define<core::ApproverDirectory>(ClassBuilder<core::ApproverDirectory>& c);
template <>
void define<ConsumedApprovalsValue>(ClassBuilder<ConsumedApprovalsValue>& c);

}  // namespace orvane::python::kit
