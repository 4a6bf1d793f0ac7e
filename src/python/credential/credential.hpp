#pragma once

// The Python CapabilityCredential and LinkedDataProof for other bindings:
// neither changes after creation, so each holds its core record, and
// `kit::wrap(record)` makes a new object of its class.

#include <pybind11/pybind11.h>

#include "core/credential/credential.hpp"
#include "python/binding_kit.hpp"

namespace orvane::python {

namespace py = pybind11;

// The record inside a CapabilityCredential argument, or a TypeError
// "argument '{name}': '{type}' object cannot be converted to
// 'CapabilityCredential'".
const core::CapabilityCredential& to_credential(py::handle value, const char* name);

}  // namespace orvane::python

namespace orvane::python::kit {

template <>
void define<core::LinkedDataProof>(ClassBuilder<core::LinkedDataProof>& c);

template <>
void define<core::CapabilityCredential>(ClassBuilder<core::CapabilityCredential>& c);

}  // namespace orvane::python::kit
