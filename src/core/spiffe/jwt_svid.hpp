#pragma once

// What a JWT-SVID proves once its bundle has validated it.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/rfc3339.hpp"
#include "core/spiffe/spiffe_id.hpp"

namespace orvane::core {

// Made only by validation: holding one means the token's signature, expiry
// and (when asked) audience passed.
struct ValidatedSvid {
    SpiffeId spiffe_id;
    base::Instant expires_at;            // whole seconds
    std::vector<std::string> audiences;  // in token order, duplicates kept
};

// The member `name` when `claims` is an object holding a JSON string there.
const std::string* text_claim(const nlohmann::json& claims, std::string_view name);

}  // namespace orvane::core
