#pragma once

// What other bindings need from the Python CapabilityClaims: copies of its
// record in both directions. Claims change in place (require_approval), so
// the object holds its record behind the kit's borrow flag and is only read
// under a shared borrow.

#include <pybind11/pybind11.h>

#include "core/credential/claims.hpp"
#include "python/binding_kit.hpp"

namespace orvane::python {

namespace py = pybind11;

using ClaimsValue = kit::Borrowed<core::CapabilityClaims>;

// A copy of the record inside a CapabilityClaims argument, read under a
// shared borrow, or a TypeError "argument '{name}': '{type}' object cannot be
// converted to 'CapabilityClaims'".
core::CapabilityClaims copy_claims(py::handle value, const char* name);

// A new CapabilityClaims object holding the record.
py::object wrap_claims(core::CapabilityClaims claims);

}  // namespace orvane::python

namespace orvane::python::kit {

template <>
void define<ClaimsValue>(ClassBuilder<ClaimsValue>& c);

}  // namespace orvane::python::kit
