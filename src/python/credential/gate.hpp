#pragma once

// The Python Gate for other bindings: `kit::wrap(gate)` makes a Gate object
// and `kit::argument<core::Gate>(value, "name")` reads one.

#include <type_traits>

#include "core/credential/gate.hpp"
#include "python/binding_kit.hpp"

namespace orvane::python::kit {

template <>
void define<core::Gate>(ClassBuilder<core::Gate>& c);

// CapabilityClaims, still on pybind11, returns its gates with py::cast.
template <>
struct Bridged<core::Gate> : std::true_type {};

}  // namespace orvane::python::kit
