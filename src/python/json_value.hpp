#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string_view>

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

// ---------------------------------------------------------------- the rules
//
// How one Python object maps to JSON, shared by py_to_json and by the writers
// that read Python objects directly, so that all of them accept and refuse
// exactly the same values with the same texts. Types are read from the
// object's type flags (subclasses included); no Python code is called.

enum class JsonKind { Null, Bool, Integer, Float, Text, List, Tuple, Dict };

[[noreturn]] void refuse_json_type(PyObject* value);
[[noreturn]] void refuse_json_depth();
[[noreturn]] void refuse_json_key(PyObject* key);

// The kind of a value at `depth` (0 for the top), refusing a value nested
// too deep or of a type JSON has no form for.
inline JsonKind json_kind(PyObject* value, int depth) {
    if (depth > kMaxJsonDepth) refuse_json_depth();
    // The exact built-in types first: they are most values, and a subclass
    // check walks the type's bases. No type passes two of the checks below
    // but bool (an int), which is tested before int, so testing the exact
    // types first changes nothing but the speed.
    const PyTypeObject* type = Py_TYPE(value);
    if (type == &PyUnicode_Type) return JsonKind::Text;
    if (type == &PyFloat_Type) return JsonKind::Float;
    if (type == &PyLong_Type) return JsonKind::Integer;
    if (type == &PyList_Type) return JsonKind::List;
    if (type == &PyDict_Type) return JsonKind::Dict;
    if (type == &PyTuple_Type) return JsonKind::Tuple;
    if (value == Py_None) return JsonKind::Null;
    if (PyBool_Check(value)) return JsonKind::Bool;
    if (PyLong_Check(value)) return JsonKind::Integer;
    if (PyFloat_Check(value)) return JsonKind::Float;
    if (PyUnicode_Check(value)) return JsonKind::Text;
    if (PyList_Check(value)) return JsonKind::List;
    if (PyTuple_Check(value)) return JsonKind::Tuple;
    if (PyDict_Check(value)) return JsonKind::Dict;
    refuse_json_type(value);
}

// An int within -2^63 .. 2^64-1, the range JSON integers are kept in exactly;
// anything outside is refused. `negative` says which of the two it holds.
struct JsonInteger {
    bool negative = false;
    std::int64_t signed_value = 0;     // when negative
    std::uint64_t unsigned_value = 0;  // otherwise
};
JsonInteger json_integer(PyObject* value);

// A float's value, refusing NaN and the infinities.
double json_double(PyObject* value);

// The UTF-8 text of a str; an unpaired surrogate raises the interpreter's own
// error. The bytes belong to the object (CPython caches them on it).
std::string_view json_text(PyObject* value);

// A dict key's UTF-8 text, refusing a key that is not a str.
inline std::string_view json_key(PyObject* key) {
    if (!PyUnicode_Check(key)) refuse_json_key(key);
    return json_text(key);
}

}  // namespace orvane::python
