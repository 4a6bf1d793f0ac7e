#pragma once

// The Python approval classes for other bindings: `kit::wrap(value)` makes an
// object of the class and `kit::argument<V>(value, "name")` reads one.
// ApprovalEvidence, ApproverEntry and ApproverDirectory hold their core
// records, which never change after creation; ConsumedApprovals grows in
// place, so it holds its set behind the borrow flag.

#include <pybind11/pybind11.h>

#include <cstddef>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "core/approval/approval_evidence.hpp"
#include "core/approval/approver_directory.hpp"
#include "core/error.hpp"
#include "python/binding_kit.hpp"
#include "python/borrowed.hpp"
#include "python/convert.hpp"
#include "python/errors.hpp"

namespace orvane::python {

namespace py = pybind11;

using ConsumedApprovalsValue = kit::Borrowed<core::ConsumedApprovals>;

// A sequence (list, tuple) of objects of V's class, each copied in order; a
// lone str, a set, a dict or an iterator is refused with a TypeError naming
// the argument, as is an element of another class.
template <class V>
std::vector<V> to_object_list(py::handle value, const char* name) {
    if (PyUnicode_Check(value.ptr())) raise_argument_type_error(name, "Can't extract `str` to `Vec`");
    if (!PySequence_Check(value.ptr()))
        raise_argument_type_error(name, "'" + type_name(value) + "' object cannot be converted to 'Sequence'");
    const py::object items = py::reinterpret_steal<py::object>(PySequence_Fast(value.ptr(), ""));
    if (!items) throw py::error_already_set();
    const Py_ssize_t size = PySequence_Fast_GET_SIZE(items.ptr());
    std::vector<V> out;
    out.reserve(static_cast<std::size_t>(size));
    for (Py_ssize_t i = 0; i < size; ++i)
        out.push_back(kit::argument<V>(PySequence_Fast_GET_ITEM(items.ptr(), i), name));
    return out;
}

}  // namespace orvane::python

namespace orvane::python::kit {

// Defined in evidence.cpp, directory.cpp and consumed.cpp.
template <>
void define<core::ApprovalEvidence>(ClassBuilder<core::ApprovalEvidence>& c);
template <>
void define<core::ApproverEntry>(ClassBuilder<core::ApproverEntry>& c);
template <>
void define<core::ApproverDirectory>(ClassBuilder<core::ApproverDirectory>& c);
template <>
void define<ConsumedApprovalsValue>(ClassBuilder<ConsumedApprovalsValue>& c);

}  // namespace orvane::python::kit
