#pragma once

#include <pybind11/pybind11.h>

#include <nlohmann/json.hpp>

namespace orvane::python {

namespace py = pybind11;

// Values nested deeper than this are refused, so that neither conversion nor
// the writers that walk the tree afterwards can exhaust the native stack.
inline constexpr int kMaxJsonDepth = 1000;

// A Python value to the generic JSON tree, refusing with ValueError anything
// JSON cannot represent exactly. Reads contents directly; calls no Python code.
nlohmann::json py_to_json(py::handle value);

// A JSON tree to fresh Python objects; objects become dicts in key order.
py::object json_to_py(const nlohmann::json& value);

}  // namespace orvane::python
