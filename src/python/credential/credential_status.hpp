#pragma once

// The Python CredentialStatus for other bindings: `kit::wrap(status)` makes a
// CredentialStatus object and `kit::argument<core::CredentialStatus>(value,
// "name")` reads one.

#include "core/credential/credential_status.hpp"
#include "python/binding_kit.hpp"

namespace orvane::python::kit {

template <>
void define<core::CredentialStatus>(ClassBuilder<core::CredentialStatus>& c);

}  // namespace orvane::python::kit
