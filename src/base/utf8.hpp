#pragma once

#include <cstdint>
#include <string>

#include "base/bytes.hpp"

namespace orvane::base {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool is_valid_utf8(ByteView bytes);

// Appends a code point (at most U+10FFFF, not a surrogate) in UTF-8.
void append_utf8(std::string& out, std::uint32_t code_point);

}  // namespace orvane::base
