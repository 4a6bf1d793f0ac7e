#pragma once

// The request presented for authorization, and its two content bindings: the
// request binding a proof-of-possession challenge carries, and the approval
// binding that human-approval evidence signs.

#include <cstdint>
#include <optional>
#include <string>

#include "base/rfc3339.hpp"

namespace orvane::core {

struct Action {
    std::string tool;
    std::string parameters;  // the caller's serialisation, never parsed
    std::optional<std::string> resource;
    std::optional<std::string> acting_for;  // the principal DID the relying party's session asserts
    std::optional<std::uint32_t> action_cost;
    base::Instant timestamp;  // kept and shown; no check and no digest covers it

    // SHA-256 of tool, parameters and resource, as 64 lowercase hex digits.
    std::string request_binding() const;
    // The same fields and the acting-for principal, under a tag of its own,
    // so an approval granted for one principal never covers another.
    std::string approval_binding() const;
};

}  // namespace orvane::core
