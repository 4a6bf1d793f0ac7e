#pragma once

// The binding kit: classes and module functions on CPython's own C API.
//
// Every class it makes derives from `object` alone, is final, has no
// `__dict__` and no weak references, is created once per process on its first
// need, and holds its C++ value inside the Python object. No Python code can
// reach an object whose value was not built: the value is built by the
// class's constructor (or by `wrap` when C++ returns one), `Cls.__new__(Cls)`
// is the constructor itself (or a TypeError for a class without one), and
// pickling, `copy` and `deepcopy` raise TypeError "cannot pickle 'Cls' object".
// Methods take `METH_FASTCALL | METH_KEYWORDS` calls, so a call builds no
// argument tuple and looks nothing up.
//
// How to define a class (see credential/gate.cpp and revocation/revocation.cpp):
//
//   1. The value type V is the C++ record itself (`core::Gate`), or
//      `kit::Borrowed<T>` for a class that changes in place (below).
//   2. In the class's .cpp, define `kit::define<V>`; the kit calls it once,
//      the first time anything needs the class:
//
//        template <>
//        void kit::define<Gate>(kit::ClassBuilder<Gate>& c) {
//            c.describe("Gate", "The class docstring.");
//            c.constructor<&construct>("(kind, tool)");
//            c.static_method<&approval>("approval", "(tool)", "Docstring.");
//            c.method<&verify>("verify", "(self, anchor)", "Docstring.");
//            c.property<&kind>("kind", "Docstring.");
//            c.property<&size, &set_size>("size", "Docstring.");
//            c.repr<&repr>();
//            c.length<&size>();
//        }
//
//      and the registration row's maker returns `kit::class_object<Gate>()`.
//   3. The functions are plain functions; the kit passes each Python argument
//      as `py::handle` (or `const py::object&`), in signature order, after
//      binding positional and keyword arguments by name and filling defaults:
//        constructor:    V construct(py::handle kind, py::handle tool)
//        method:         R verify(const V& self, py::handle anchor)  (or V&)
//        static method:  R approval(py::handle tool)
//        property:       R kind(const V& self); setter void set_size(V& self, py::handle value)
//        repr:           py::str repr(const V& self)
//        length:         std::size_t size(const V& self)  (the class's `len()`)
//      R is a `py::object` (or a subclass such as `py::str`), `bool`, or
//      `void` for None. Convert arguments with the helpers of convert.hpp;
//      they raise the module's TypeError/OverflowError/ValueError texts, and
//      any C++ exception is turned into the matching Python error (an
//      unexpected one into the panic exception) before it reaches CPython.
//   4. A signature is the text signature as Python shows it: "(self, id,
//      anchor, size=None)". The kit reads the parameter names and defaults
//      from it (defaults: None, True, False, (), integers; "=..." lets the
//      argument be left out and passes a null handle then), checks their
//      number against the function, and writes "name(sig)\n--\n\n" in front
//      of the docstring so that `__text_signature__` and `inspect.signature`
//      work; a constructor's signature goes on the class.
//   5. Another file that returns or takes the class uses `kit::wrap(value)`
//      (a new Python object holding the value) and `kit::argument<V>(handle,
//      "name")` (the value inside, or TypeError "argument 'name': 'T' object
//      cannot be converted to 'Cls'"). Declare the specialization of
//      `kit::define<V>` in the class's header for them (credential/gate.hpp).
////
// A class that changes in place holds `kit::Borrowed<T>`: a shared borrow
// while reading, an exclusive one while changing, RuntimeError "Already
// borrowed" / "Already mutably borrowed" on a conflict. Convert the arguments
// first, then take the borrow (a conversion may run Python code that reads
// the same object):
//
//        void revoke(kit::Borrowed<List>& self, py::handle index, py::handle anchor) {
//            const std::uint64_t entry = to_u64(index, "index");
//            const auto list = self.change();   // exclusive until the end of scope
//            unwrap(list->revoke(entry, ...));
//        }
//
// A member that only reads the value and takes no argument is adapted:
// `c.property<kit::reading<&id>>("id", "...")` with `py::str id(const List&)`;
// `kit::changing<&fn>` likewise for `R fn(List&)`.
//
// A module function: the registration row's maker returns
// `kit::function<&canonicalize>(module, "jcs_canonicalize", "(value)", "Docstring.")`
// with `py::str canonicalize(py::handle value)`; it is a built-in function
// of the module (`__module__` "orvane", `__qualname__` its name).

#include <pybind11/pybind11.h>

#include <cstddef>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "python/borrowed.hpp"
#include "python/convert.hpp"
#include "python/errors.hpp"

namespace orvane::python::kit {

namespace py = pybind11;

template <class V>
class ClassBuilder;

// Defined once per class, in the class's own .cpp file.
template <class V>
void define(ClassBuilder<V>& c);

namespace detail {

// The object layout: the Python header, then the value.
template <class V>
struct Object {
    PyObject_HEAD V value;
};

template <class V>
V& value_of(PyObject* self) {
    return reinterpret_cast<Object<V>*>(self)->value;
}

// A call's parameters, read from its text signature.
struct Parameters {
    std::string function;             // for the messages: "is_revoked", or the class name
    std::vector<PyObject*> names;     // interned, kept for the life of the process
    std::vector<PyObject*> defaults;  // nullptr where the parameter is required or written "=..."
    Py_ssize_t required = 0;
};

// Reads "(self, a, b=None)" (the first parameter dropped when `has_self`);
// refuses a signature whose parameter count is not `count`.
Parameters parse_signature(const char* function, const char* signature, bool has_self, std::size_t count);
// The signature with a leading "self" written "$self", as CPython marks a
// parameter that binding fills.
std::string text_signature_doc(const char* name, const char* signature, bool has_self, const char* doc);

// Binds a vectorcall's arguments to `out` (count entries, borrowed); false
// with TypeError set for a wrong number or name.
bool bind_slow(const Parameters& parameters, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
               PyObject** out);
// The same for a (tuple, dict) call: the constructor's.
bool bind_tuple(const Parameters& parameters, PyObject* args, PyObject* kwargs, PyObject** out);

// The function's parameters, stored when its class or function is created.
template <auto Fn>
struct Binding {
    static inline Parameters parameters;
};

template <class F>
struct Traits;
template <class R, class... A>
struct Traits<R (*)(A...)> {
    using Result = R;
    using Args = std::tuple<A...>;
    static constexpr std::size_t arity = sizeof...(A);
};
template <class R, class... A>
struct Traits<R (*)(A...) noexcept> : Traits<R (*)(A...)> {};

template <auto Fn>
using ResultOf = typename Traits<decltype(Fn)>::Result;
template <auto Fn, std::size_t I>
using ArgOf = std::tuple_element_t<I, typename Traits<decltype(Fn)>::Args>;
template <auto Fn>
using SelfOf = std::remove_cvref_t<ArgOf<Fn, 0>>;

template <class P>
std::remove_cvref_t<P> argument_as(PyObject* value) {
    using D = std::remove_cvref_t<P>;
    if constexpr (std::is_same_v<D, py::handle>) {
        return py::handle(value);
    } else {
        static_assert(std::is_base_of_v<py::object, D>, "parameters are py::handle or py::object");
        return py::reinterpret_borrow<D>(value);
    }
}

// Calls Fn with the leading arguments `lead...` and the bound Python values,
// and returns a new reference to the result.
template <auto Fn, std::size_t Skip, class... Lead, std::size_t... I>
PyObject* invoke(PyObject* const* values, std::index_sequence<I...>, Lead&&... lead) {
    using R = ResultOf<Fn>;
    if constexpr (std::is_void_v<R>) {
        Fn(std::forward<Lead>(lead)..., argument_as<ArgOf<Fn, Skip + I>>(values[I])...);
        Py_RETURN_NONE;
    } else if constexpr (std::is_same_v<R, bool>) {
        const bool result = Fn(std::forward<Lead>(lead)..., argument_as<ArgOf<Fn, Skip + I>>(values[I])...);
        return Py_NewRef(result ? Py_True : Py_False);
    } else {
        static_assert(std::is_base_of_v<py::object, R>, "results are py::object, bool or void");
        R result = Fn(std::forward<Lead>(lead)..., argument_as<ArgOf<Fn, Skip + I>>(values[I])...);
        return result.release().ptr();
    }
}

// The common path of every call: bind, call, turn exceptions into Python errors.
template <auto Fn, std::size_t Skip, class... Lead>
PyObject* call(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, Lead&&... lead) noexcept {
    constexpr std::size_t count = Traits<decltype(Fn)>::arity - Skip;
    PyObject* bound[count + 1];
    PyObject* const* values = args;
    if (kwnames != nullptr || nargs != static_cast<Py_ssize_t>(count)) {
        if (!bind_slow(Binding<Fn>::parameters, args, nargs, kwnames, bound)) return nullptr;
        values = bound;
    }
    try {
        return invoke<Fn, Skip>(values, std::make_index_sequence<count>(), std::forward<Lead>(lead)...);
    } catch (py::error_already_set& error) {
        // Every refusal arrives this way; caught by type, it is not thrown
        // again to be sorted, which costs more than the refusal itself.
        error.restore();
        return nullptr;
    } catch (...) {
        restore_current_exception();
        return nullptr;
    }
}

template <auto Fn>
PyObject* method_call(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    return call<Fn, 1>(args, nargs, kwnames, value_of<SelfOf<Fn>>(self));
}

template <auto Fn>
PyObject* static_call(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    return call<Fn, 0>(args, nargs, kwnames);
}

template <auto Fn>
PyObject* getter(PyObject* self, void*) noexcept {
    return call<Fn, 1>(nullptr, 0, nullptr, value_of<SelfOf<Fn>>(self));
}

template <auto Fn>
int setter(PyObject* self, PyObject* value, void*) noexcept {
    if (value == nullptr) {
        PyErr_SetString(PyExc_AttributeError, "can't delete attribute");
        return -1;
    }
    PyObject* result = call<Fn, 1>(&value, 1, nullptr, value_of<SelfOf<Fn>>(self));
    if (result == nullptr) return -1;
    Py_DECREF(result);
    return 0;
}

int refuse_setting(PyObject* self, PyObject* value, void*) noexcept;

template <auto Fn>
PyObject* repr(PyObject* self) noexcept {
    return call<Fn, 1>(nullptr, 0, nullptr, value_of<SelfOf<Fn>>(self));
}

template <auto Fn>
Py_ssize_t length(PyObject* self) noexcept {
    try {
        return static_cast<Py_ssize_t>(Fn(value_of<SelfOf<Fn>>(self)));
    } catch (...) {
        restore_current_exception();
        return -1;
    }
}

template <class V>
void dealloc(PyObject* self) noexcept {
    std::destroy_at(&value_of<V>(self));
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
}

// A new object of the type holding the value; null with MemoryError set.
template <class V, class R>
PyObject* hold(PyTypeObject* type, R&& value) {
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) return nullptr;
    try {
        std::construct_at(&value_of<V>(self), std::forward<R>(value));
    } catch (...) {
        type->tp_free(self);
        Py_DECREF(type);
        throw;
    }
    return self;
}

template <class V, auto Fn>
PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
    constexpr std::size_t count = Traits<decltype(Fn)>::arity;
    PyObject* bound[count + 1];
    if (!bind_tuple(Binding<Fn>::parameters, args, kwargs, bound)) return nullptr;
    try {
        // The value is complete before the object exists.
        auto value = [&]<std::size_t... I>(std::index_sequence<I...>) {
            return Fn(argument_as<ArgOf<Fn, I>>(bound[I])...);
        }
        (std::make_index_sequence<count>());
        return hold<V>(type, std::move(value));
    } catch (py::error_already_set& error) {
        error.restore();
        return nullptr;
    } catch (...) {
        restore_current_exception();
        return nullptr;
    }
}

// What a builder has gathered; `create_type` makes the class from it.
struct ClassParts {
    std::string name;
    std::string doc;
    bool has_doc = false;   // false: no docstring at all, `__doc__` is None
    std::string signature;  // of the constructor; empty when there is none
    newfunc constructor = nullptr;
    reprfunc repr = nullptr;
    lenfunc length = nullptr;
    destructor dealloc = nullptr;
    Py_ssize_t basicsize = 0;
    std::vector<PyMethodDef> methods;
    std::vector<PyGetSetDef> properties;
};

// Keeps a text for the life of the process and returns it.
const char* keep(std::string text);
// Creates the class; throws py::error_already_set when CPython refuses.
PyTypeObject* create_type(ClassParts& parts);

template <auto Fn>
void store_parameters(const char* function, const char* signature, bool has_self, std::size_t count) {
    Binding<Fn>::parameters = parse_signature(function, signature, has_self, count);
}

template <class V>
struct Class {
    static inline PyTypeObject* type = nullptr;
    static inline const char* name = nullptr;
};

[[noreturn]] void raise_not_convertible(py::handle value, const char* name, const char* class_name);

}  // namespace detail

template <class V>
class ClassBuilder {
public:
    // The class's name (its `__qualname__`; `__module__` is "orvane") and docstring.
    void describe(const char* name, const char* doc) {
        parts_.name = name;
        parts_.doc = doc;
        parts_.has_doc = true;
    }

    // A class whose `__doc__` stays None: a read-only view that Python only
    // receives and never builds.
    void describe(const char* name) { parts_.name = name; }

    // `V construct(py::handle...)`; the signature goes on the class.
    template <auto Fn>
    void constructor(const char* signature) {
        detail::store_parameters<Fn>(parts_.name.c_str(), signature, false, detail::Traits<decltype(Fn)>::arity);
        parts_.signature = signature;
        parts_.constructor = &detail::construct<V, Fn>;
    }

    template <auto Fn>
    void method(const char* name, const char* signature, const char* doc) {
        static_assert(std::is_same_v<detail::SelfOf<Fn>, V>, "a method's first parameter is the class's value");
        detail::store_parameters<Fn>(name, signature, true, detail::Traits<decltype(Fn)>::arity - 1);
        add_method(name, signature, doc, true, reinterpret_cast<void (*)()>(&detail::method_call<Fn>), 0);
    }

    template <auto Fn>
    void static_method(const char* name, const char* signature, const char* doc) {
        detail::store_parameters<Fn>(name, signature, false, detail::Traits<decltype(Fn)>::arity);
        add_method(name, signature, doc, false, reinterpret_cast<void (*)()>(&detail::static_call<Fn>), METH_STATIC);
    }

    // Read-only when no setter is given: setting raises AttributeError
    // "can't set attribute", deleting "can't delete attribute".
    template <auto Get, auto Set = nullptr>
    void property(const char* name, const char* doc) {
        static_assert(std::is_same_v<detail::SelfOf<Get>, V>, "a getter's parameter is the class's value");
        setter set = &detail::refuse_setting;
        if constexpr (Set != nullptr) {
            static_assert(std::is_same_v<detail::SelfOf<Set>, V>, "a setter's first parameter is the class's value");
            detail::store_parameters<Set>(name, "(self, value)", true, 1);
            set = &detail::setter<Set>;
        }
        parts_.properties.push_back({detail::keep(name), &detail::getter<Get>, set, detail::keep(doc), nullptr});
    }

    template <auto Fn>
    void repr() {
        static_assert(std::is_same_v<detail::SelfOf<Fn>, V>, "repr's parameter is the class's value");
        parts_.repr = &detail::repr<Fn>;
    }

    // `len(obj)`: Fn returns a std::size_t.
    template <auto Fn>
    void length() {
        static_assert(std::is_same_v<detail::SelfOf<Fn>, V>, "length's parameter is the class's value");
        static_assert(std::is_same_v<detail::ResultOf<Fn>, std::size_t>, "a length is a std::size_t");
        parts_.length = &detail::length<Fn>;
    }

    detail::ClassParts& parts() { return parts_; }

private:
    void add_method(const char* name, const char* signature, const char* doc, bool has_self, void (*call)(),
                    int flags) {
        parts_.methods.push_back({detail::keep(name), reinterpret_cast<PyCFunction>(call),
                                  METH_FASTCALL | METH_KEYWORDS | flags,
                                  detail::keep(detail::text_signature_doc(name, signature, has_self, doc))});
    }

    detail::ClassParts parts_;
};

// The class, created on its first need and kept for the life of the process.
// A failed creation raises and is tried again on the next need.
template <class V>
PyTypeObject* type() {
    using State = detail::Class<V>;
    if (State::type == nullptr) {
        ClassBuilder<V> builder;
        define<V>(builder);
        detail::ClassParts& parts = builder.parts();
        parts.basicsize = sizeof(detail::Object<V>);
        parts.dealloc = &detail::dealloc<V>;
        State::type = detail::create_type(parts);
        State::name = detail::keep(parts.name);
    }
    return State::type;
}

// The class object, for the registration row.
template <class V>
py::object class_object() {
    return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(type<V>()));
}

// A new Python object of V's class holding the value.
template <class V>
py::object wrap(V value) {
    PyObject* self = detail::hold<V>(type<V>(), std::move(value));
    if (self == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(self);
}

// The value inside an object of V's class, or null for any other object.
template <class V>
V* find(py::handle value) {
    if (Py_TYPE(value.ptr()) != type<V>()) return nullptr;
    return &detail::value_of<V>(value.ptr());
}

// The value inside an argument that must be an object of V's class, or a
// TypeError "argument '{name}': '{type}' object cannot be converted to '{Cls}'".
// The reference lives as long as the Python object.
template <class V>
V& argument(py::handle value, const char* name) {
    V* found = find<V>(value);
    if (found == nullptr) detail::raise_not_convertible(value, name, detail::Class<V>::name);
    return *found;
}

// The values inside a list or tuple argument whose elements are objects of
// V's class, read where they are, in order. `items` is the list or tuple (or,
// for another kind of sequence, a new list of its elements) and keeps every
// element alive; a list can still change under the pointers, so use them
// before any Python code runs. A lone str, a set, a dict or an iterator is
// refused with a TypeError naming the argument, as is an element of another
// class.
template <class V>
struct ArgumentRefs {
    py::object items;
    std::vector<const V*> values;
};

template <class V>
ArgumentRefs<V> argument_refs(py::handle value, const char* name) {
    if (PyUnicode_Check(value.ptr())) raise_argument_type_error(name, "Can't extract `str` to `Vec`");
    if (!PySequence_Check(value.ptr()))
        raise_argument_type_error(name, "'" + type_name(value) + "' object cannot be converted to 'Sequence'");
    ArgumentRefs<V> refs{py::reinterpret_steal<py::object>(PySequence_Fast(value.ptr(), "")), {}};
    if (!refs.items) throw py::error_already_set();
    const Py_ssize_t size = PySequence_Fast_GET_SIZE(refs.items.ptr());
    refs.values.reserve(static_cast<std::size_t>(size));
    for (Py_ssize_t i = 0; i < size; ++i)
        refs.values.push_back(&argument<V>(PySequence_Fast_GET_ITEM(refs.items.ptr(), i), name));
    return refs;
}

// The values of such an argument, each copied in order.
template <class V>
std::vector<V> argument_list(py::handle value, const char* name) {
    const ArgumentRefs<V> refs = argument_refs<V>(value, name);
    std::vector<V> out;
    out.reserve(refs.values.size());
    for (const V* item : refs.values) out.push_back(*item);
    return out;
}

// A built-in function of the module: `R fn(py::handle...)`.
py::object make_function(py::module_& module, const char* name, const char* signature, const char* doc, void (*call)());

template <auto Fn>
py::object function(py::module_& module, const char* name, const char* signature, const char* doc) {
    detail::store_parameters<Fn>(name, signature, false, detail::Traits<decltype(Fn)>::arity);
    return make_function(module, name, signature, doc, reinterpret_cast<void (*)()>(&detail::static_call<Fn>));
}

}  // namespace orvane::python::kit
