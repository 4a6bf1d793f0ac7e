#pragma once

// The Python DelegationToken for other bindings: `kit::wrap(token)` makes a
// DelegationToken object and `kit::argument<core::DelegationToken>(value,
// "name")` reads one. The class has no constructor: tokens come from mint,
// attenuate and from_cbor.

#include "core/delegation/token.hpp"
#include "python/binding_kit.hpp"

namespace orvane::python::kit {

template <>
void define<core::DelegationToken>(ClassBuilder<core::DelegationToken>& c);

}  // namespace orvane::python::kit
