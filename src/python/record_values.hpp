#pragma once

// Conversions that the bindings of record classes share beyond convert.hpp:
// an argument that must be an object of a bound class, and a list of texts
// returned to Python.

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "python/binding_kit.hpp"
#include "python/convert.hpp"

namespace orvane::python {

namespace py = pybind11;

// The value inside an object of the class bound to T, or a TypeError
// "argument '{name}': '{type}' object cannot be converted to '{class_name}'".
// The reference lives as long as the Python object.
template <class T>
T& to_bound_value(py::handle value, const char* name, const char* class_name) {
    if constexpr (kit::Bridged<T>::value) return kit::argument<T>(value, name);
    if (!py::isinstance<T>(value)) {
        raise_argument_type_error(name,
                                  "'" + type_name(value) + "' object cannot be converted to '" + class_name + "'");
    }
    return py::cast<T&>(value);
}

// A new list of new `str` objects.
inline py::list from_text_list(const std::vector<std::string>& texts) {
    py::list out;
    for (const std::string& text : texts) out.append(from_text(text));
    return out;
}

}  // namespace orvane::python
