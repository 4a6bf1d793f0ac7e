#pragma once

// The Python decision-record classes for other bindings: `kit::wrap(value)`
// makes an object of the class and `kit::argument<V>(value, "name")` reads
// one. AuthzDecision and AdrCheckpoint hold their core records, which never
// change after creation; AdrStream advances in place, so it holds its stream
// behind the borrow flag.

#include "core/decision/adr_checkpoint.hpp"
#include "core/decision/adr_stream.hpp"
#include "core/decision/authz_decision.hpp"
#include "python/binding_kit.hpp"
#include "python/borrowed.hpp"

namespace orvane::python {

using AdrStreamValue = kit::Borrowed<core::AdrStream>;

}  // namespace orvane::python

namespace orvane::python::kit {

// Defined in authz_decision.cpp, adr_stream.cpp and adr_checkpoint.cpp.
template <>
void define<core::AuthzDecision>(ClassBuilder<core::AuthzDecision>& c);
template <>
void define<AdrStreamValue>(ClassBuilder<AdrStreamValue>& c);
template <>
void define<core::AdrCheckpoint>(ClassBuilder<core::AdrCheckpoint>& c);

}  // namespace orvane::python::kit
