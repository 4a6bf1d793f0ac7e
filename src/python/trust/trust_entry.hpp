#pragma once

// The Python TrustEntry for the other trust classes. An entry's key-history
// address can be set from Python, so the object holds its record behind the
// borrow flag; every class that hands out an entry wraps a copy of its own.

#include <pybind11/pybind11.h>

#include <string_view>

#include "core/trust/trust_entry.hpp"
#include "core/trust/trust_level.hpp"
#include "python/binding_kit.hpp"
#include "python/borrowed.hpp"

namespace orvane::python {

namespace py = pybind11;

using TrustEntryValue = kit::Borrowed<core::TrustEntry>;

// A level as Python gives it, or ValueError "unknown trust level '...'".
core::TrustLevel parse_trust_level_or_raise(std::string_view text);

// A new TrustEntry object holding a copy of the entry.
py::object wrap_trust_entry(const core::TrustEntry& entry);

}  // namespace orvane::python

namespace orvane::python::kit {

// Defined in trust_entry.cpp.
template <>
void define<TrustEntryValue>(ClassBuilder<TrustEntryValue>& c);

}  // namespace orvane::python::kit
