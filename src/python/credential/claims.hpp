#pragma once

// What other bindings need from the Python CapabilityClaims: the object
// behind it and copies of its record in both directions. Claims change in
// place (require_approval), so the record sits beside a borrow flag and is
// only read under a shared borrow.

#include <pybind11/pybind11.h>

#include "core/credential/claims.hpp"
#include "python/convert.hpp"

namespace orvane::python {

namespace py = pybind11;

struct ClaimsObject {
    BorrowFlag flag;
    core::CapabilityClaims claims;
};

// A copy of the record inside a CapabilityClaims argument, read under a
// shared borrow, or a TypeError "argument '{name}': '{type}' object cannot be
// converted to 'CapabilityClaims'".
core::CapabilityClaims copy_claims(py::handle value, const char* name);

// A new CapabilityClaims object holding the record.
py::object wrap_claims(core::CapabilityClaims claims);

}  // namespace orvane::python
