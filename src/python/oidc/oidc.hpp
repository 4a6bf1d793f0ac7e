#pragma once

// The Python VerifiedHumanPrincipal for the other OIDC bindings: made only by
// OidcProvider.validate_id_token and read by issue_on_behalf_of. It never
// changes, so it holds its core record.

#include "core/oidc/id_token.hpp"
#include "python/binding_kit.hpp"

namespace orvane::python::kit {

template <>
void define<core::VerifiedHumanPrincipal>(ClassBuilder<core::VerifiedHumanPrincipal>& c);

}  // namespace orvane::python::kit
