#pragma once

// The gated methods of DelegationToken take approval records (evidence and
// an approver directory), so the approval folder defines them and the
// token's class registers them: the delegation classes stay below approval.

#include <pybind11/pybind11.h>

#include "core/delegation/token.hpp"

namespace orvane::python {

namespace py = pybind11;

// DelegationToken.verify_rooted_gated: the approval identifiers relied on,
// as a new list of str.
py::object verify_rooted_gated(const core::DelegationToken& self, py::handle action, py::handle vc, py::handle anchor,
                               py::handle evidence, py::handle recognized_kinds, py::handle now_unix);

// DelegationToken.verify_rooted_gated_with_directory: the same, with an
// ApproverDirectory or None.
py::object verify_rooted_gated_with_directory(const core::DelegationToken& self, py::handle action, py::handle vc,
                                              py::handle anchor, py::handle evidence, py::handle directory,
                                              py::handle recognized_kinds, py::handle now_unix);

}  // namespace orvane::python
