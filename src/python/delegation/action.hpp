#pragma once

// The Python Action for other bindings: `kit::argument<core::Action>(value,
// "name")` reads one.

#include "core/delegation/action.hpp"
#include "python/binding_kit.hpp"

namespace orvane::python::kit {

template <>
void define<core::Action>(ClassBuilder<core::Action>& c);
}  // namespace orvane::python::kit
