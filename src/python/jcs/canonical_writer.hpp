#pragma once

#include <pybind11/pybind11.h>

namespace orvane::python {

namespace py = pybind11;

// The RFC 8785 canonical text of a Python value, written straight from its
// objects: the text, refusals and messages of base::jcs::canonicalize over
// py_to_json(value), without the intermediate tree, whose many small
// allocations cost more than the writing itself.
py::str canonical_json(py::handle value);

}  // namespace orvane::python
