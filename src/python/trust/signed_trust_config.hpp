#pragma once

// The Python SignedTrustConfig for the trust registry, which makes and reads
// it. A configuration never changes after export or reading, so the object
// holds its core record as it is.

#include "core/trust/signed_trust_config.hpp"
#include "python/binding_kit.hpp"

namespace orvane::python::kit {

// Defined in signed_trust_config.cpp.
template <>
void define<core::SignedTrustConfig>(ClassBuilder<core::SignedTrustConfig>& c);

}  // namespace orvane::python::kit
