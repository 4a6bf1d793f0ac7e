/*
 * Implements the conversions between Python objects and core values that every binding shares, and
 * the error helpers they fail through. Each to_* reader checks the Python type first and raises a
 * TypeError that names the argument; each from_* writer builds a new Python object. Integer
 * readers go through __index__ and re-raise the interpreter's own TypeError with the argument's
 * name. Datetime readers require UTC before turning the fields into Unix seconds, and the writer
 * does the reverse with floor division. BorrowFlag's two guards count readers and a writer on a
 * single int.
 */
#include "python/convert.hpp"

#include <datetime.h>

#include <chrono>

#include <pybind11/stl.h>

#include "base/utf8.hpp"

namespace orvane::python {

void set_python_error(PyObject* type, std::string message) {
    // PyErr_SetObject takes its own reference to the str, and the temporary py::str drops ours at
    // the end of the statement.
    PyErr_SetObject(type, from_text(base::escape_malformed_utf8(std::move(message))).ptr());
}

void raise_python_error(PyObject* type, std::string message) {
    set_python_error(type, std::move(message));
    // error_already_set picks up the error just set, so pybind11 passes that exact exception to
    // Python when the stack unwinds to the binding.
    throw py::error_already_set();
}

void raise_type_error(const std::string& message) { raise_python_error(PyExc_TypeError, message); }

void raise_value_error(const std::string& message) { raise_python_error(PyExc_ValueError, message); }

void raise_overflow_error(const std::string& message) { raise_python_error(PyExc_OverflowError, message); }

void raise_argument_type_error(const char* name, const std::string& message) {
    // Example: name "tools" and message "x" give the text "argument 'tools': x".
    raise_type_error(std::string("argument '") + name + "': " + message);
}

std::string type_name(py::handle value) {
    // GetAttrString returns a new reference, released below. If __name__ cannot be read, the error
    // is cleared and the text is empty, so building an error message never raises a second error.
    PyObject* name = PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(value.ptr())), "__name__");
    if (name == nullptr) {
        PyErr_Clear();
        return {};
    }
    std::string out;
    // A __name__ that is not a str, or whose UTF-8 form fails, also yields the empty text.
    if (PyUnicode_Check(name)) {
        Py_ssize_t size = 0;
        if (const char* text = PyUnicode_AsUTF8AndSize(name, &size)) {
            out.assign(text, static_cast<std::size_t>(size));
        } else {
            PyErr_Clear();
        }
    }
    Py_DECREF(name);
    return out;
}

namespace {

std::string cannot_convert(py::handle value, const char* target) {
    // Example: an int passed where text is wanted gives "'int' object cannot be converted to
    // 'PyString'".
    return "'" + type_name(value) + "' object cannot be converted to '" + target + "'";
}

// Re-raises a TypeError of the interpreter's own conversion with the argument named.
[[noreturn]] void rename_type_error(const char* name) {
    // PyErr_Fetch removes the pending error and hands its three references to this function, which
    // must either release them or restore them.
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    // Only a TypeError is renamed. Any other error, such as the OverflowError for a too-large
    // integer, is restored unchanged and rethrown.
    if (type != nullptr && PyErr_GivenExceptionMatches(type, PyExc_TypeError)) {
        // Normalizing makes value an exception instance, so str() of it gives the interpreter's
        // message.
        PyErr_NormalizeException(&type, &value, &traceback);
        PyObject* text = value != nullptr ? PyObject_Str(value) : nullptr;
        std::string message;
        if (text != nullptr) {
            Py_ssize_t size = 0;
            if (const char* utf8 = PyUnicode_AsUTF8AndSize(text, &size)) message.assign(utf8, size);
            Py_DECREF(text);
        }
        // The message has been copied out, so the old error's references are released before the
        // renamed TypeError takes its place.
        PyErr_Clear();
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(traceback);
        raise_argument_type_error(name, message);
    }
    PyErr_Restore(type, value, traceback);
    throw py::error_already_set();
}

}  // namespace

// Copies the view, so the result outlives the str it came from.
std::string to_text(py::handle value, const char* name) { return std::string(text_view(value, name)); }

std::string_view text_view(py::handle value, const char* name) {
    // str and its subclasses pass; bytes and every other type are refused rather than coerced.
    if (!PyUnicode_Check(value.ptr())) raise_argument_type_error(name, cannot_convert(value, "PyString"));
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
    if (utf8 == nullptr) throw py::error_already_set();  // unpaired surrogate
    return {utf8, static_cast<std::size_t>(size)};
}

std::optional<std::string> to_text_or_none(py::handle value, const char* name) {
    if (value.is_none()) return std::nullopt;
    return to_text(value, name);
}

py::str from_text(std::string_view text) { return {text.data(), text.size()}; }

py::object from_optional_text(const std::optional<std::string>& text) {
    if (!text) return py::none();
    return from_text(*text);
}

base::Bytes to_bytes(py::handle value, const char* name) {
    const base::ByteView view = bytes_view(value, name);
    return {view.begin(), view.end()};
}

base::ByteView bytes_view(py::handle value, const char* name) {
    // bytes and its subclasses pass; bytearray and memoryview are refused.
    if (!PyBytes_Check(value.ptr())) raise_argument_type_error(name, cannot_convert(value, "PyBytes"));
    const auto* data = reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(value.ptr()));
    return {data, static_cast<std::size_t>(PyBytes_GET_SIZE(value.ptr()))};
}

py::bytes from_bytes(base::ByteView bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

std::vector<std::string> to_text_list(py::handle value, const char* name) {
    // A str is itself a sequence of one-character strs, so it is refused first; otherwise "abc"
    // would become the list a, b, c.
    if (PyUnicode_Check(value.ptr())) raise_argument_type_error(name, "Can't extract `str` to `Vec`");
    if (!PySequence_Check(value.ptr())) raise_argument_type_error(name, cannot_convert(value, "Sequence"));
    const Py_ssize_t size = PySequence_Size(value.ptr());
    // A size of -1 means the sequence raised, for example one without __len__. If that error is a
    // TypeError, it goes out carrying the argument's name.
    if (size < 0) rename_type_error(name);
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(size));
    for (Py_ssize_t i = 0; i < size; ++i) {
        // GetItem returns a new reference, which reinterpret_steal owns and releases on each
        // iteration; a null item means the sequence raised.
        const py::object item = py::reinterpret_steal<py::object>(PySequence_GetItem(value.ptr(), i));
        if (!item) rename_type_error(name);
        // Each item must be a str. A bad item's TypeError names the list argument, not the item's
        // position.
        out.push_back(to_text(item, name));
    }
    return out;
}

bool to_bool(py::handle value, const char* name) {
    if (!PyBool_Check(value.ptr())) raise_argument_type_error(name, cannot_convert(value, "PyBool"));
    // bool has only the two singletons, so comparing identity with True decides the value.
    return value.ptr() == Py_True;
}

std::uint64_t to_u64(py::handle value, const char* name) {
    // PyNumber_Index accepts int, bool and objects with __index__. A float or a str fails here,
    // and its TypeError is renamed below.
    const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!index) rename_type_error(name);
    const unsigned long long v = PyLong_AsUnsignedLongLong(index.ptr());
    // All ones is the error marker for the unsigned read. A negative value or one past 64 bits
    // leaves OverflowError set, which is rethrown without renaming.
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw py::error_already_set();
    return v;
}

std::int64_t to_i64(py::handle value, const char* name) {
    const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!index) rename_type_error(name);
    const long long v = PyLong_AsLongLong(index.ptr());
    // -1 is also a real value, so only a pending error marks failure; a value outside the signed
    // 64-bit range raises OverflowError.
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    return v;
}

namespace {

const PyDateTime_CAPI* datetime_api() {
    // The datetime C API is imported on first use; later calls reuse the pointer that
    // PyDateTime_IMPORT stored.
    if (PyDateTimeAPI == nullptr) {
        PyDateTime_IMPORT;
        if (PyDateTimeAPI == nullptr) throw py::error_already_set();
    }
    return PyDateTimeAPI;
}

}  // namespace

base::Instant to_instant(py::handle value, const char* name) {
    const PyDateTime_CAPI* api = datetime_api();
    PyObject* object = value.ptr();
    // Subclasses of datetime pass. A plain date fails, since date is not a subtype of datetime.
    if (!PyObject_TypeCheck(object, api->DateTimeType)) {
        raise_argument_type_error(name, cannot_convert(value, "PyDateTime"));
    }
    PyObject* tzinfo = PyDateTime_DATE_GET_TZINFO(object);
    if (tzinfo == Py_None) raise_argument_type_error(name, "expected a datetime with non-None tzinfo");
    // The zone is compared for equality, not identity, with timezone.utc, so another zone object
    // with a zero offset also passes.
    const int same = PyObject_RichCompareBool(tzinfo, api->TimeZone_UTC, Py_EQ);
    if (same < 0) throw py::error_already_set();
    // A zone with a different offset is a ValueError rather than a TypeError, since the argument's
    // type was right.
    if (same == 0) raise_value_error("expected datetime.timezone.utc");

    using namespace std::chrono;
    const year_month_day date{year{PyDateTime_GET_YEAR(object)},
                              month{static_cast<unsigned>(PyDateTime_GET_MONTH(object))},
                              day{static_cast<unsigned>(PyDateTime_GET_DAY(object))}};
    // sys_days counts days from the Unix epoch and is negative before it. Example: day 1 at
    // 01:00:30 gives 86400 + 3600 + 30 = 90030 seconds.
    const std::int64_t days = sys_days(date).time_since_epoch().count();
    const std::int64_t seconds = days * 86400 + PyDateTime_DATE_GET_HOUR(object) * 3600 +
                                 PyDateTime_DATE_GET_MINUTE(object) * 60 + PyDateTime_DATE_GET_SECOND(object);
    // Microseconds become nanoseconds; the largest, 999999, gives 999999000, which fits in 32
    // bits.
    return {seconds, static_cast<std::uint32_t>(PyDateTime_DATE_GET_MICROSECOND(object)) * 1000u};
}

py::object from_instant(base::Instant instant) {
    // datetime holds the years 1 to 9999, the system's dates, so no instant a
    // reader accepted fails here. The range is still checked on the seconds,
    // before any calendar arithmetic: std::chrono's year is 16 bits wide, so a
    // date of the year 65537 would come out as one of the year 1.
    if (!base::is_representable_instant(instant.unix_seconds)) {
        raise_value_error("timestamp is out of the range of datetime");
    }
    const PyDateTime_CAPI* api = datetime_api();
    using namespace std::chrono;
    // Floor division, so times before the epoch fall on the previous day. Example: -1 gives days
    // -1 and second_of_day 86399; -86400 gives days -1 and second_of_day 0.
    const std::int64_t days =
        instant.unix_seconds >= 0 ? instant.unix_seconds / 86400 : -((-instant.unix_seconds + 86399) / 86400);
    const std::int64_t second_of_day = instant.unix_seconds - days * 86400;
    const year_month_day date{sys_days{std::chrono::days{days}}};
    const int y = static_cast<int>(date.year());
    // Nanoseconds below a whole microsecond are dropped by the division. The call returns a new
    // reference, or null with an error set.
    PyObject* result = api->DateTime_FromDateAndTime(
        y, static_cast<int>(static_cast<unsigned>(date.month())), static_cast<int>(static_cast<unsigned>(date.day())),
        static_cast<int>(second_of_day / 3600), static_cast<int>(second_of_day / 60 % 60),
        static_cast<int>(second_of_day % 60), static_cast<int>(instant.nanos / 1000), api->TimeZone_UTC,
        api->DateTimeType);
    if (result == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(result);
}

base::Instant to_epoch_instant(py::handle value, const char* name) {
    // A datetime has no __index__, so to_i64 refuses it with a TypeError before the range check.
    const std::int64_t seconds = to_i64(value, name);
    // Out of range is a ValueError, not an OverflowError, and its message is prefixed with the
    // argument's own name.
    if (!base::is_representable_instant(seconds)) raise_value_error(std::string(name) + " out of range");
    return base::Instant{seconds, 0};
}

void require_not_none(py::handle value, const char* name, const char* expected) {
    // The text follows the cannot_convert form, with NoneType as the type name.
    if (value.is_none())
        raise_argument_type_error(name, std::string("'NoneType' object cannot be converted to '") + expected + "'");
}

BorrowFlag::Shared::Shared(BorrowFlag& flag) : flag_(flag) {
    // A negative state means an exclusive holder; any number of shared borrows may stack on top of
    // one another.
    if (flag_.state_ < 0) {
        PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
        throw py::error_already_set();
    }
    ++flag_.state_;
}
BorrowFlag::Shared::~Shared() { --flag_.state_; }

BorrowFlag::Exclusive::Exclusive(BorrowFlag& flag) : flag_(flag) {
    // Any reader or writer blocks an exclusive borrow, so the state must be exactly zero.
    if (flag_.state_ != 0) {
        PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
        throw py::error_already_set();
    }
    flag_.state_ = -1;
}
// Resetting to 0 is enough: an exclusive borrow only starts from 0, and no other borrow can begin
// while it is held.
BorrowFlag::Exclusive::~Exclusive() { flag_.state_ = 0; }

py::list from_text_list(const std::vector<std::string>& texts) {
    py::list out;
    for (const std::string& text : texts) out.append(from_text(text));
    return out;
}

}  // namespace orvane::python
