/*
 * Implements the JSON mapping rules declared in the header and the two tree conversions built on
 * them. py_to_json walks a Python value through convert, which asks json_kind for the value's kind
 * at its depth and dispatches to the sequence, dict, integer, float and text helpers, each
 * recursing with depth + 1. The refuse_* helpers and value readers raise ValueError or pass on the
 * interpreter's error, so one refused value aborts the whole conversion. json_to_py builds fresh
 * Python objects from a tree.
 */
#include "python/json_value.hpp"

#include <cmath>
#include <string>

#include "python/convert.hpp"

namespace orvane::python {

void refuse_json_type(PyObject* value) { raise_value_error(type_name(value) + " has no JSON representation"); }

void refuse_json_depth() {
    raise_value_error("value nests deeper than " + std::to_string(kMaxJsonDepth) +
                      " levels, which JSON conversion does not allow");
}

void refuse_json_key(PyObject* key) { raise_value_error("object keys must be strings, got " + type_name(key)); }

JsonInteger json_integer(PyObject* value) {
    // On a value that does not fit a long long, overflow becomes +1 or -1 and the result is -1
    // with no error set.
    int overflow = 0;
    const long long signed_value = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (overflow == 0) {
        // -1 is also a legal value, so only a pending error marks failure.
        if (signed_value == -1 && PyErr_Occurred()) throw py::error_already_set();
        // Each value has one form: 5 gives {false, 0, 5}, -5 gives {true, -5, 0}.
        if (signed_value < 0) return {.negative = true, .signed_value = signed_value};
        return {.unsigned_value = static_cast<std::uint64_t>(signed_value)};
    }
    // Above long long but maybe within uint64: 2^63 is retried as unsigned and kept, while 2^64
    // fails there too, and its OverflowError is cleared so the ValueError below replaces it.
    // overflow < 0 (below -2^63) goes straight to the refusal.
    if (overflow > 0) {
        const unsigned long long unsigned_value = PyLong_AsUnsignedLongLong(value);
        if (!(unsigned_value == static_cast<unsigned long long>(-1) && PyErr_Occurred())) {
            return {.unsigned_value = unsigned_value};
        }
        PyErr_Clear();
    }
    raise_value_error("integer is outside the range JSON can represent exactly");
}

double json_double(PyObject* value) {
    const double d = PyFloat_AS_DOUBLE(value);
    if (std::isnan(d)) raise_value_error("NaN has no JSON representation");
    if (std::isinf(d)) raise_value_error(d > 0 ? "inf has no JSON representation" : "-inf has no JSON representation");
    return d;
}

std::string_view json_text(PyObject* value) {
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(value, &size);
    if (utf8 == nullptr) throw py::error_already_set();  // unpaired surrogate: the interpreter's own error
    // The view lives as long as the str; convert copies it into a std::string at once.
    return {utf8, static_cast<std::size_t>(size)};
}

namespace {

nlohmann::json convert(PyObject* value, int depth);

nlohmann::json sequence_to_json(PyObject* value, int depth, bool is_list) {
    nlohmann::json out = nlohmann::json::array();
    const Py_ssize_t size = is_list ? PyList_GET_SIZE(value) : PyTuple_GET_SIZE(value);
    auto& elements = out.get_ref<nlohmann::json::array_t&>();
    elements.reserve(static_cast<std::size_t>(size));
    // Re-read the size each step: a list cannot change while we hold the
    // interpreter lock, but reading it live costs nothing and never overruns.
    for (Py_ssize_t i = 0; i < (is_list ? PyList_GET_SIZE(value) : size); ++i) {
        PyObject* item = is_list ? PyList_GET_ITEM(value, i) : PyTuple_GET_ITEM(value, i);
        // Depth counts containers entered: an element inside 1001 nested lists reaches depth 1001
        // and is refused.
        elements.push_back(convert(item, depth + 1));
    }
    return out;
}

nlohmann::json dict_to_json(PyObject* value, int depth) {
    nlohmann::json out = nlohmann::json::object();
    // The tree's object type is a std::map, so members come out sorted by key, not in dict order.
    auto& members = out.get_ref<nlohmann::json::object_t&>();
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* item = nullptr;
    while (PyDict_Next(value, &position, &key, &item)) {
        // A non-str key is refused here; the text is copied because the map owns its keys.
        std::string text(json_key(key));
        // A later entry with the same text replaces the earlier one.
        members.insert_or_assign(std::move(text), convert(item, depth + 1));
    }
    return out;
}

nlohmann::json integer_to_json(PyObject* value) {
    const JsonInteger integer = json_integer(value);
    // Keeping the forms apart gives number_integer for negatives and number_unsigned otherwise,
    // and json_to_py maps both back to the same int.
    return integer.negative ? nlohmann::json(integer.signed_value) : nlohmann::json(integer.unsigned_value);
}

nlohmann::json convert(PyObject* value, int depth) {
    switch (json_kind(value, depth)) {
    case JsonKind::Null: return nullptr;
    case JsonKind::Bool: return nlohmann::json(value == Py_True);
    case JsonKind::Integer: return integer_to_json(value);
    case JsonKind::Float: return nlohmann::json(json_double(value));
    case JsonKind::Text: return nlohmann::json(std::string(json_text(value)));
    case JsonKind::List: return sequence_to_json(value, depth, true);
    case JsonKind::Tuple: return sequence_to_json(value, depth, false);
    case JsonKind::Dict: return dict_to_json(value, depth);
    }
    // json_kind either returns one of the eight kinds or raises, so this is reached only for an
    // out-of-range enum value.
    return nullptr;
}

}  // namespace

nlohmann::json py_to_json(py::handle value) { return convert(value.ptr(), 0); }

py::object json_to_py(const nlohmann::json& value) {
    switch (value.type()) {
    case nlohmann::json::value_t::null: return py::none();
    case nlohmann::json::value_t::boolean: return py::bool_(value.get<bool>());
    case nlohmann::json::value_t::number_unsigned: return py::int_(value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_integer: return py::int_(value.get<std::int64_t>());
    case nlohmann::json::value_t::number_float: return py::float_(value.get<double>());
    case nlohmann::json::value_t::string: {
        const auto& text = value.get_ref<const std::string&>();
        // Strict decoding: a tree string that is not valid UTF-8 raises the interpreter's
        // UnicodeDecodeError.
        PyObject* out = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
        if (out == nullptr) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(out);
    }
    case nlohmann::json::value_t::array: {
        py::list out(value.size());
        std::size_t i = 0;
        for (const auto& element : value) out[i++] = json_to_py(element);
        return out;
    }
    case nlohmann::json::value_t::object: {
        py::dict out;
        // Keys go in the tree's iteration order, so the dict follows the map's sorted order.
        for (const auto& [key, member] : value.items()) out[py::str(key)] = json_to_py(member);
        return out;
    }
    case nlohmann::json::value_t::binary:
    // Binary and discarded values have no Python form here and become None.
    case nlohmann::json::value_t::discarded: break;
    }
    return py::none();
}

}  // namespace orvane::python
