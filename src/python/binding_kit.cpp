/*
 * Implements the non-template half of the binding kit. It parses text signatures into Parameters,
 * binds call arguments to them with CPython's TypeError texts, and builds a heap type from a
 * ClassParts. A signature is parsed once, when its class or function is defined. After that, a
 * call that is not an exact positional one is bound by bind_slow (vectorcall) or bind_tuple (the
 * constructor). Definition mistakes throw std::logic_error at import; call-time failures leave a
 * Python error set and return false or null.
 */
#include "python/binding_kit.hpp"

#include <deque>
#include <stdexcept>
#include <string_view>

namespace orvane::python::kit {

namespace detail {
namespace {

// A programming fault in a class definition: the import fails with the
// panic exception and names the definition.
[[noreturn]] void definition_fault(const std::string& what) { throw std::logic_error("orvane binding kit: " + what); }

std::string_view trim(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

// The default a signature names, made once and kept.
PyObject* default_value(std::string_view text) {
    if (text == "None") return Py_None;
    if (text == "True") return Py_True;
    if (text == "False") return Py_False;
    if (text == "()") return PyTuple_New(0);
    const std::string digits(text);
    char* end = nullptr;
    // Any text other than the four above is read as a base-10 integer, so "-3" gives the int -3,
    // while "'x'" yields null and makes the definition fail at import.
    PyObject* number = PyLong_FromString(digits.c_str(), &end, 10);
    if (number == nullptr) {
        PyErr_Clear();
        definition_fault("unsupported default '" + digits + "'");
    }
    return number;
}

std::string text_of(PyObject* name) {
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(name, &size);
    if (utf8 == nullptr) throw py::error_already_set();
    return {utf8, static_cast<std::size_t>(size)};
}

// The index of the parameter with this name, or -1.
Py_ssize_t index_of(const Parameters& parameters, PyObject* name) {
    const auto count = static_cast<Py_ssize_t>(parameters.names.size());
    for (Py_ssize_t i = 0; i < count; ++i) {
        // Stored names are interned, so a keyword name that is the same object matches by identity
        // here without calling __eq__; the second pass accepts equal strings that are different
        // objects.
        if (parameters.names[i] == name) return i;
    }
    for (Py_ssize_t i = 0; i < count; ++i) {
        const int equal = PyObject_RichCompareBool(parameters.names[i], name, Py_EQ);
        if (equal < 0) throw py::error_already_set();
        if (equal == 1) return i;
    }
    return -1;
}

// The rules of CPython's own argument parsing, with its texts.
void bind(const Parameters& parameters, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out) {
    const std::string& function = parameters.function;
    const auto count = static_cast<Py_ssize_t>(parameters.names.size());
    const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    if (count == 0 && keywords > 0) raise_python_error(PyExc_TypeError, function + "() takes no keyword arguments");
    if (nargs > count) {
        if (count == 0) {
            raise_python_error(PyExc_TypeError,
                               function + "() takes no arguments (" + std::to_string(nargs) + " given)");
        }
        // With (a, b=None) and three values given, the text reads "f() takes at most 2 arguments
        // (3 given)"; with no defaults it says "exactly".
        const char* bound = parameters.required < count ? "at most" : "exactly";
        raise_python_error(PyExc_TypeError, function + "() takes " + bound + " " + std::to_string(count) +
                                                (count == 1 ? " argument (" : " arguments (") + std::to_string(nargs) +
                                                " given)");
    }
    // A null slot means "not yet given"; the keyword pass and the default pass below both depend
    // on that.
    for (Py_ssize_t i = 0; i < count; ++i) out[i] = i < nargs ? args[i] : nullptr;
    for (Py_ssize_t k = 0; k < keywords; ++k) {
        PyObject* name = PyTuple_GET_ITEM(kwnames, k);
        const Py_ssize_t i = index_of(parameters, name);
        if (i < 0) {
            raise_python_error(PyExc_TypeError,
                               function + "() got an unexpected keyword argument '" + text_of(name) + "'");
        }
        // A slot already filled by a positional value or an earlier keyword is a duplicate: for
        // (a, b), calling f(1, a=2) gives a twice.
        if (out[i] != nullptr) {
            raise_python_error(PyExc_TypeError,
                               function + "() got multiple values for argument '" + text_of(name) + "'");
        }
        // Vectorcall lays the keyword values out after the nargs positional values, in the order
        // of kwnames.
        out[i] = args[nargs + k];
    }
    for (Py_ssize_t i = 0; i < count; ++i) {
        if (out[i] != nullptr) continue;
        // parse_signature keeps all required parameters before the defaulted ones, so i < required
        // exactly marks a missing required argument; pos counts from 1.
        if (i < parameters.required) {
            raise_python_error(PyExc_TypeError, function + "() missing required argument '" +
                                                    text_of(parameters.names[i]) + "' (pos " + std::to_string(i + 1) +
                                                    ")");
        }
        // For a "=..." parameter the stored default is null, so the slot stays null and the
        // function receives a null handle.
        out[i] = parameters.defaults[i];
    }
}

// Pickling would copy a value around its class's rules (keys, borrow flags),
// and the class could not rebuild it; every class refuses.
PyObject* refuse_pickling(PyObject* self, PyObject* const*, Py_ssize_t, PyObject*) noexcept {
    PyObject* name = PyType_GetQualName(Py_TYPE(self));
    if (name == nullptr) return nullptr;
    PyErr_Format(PyExc_TypeError, "cannot pickle '%U' object", name);
    Py_DECREF(name);
    return nullptr;
}

PyObject* refuse_construction(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    PyObject* name = PyType_GetQualName(type);
    if (name == nullptr) return nullptr;
    PyErr_Format(PyExc_TypeError, "No constructor defined for %U", name);
    Py_DECREF(name);
    return nullptr;
}

// Texts and tables that CPython keeps pointers to for the life of the process.
std::deque<std::string>& texts() {
    // A deque rather than a vector, because appending never moves existing elements, so the
    // pointers already handed to CPython stay valid.
    static std::deque<std::string> kept;
    return kept;
}

std::deque<std::vector<PyMethodDef>>& method_tables() {
    static std::deque<std::vector<PyMethodDef>> kept;
    return kept;
}

std::deque<std::vector<PyGetSetDef>>& property_tables() {
    static std::deque<std::vector<PyGetSetDef>> kept;
    return kept;
}

// Copies the docstring with its text signature into memory the type owns.
// The type's constructor drops the signature from `tp_doc`, which would
// leave `__text_signature__` empty; `__doc__` already holds the text alone.
void restore_text_signature(PyTypeObject* type, const std::string& doc) {
    // The type's docstring buffer is released with PyObject_Free, so the copy is allocated with
    // the matching PyObject_Malloc.
    auto* copy = static_cast<char*>(PyObject_Malloc(doc.size() + 1));
    if (copy == nullptr) {
        PyErr_NoMemory();
        throw py::error_already_set();
    }
    doc.copy(copy, doc.size());
    copy[doc.size()] = '\0';
    PyObject_Free(const_cast<char*>(type->tp_doc));
    type->tp_doc = copy;
}

}  // namespace

const char* keep(std::string text) { return texts().emplace_back(std::move(text)).c_str(); }

Parameters parse_signature(const char* function, const char* signature, bool has_self, std::size_t count) {
    std::string_view text = signature;
    // For example, "(self, seq, size=None)" with has_self gives names seq and size, defaults null
    // and None, and required 1.
    if (text.size() < 2 || text.front() != '(' || text.back() != ')') {
        definition_fault(std::string(function) + ": signature '" + signature + "' is not in parentheses");
    }
    text = text.substr(1, text.size() - 2);
    Parameters parameters;
    parameters.function = function;
    bool first = true;
    while (!trim(text).empty()) {
        const std::size_t comma = text.find(',');
        const std::string_view item = trim(text.substr(0, comma));
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        if (first && has_self) {
            if (item != "self") definition_fault(std::string(function) + ": a method's signature starts with self");
            first = false;
            continue;
        }
        first = false;
        const std::size_t equals = item.find('=');
        const std::string name(trim(item.substr(0, equals)));
        if (name.empty() || name.find_first_of("*/") != std::string::npos) {
            definition_fault(std::string(function) + ": unsupported parameter '" + std::string(item) + "'");
        }
        PyObject* interned = PyUnicode_InternFromString(name.c_str());
        if (interned == nullptr) throw py::error_already_set();
        parameters.names.push_back(interned);
        if (equals == std::string_view::npos) {
            // defaults.size() equals required only while no default has been seen, so "(a=None,
            // b)" fails here.
            if (parameters.defaults.size() != static_cast<std::size_t>(parameters.required)) {
                definition_fault(std::string(function) + ": a required parameter follows a default");
            }
            parameters.defaults.push_back(nullptr);
            ++parameters.required;
        } else {
            // "=..." names no value: the argument may be left out, and the
            // function then receives a null handle.
            const std::string_view value = trim(item.substr(equals + 1));
            parameters.defaults.push_back(value == "..." ? nullptr : default_value(value));
        }
    }
    // count is the C++ function's arity (less self for a method), so a mismatch fails at import
    // instead of filling the wrong number of bound slots at call time.
    if (parameters.names.size() != count) {
        definition_fault(std::string(function) + ": signature '" + signature + "' names " +
                         std::to_string(parameters.names.size()) + " parameters, the function takes " +
                         std::to_string(count));
    }
    return parameters;
}

std::string text_signature_doc(const char* name, const char* signature, bool has_self, const char* doc) {
    std::string_view text = signature;
    std::string header = name;
    if (has_self) {
        // "(self, x)" becomes "name($self, x)": the opening parenthesis is dropped from text
        // because the header already supplies "($".
        header += "($";
        text.remove_prefix(1);
    }
    header += text;
    return header + "\n--\n\n" + doc;
}

bool bind_slow(const Parameters& parameters, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
               PyObject** out) {
    // bind reports failures as C++ exceptions; catching every one here keeps the noexcept callers
    // free of throws, with the error handed back to CPython's error state.
    try {
        bind(parameters, args, nargs, kwnames, out);
        return true;
    } catch (...) {
        restore_current_exception();
        return false;
    }
}

bool bind_tuple(const Parameters& parameters, PyObject* args, PyObject* kwargs, PyObject** out) {
    const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    const Py_ssize_t keywords = kwargs == nullptr ? 0 : PyDict_GET_SIZE(kwargs);
    if (keywords == 0) return bind_slow(parameters, &PyTuple_GET_ITEM(args, 0), nargs, nullptr, out);
    // The vectorcall form: positional values, then the keyword values in
    // the order of their names.
    std::vector<PyObject*> values(&PyTuple_GET_ITEM(args, 0), &PyTuple_GET_ITEM(args, 0) + nargs);
    const py::object names = py::reinterpret_steal<py::object>(PyTuple_New(keywords));
    if (!names) {
        restore_current_exception();
        return false;
    }
    Py_ssize_t position = 0, k = 0;
    PyObject *key = nullptr, *value = nullptr;
    // PyDict_Next yields borrowed references: each key gets a new reference owned by the names
    // tuple, while the values stay borrowed from kwargs for the call.
    while (PyDict_Next(kwargs, &position, &key, &value)) {
        PyTuple_SET_ITEM(names.ptr(), k++, Py_NewRef(key));
        values.push_back(value);
    }
    return bind_slow(parameters, values.data(), nargs, names.ptr(), out);
}

int refuse_setting(PyObject*, PyObject* value, void*) noexcept {
    PyErr_SetString(PyExc_AttributeError, value == nullptr ? "can't delete attribute" : "can't set attribute");
    return -1;
}

PyTypeObject* create_type(ClassParts& parts) {
    std::vector<PyMethodDef>& methods = method_tables().emplace_back(std::move(parts.methods));
    // Every class gets these five hooks, each bound to refuse_pickling; the null entry after them
    // ends the table that CPython walks.
    for (const char* name : {"__reduce__", "__reduce_ex__", "__getstate__", "__copy__", "__deepcopy__"}) {
        methods.push_back({name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&refuse_pickling)),
                           METH_FASTCALL | METH_KEYWORDS, nullptr});
    }
    methods.push_back({nullptr, nullptr, 0, nullptr});
    std::vector<PyGetSetDef>& properties = property_tables().emplace_back(std::move(parts.properties));
    properties.push_back({nullptr, nullptr, nullptr, nullptr, nullptr});

    // For example, the name AuditLog with "(correlation_id, org_id)" gives a first doc line
    // "AuditLog(correlation_id, org_id)".
    const std::string doc = parts.signature.empty() ? parts.doc : parts.name + parts.signature + "\n--\n\n" + parts.doc;
    std::vector<PyType_Slot> slots = {
        {Py_tp_new, reinterpret_cast<void*>(parts.constructor != nullptr ? parts.constructor : &refuse_construction)},
        {Py_tp_dealloc, reinterpret_cast<void*>(parts.dealloc)},
        {Py_tp_methods, methods.data()},
        {Py_tp_getset, properties.data()},
    };
    // A class with neither a docstring nor a constructor signature gets no doc slot, so its
    // __doc__ is None.
    if (parts.has_doc || !parts.signature.empty()) slots.push_back({Py_tp_doc, const_cast<char*>(keep(doc))});
    if (parts.repr != nullptr) slots.push_back({Py_tp_repr, reinterpret_cast<void*>(parts.repr)});
    if (parts.length != nullptr) slots.push_back({Py_mp_length, reinterpret_cast<void*>(parts.length)});
    slots.push_back({0, nullptr});
    // No Py_TPFLAGS_BASETYPE (final), no GC (values hold no Python objects),
    // no dictionary or weak-reference slot; the class itself cannot be changed.
    PyType_Spec spec = {keep("orvane." + parts.name), static_cast<int>(parts.basicsize), 0,
                        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, slots.data()};
    PyObject* type = PyType_FromSpec(&spec);
    if (type == nullptr) throw py::error_already_set();
    auto* created = reinterpret_cast<PyTypeObject*>(type);
    if (!parts.signature.empty()) restore_text_signature(created, doc);
    return created;
}

void raise_not_convertible(py::handle value, const char* name, const char* class_name) {
    raise_argument_type_error(name, "'" + type_name(value) + "' object cannot be converted to '" + class_name + "'");
}

}  // namespace detail

py::object make_function(py::module_& module, const char* name, const char* signature, const char* doc,
                         void (*call)()) {
    // Each module function gets its own one-entry table, kept for the process, because the
    // function object keeps pointing at its PyMethodDef.
    std::vector<PyMethodDef>& table = detail::method_tables().emplace_back();
    table.push_back({detail::keep(name), reinterpret_cast<PyCFunction>(call), METH_FASTCALL | METH_KEYWORDS,
                     detail::keep(detail::text_signature_doc(name, signature, false, doc))});
    const py::object module_name = py::reinterpret_steal<py::object>(PyModule_GetNameObject(module.ptr()));
    if (!module_name) throw py::error_already_set();
    // The module object is passed as self and its name as __module__; module_name releases its
    // reference at scope end, after the new function has taken its own.
    PyObject* function = PyCFunction_NewEx(table.data(), module.ptr(), module_name.ptr());
    if (function == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(function);
}

}  // namespace orvane::python::kit
