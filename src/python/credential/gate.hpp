#pragma once

// The Python Gate for other bindings: `kit::wrap(gate)` makes a Gate object
// and `kit::argument<core::Gate>(value, "name")` reads one.

#include "core/credential/gate.hpp"
#include "python/binding_kit.hpp"

namespace orvane::python::kit {

template <>
void define<core::Gate>(ClassBuilder<core::Gate>& c);
}  // namespace orvane::python::kit
