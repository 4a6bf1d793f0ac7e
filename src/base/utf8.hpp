#pragma once

#include "base/bytes.hpp"

namespace orvane::base {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool is_valid_utf8(ByteView bytes);

}  // namespace orvane::base
