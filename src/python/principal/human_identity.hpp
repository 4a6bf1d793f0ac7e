#pragma once

// The Python HumanIdentity holds the core human identity. Other domains make
// one (the OIDC principal's `human_identity()`) with `kit::wrap(record)`.

#include "core/principal/principal.hpp"
#include "python/binding_kit.hpp"

namespace orvane::python::kit {

template <>
void define<core::HumanIdentity>(ClassBuilder<core::HumanIdentity>& c);

}  // namespace orvane::python::kit
