#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"

namespace orvane::base {

// Lowercase hexadecimal.
std::string hex_encode(ByteView bytes);

// Accepts upper and lower case; nullopt for an odd length or a non-hex digit.
std::optional<Bytes> hex_decode(std::string_view text);

}  // namespace orvane::base
