#pragma once

// The Python Scope for other bindings: `kit::wrap(scope)` makes a Scope
// object and `kit::argument<core::Scope>(value, "name")` reads one.

#include "core/delegation/scope.hpp"
#include "python/binding_kit.hpp"

namespace orvane::python::kit {

template <>
void define<core::Scope>(ClassBuilder<core::Scope>& c);
}  // namespace orvane::python::kit
