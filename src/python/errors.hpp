#pragma once

#include <pybind11/pybind11.h>

#include "core/error.hpp"

namespace orvane::python {

namespace py = pybind11;

// The exception class of an error kind, created on first need and kept for
// the life of the process.
py::handle exception_class_for(core::ErrorKind kind);

// Raises the error as its exception class with the message as the only
// argument. Every binding passes core errors through here.
[[noreturn]] void raise_error(const core::Error& error);

// Unwraps a core result or raises its error.
template <class T>
T unwrap(std::expected<T, core::Error> result) {
    if (!result) raise_error(result.error());
    return std::move(*result);
}
inline void unwrap(std::expected<void, core::Error> result) {
    if (!result) raise_error(result.error());
}

// Raises a JSON failure of the records that report it as ValueError rather
// than as the Json kind's SerializationError: "SerializationError: "
// followed by the reader's own description (what went wrong and where).
// Errors of any other kind raise their exception class as usual.
[[noreturn]] void raise_json_as_value_error(const core::Error& error);

// Unwraps such a record's reading result.
template <class T>
T unwrap_json(std::expected<T, core::Error> result) {
    if (!result) raise_json_as_value_error(result.error());
    return std::move(*result);
}

// The binding layer's panic exception: a BaseException subclass for an
// unexpected C++ failure, so that ordinary `except Exception` handlers do not
// swallow a broken invariant.
py::handle panic_exception();

// Rethrows the exception in flight as the right Python error: Python errors
// pass unchanged, anything else becomes the panic exception.
void translate_exception(std::exception_ptr error);

// Sets the Python error for the C++ exception being handled; call it only
// inside a catch block. It is what reaches CPython from every binding: a
// Python error as raised, MemoryError for an exhausted allocation, anything
// else the panic exception.
void restore_current_exception() noexcept;

// The 17 exception classes, by index in registration order.
inline constexpr int kExceptionCount = 17;
const char* exception_name(int index);
py::handle exception_class(int index);

}  // namespace orvane::python
