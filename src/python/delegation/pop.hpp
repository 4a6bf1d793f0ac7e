#pragma once

// The Python PopChallenge, ProofOfPossession and Presentation for other
// bindings: `kit::wrap(value)` makes an object of each class and
// `kit::argument<core::PopChallenge>(value, "name")` reads one. A
// ProofOfPossession has no constructor: proofs come from
// DelegationToken.prove_possession and from_cbor; presentations from
// Presentation.create, from_cbor and from_a2a_header.

#include "core/delegation/pop.hpp"
#include "python/binding_kit.hpp"

namespace orvane::python::kit {

template <>
void define<core::PopChallenge>(ClassBuilder<core::PopChallenge>& c);

template <>
void define<core::ProofOfPossession>(ClassBuilder<core::ProofOfPossession>& c);

template <>
void define<core::Presentation>(ClassBuilder<core::Presentation>& c);

}  // namespace orvane::python::kit
