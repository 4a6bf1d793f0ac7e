#pragma once

// The Python HumanAuthorization holds the core principal authorization: the
// object never changes after creation, so it needs no borrow flag, and
// `kit::wrap(record)` makes a new object of the class.

#include <pybind11/pybind11.h>

#include "core/principal/principal_authorization.hpp"
#include "python/binding_kit.hpp"

namespace orvane::python {

namespace py = pybind11;

// The record inside a HumanAuthorization argument, or a TypeError "argument
// '{name}': '{type}' object cannot be converted to 'HumanAuthorization'".
const core::PrincipalAuthorization& to_human_authorization(py::handle value, const char* name);

}  // namespace orvane::python

namespace orvane::python::kit {

template <>
void define<core::PrincipalAuthorization>(ClassBuilder<core::PrincipalAuthorization>& c);
}  // namespace orvane::python::kit
