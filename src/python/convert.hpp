#pragma once

// Argument and result conversion shared by every binding. Arguments arrive as
// Python objects and are converted here, so that every class refuses wrong
// types with the same texts: a TypeError names the argument ("argument 'x':
// ..."), an integer out of its parameter's range raises OverflowError, text is
// only `str`, bytes only `bytes`, and a list of texts refuses a lone `str`.

#include <pybind11/pybind11.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "base/rfc3339.hpp"

namespace orvane::python {

namespace py = pybind11;

// Sets the Python error of the class with the message as its only argument.
// Every error text the module raises is made here: a message that quotes
// bytes that are not UTF-8 shows them escaped instead of failing to become
// text, and one holding NUL characters is not cut short.
void set_python_error(PyObject* type, std::string message);
// Sets it and throws, for code that unwinds to the binding's boundary.
[[noreturn]] void raise_python_error(PyObject* type, std::string message);

[[noreturn]] void raise_type_error(const std::string& message);
[[noreturn]] void raise_value_error(const std::string& message);
[[noreturn]] void raise_overflow_error(const std::string& message);
[[noreturn]] void raise_argument_type_error(const char* name, const std::string& message);

// The `__name__` of an object's type, or the empty text if it cannot be read.
std::string type_name(py::handle value);

std::string to_text(py::handle value, const char* name);
// The UTF-8 text of a `str` argument without a copy; valid while the object
// lives (the caller's reference keeps it), since `str` never changes and
// keeps the UTF-8 form it hands out. For documents read whole.
std::string_view text_view(py::handle value, const char* name);
// None as absent, else a text as to_text reads it.
std::optional<std::string> to_text_or_none(py::handle value, const char* name);
// A new `str` holding the UTF-8 text.
py::str from_text(std::string_view text);
// None when absent, else a new `str`.
py::object from_optional_text(const std::optional<std::string>& text);
base::Bytes to_bytes(py::handle value, const char* name);
// The contents of a `bytes` argument without a copy; valid while the object
// lives (the caller's reference keeps it), since `bytes` never changes.
base::ByteView bytes_view(py::handle value, const char* name);
// A new `bytes` holding a copy.
py::bytes from_bytes(base::ByteView bytes);
std::vector<std::string> to_text_list(py::handle value, const char* name);
// A new list of new `str` objects.
py::list from_text_list(const std::vector<std::string>& texts);
bool to_bool(py::handle value, const char* name);

// Any Python integer (bool included, or an object with __index__) that fits
// the target type; anything else is a TypeError naming the argument.
std::uint64_t to_u64(py::handle value, const char* name);
std::int64_t to_i64(py::handle value, const char* name);

template <class T>
T to_unsigned(py::handle value, const char* name) {
    static_assert(std::is_unsigned_v<T>);
    const std::uint64_t wide = to_u64(value, name);
    if (wide > std::numeric_limits<T>::max()) raise_overflow_error("out of range integral type conversion attempted");
    return static_cast<T>(wide);
}

// None as absent, else an integer as to_unsigned reads it.
template <class T>
std::optional<T> to_unsigned_or_none(py::handle value, const char* name) {
    if (value.is_none()) return std::nullopt;
    return to_unsigned<T>(value, name);
}

// Instants are timezone-aware `datetime` values in UTC: a naive one is a
// TypeError "expected a datetime with non-None tzinfo", another zone a
// ValueError "expected datetime.timezone.utc". Results carry
// datetime.timezone.utc and are truncated to whole microseconds.
base::Instant to_instant(py::handle value, const char* name);
py::object from_instant(base::Instant instant);

// Unix seconds, a plain integer (a `datetime` is a TypeError), as the instant
// of that whole second. Only the years 1 to 9999 are dates of the system; the
// rest raise ValueError "{name} out of range", so that an audit instant is
// never one no record could carry.
base::Instant to_epoch_instant(py::handle value, const char* name);

// Fails when a value was given as None for an argument whose default is not None.
void require_not_none(py::handle value, const char* name, const char* expected);

// Per-object exclusive access for the objects that change in place: a shared
// borrow while reading, an exclusive one while changing. A conflicting access
// raises RuntimeError instead of observing a half-done change.
class BorrowFlag {
public:
    class Shared {
    public:
        explicit Shared(BorrowFlag& flag);
        ~Shared();
        Shared(const Shared&) = delete;
        Shared& operator=(const Shared&) = delete;

    private:
        BorrowFlag& flag_;
    };
    class Exclusive {
    public:
        explicit Exclusive(BorrowFlag& flag);
        ~Exclusive();
        Exclusive(const Exclusive&) = delete;
        Exclusive& operator=(const Exclusive&) = delete;

    private:
        BorrowFlag& flag_;
    };

    Shared borrow() { return Shared(*this); }
    Exclusive borrow_mut() { return Exclusive(*this); }

private:
    // 0 free, > 0 shared readers, -1 held exclusively.
    int state_ = 0;
};

}  // namespace orvane::python
