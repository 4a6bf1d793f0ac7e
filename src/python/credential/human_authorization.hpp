#pragma once

// The Python HumanAuthorization is bound directly to the core principal
// authorization: the object never changes after creation, so it needs no
// borrow flag, and `py::cast` of a core record makes a new Python object once
// the class is registered.

#include <pybind11/pybind11.h>

#include "core/principal/principal_authorization.hpp"

namespace orvane::python {

namespace py = pybind11;

// The record inside a HumanAuthorization argument, or a TypeError "argument
// '{name}': '{type}' object cannot be converted to 'HumanAuthorization'".
const core::PrincipalAuthorization& to_human_authorization(py::handle value, const char* name);

}  // namespace orvane::python
