#pragma once

#include <initializer_list>

#include "base/bytes.hpp"
#include "base/sha256.hpp"

namespace orvane::base {

// HMAC-SHA-256 (RFC 2104) of the concatenation of `parts` under `key`.
Sha256Digest hmac_sha256(ByteView key, std::initializer_list<ByteView> parts);

}  // namespace orvane::base
