#pragma once

// The Python DelegationChain and ChainEntry, the audit view of a token's
// hops: `kit::wrap(chain)` makes a DelegationChain object. Neither class has
// a constructor; Python receives them from DelegationToken.chain().

#include "core/delegation/token.hpp"
#include "python/binding_kit.hpp"

namespace orvane::python::kit {

template <>
void define<core::DelegationChain>(ClassBuilder<core::DelegationChain>& c);

template <>
void define<core::ChainEntry>(ClassBuilder<core::ChainEntry>& c);

}  // namespace orvane::python::kit
