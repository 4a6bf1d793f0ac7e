#pragma once

// The Python PopChallenge and ProofOfPossession for other bindings:
// `kit::wrap(value)` makes an object of either class and
// `kit::argument<core::PopChallenge>(value, "name")` reads one. A
// ProofOfPossession has no constructor: proofs come from
// DelegationToken.prove_possession and from_cbor.

#include "core/delegation/pop.hpp"
#include "python/binding_kit.hpp"

namespace orvane::python::kit {

template <>
void define<core::PopChallenge>(ClassBuilder<core::PopChallenge>& c);

template <>
void define<core::ProofOfPossession>(ClassBuilder<core::ProofOfPossession>& c);

}  // namespace orvane::python::kit
