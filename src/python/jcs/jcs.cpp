/*
 * Exposes the JCS functions and constants to Python. canonicalize goes through the direct writer
 * canonical_json. serialize_float formats one finite float. precision_hazards walks the py_to_json
 * tree. The profile name and the largest safe integer become plain Python values.
 */
#include <cmath>

#include "base/jcs.hpp"
#include "python/binding_kit.hpp"
#include "python/bindings.hpp"
#include "python/convert.hpp"
#include "python/jcs/canonical_writer.hpp"
#include "python/json_value.hpp"

namespace orvane::python {
namespace {

py::str canonicalize(const py::object& value) { return canonical_json(value); }

py::str serialize_float(const py::object& value) {
    // PyFloat_AsDouble returns -1.0 with an error set on failure; only a TypeError is replaced by
    // one naming the argument 'value', e.g. "must be real number, not str", and any other error,
    // such as an OverflowError from a huge int, propagates.
    const double x = PyFloat_AsDouble(value.ptr());
    if (x == -1.0 && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
        PyErr_Clear();
        raise_argument_type_error("value", "must be real number, not " + type_name(value));
    }
    // Non-finite values are refused before formatting, e.g. float('-inf') raises "-inf has no JSON
    // representation".
    if (std::isnan(x)) raise_value_error("NaN has no JSON representation");
    if (std::isinf(x)) raise_value_error(x > 0 ? "inf has no JSON representation" : "-inf has no JSON representation");
    return py::str(base::jcs::es_number_to_string(x));
}

py::list precision_hazards(const py::object& value) {
    py::list out;
    // Builds the full py_to_json tree, so its refusals raise here too; each hazard becomes a
    // (pointer, decimal text) tuple.
    for (const auto& hazard : base::jcs::precision_hazards(py_to_json(value))) {
        out.append(py::make_tuple(py::str(hazard.pointer), py::str(hazard.integer)));
    }
    return out;
}

}  // namespace

// The string_view is copied with its explicit length, so no terminating zero is needed.
py::object make_jcs_profile(py::module_&) { return py::str(base::jcs::kProfile.data(), base::jcs::kProfile.size()); }

py::object make_jcs_max_safe_integer(py::module_&) { return py::int_(base::jcs::kMaxSafeInteger); }

py::object make_jcs_canonicalize(py::module_& module) {
    return kit::function<&canonicalize>(
        module, "jcs_canonicalize", "(value)",
        "The RFC 8785 canonical JSON text of a value (profile orvane-jcs-v1: integers are written exactly).");
}

py::object make_jcs_serialize_float(py::module_& module) {
    return kit::function<&serialize_float>(module, "jcs_serialize_float", "(value)",
                                           "The ECMAScript Number-to-String text of a finite float.");
}

py::object make_jcs_precision_hazards(py::module_& module) {
    return kit::function<&precision_hazards>(
        module, "jcs_precision_hazards", "(value)",
        "The integers of magnitude 2**53 or more in a value, as (JSON Pointer, decimal text) pairs.");
}

}  // namespace orvane::python
