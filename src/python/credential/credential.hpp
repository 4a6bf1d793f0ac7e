#pragma once

// The Python CapabilityCredential and LinkedDataProof are bound directly to
// their core records: neither changes after creation, so `py::cast` of a core
// credential makes a new Python object once the classes are registered.

#include <pybind11/pybind11.h>

#include "core/credential/credential.hpp"

namespace orvane::python {

namespace py = pybind11;

// The record inside a CapabilityCredential argument, or a TypeError
// "argument '{name}': '{type}' object cannot be converted to
// 'CapabilityCredential'".
const core::CapabilityCredential& to_credential(py::handle value, const char* name);

}  // namespace orvane::python
