#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "base/bytes.hpp"

namespace orvane::base {

// Why a text is not base58: the offending byte, counted from the first
// character given to the decoder.
struct Base58Error {
    enum class Kind { InvalidCharacter, NonAsciiCharacter };
    Kind kind;
    char character;  // the refused ASCII character (InvalidCharacter only)
    std::size_t index;
};

// "provided string contained invalid character '{}' at byte {}" or
// "provided string contained non-ascii character starting at byte {}".
// Control characters are escaped inside the quotes, so the text stays
// printable.
std::string base58_error_text(const Base58Error& error);

// Base58 with the Bitcoin alphabet: each leading zero byte becomes one "1",
// the rest is the big-endian base-58 number.
std::string base58_encode(ByteView bytes);

// The inverse: each leading "1" becomes one zero byte.
std::expected<Bytes, Base58Error> base58_decode(std::string_view text);

}  // namespace orvane::base
