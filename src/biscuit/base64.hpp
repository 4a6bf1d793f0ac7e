#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "biscuit/error.hpp"

namespace biscuit {

// Tokens and third-party messages travel as URL-safe Base64. Writers use
// padding; readers accept text with or without it.
std::string encode_base64(orvane::base::ByteView bytes);
std::expected<orvane::base::Bytes, Error> decode_base64(std::string_view text, std::size_t max_bytes);

}  // namespace biscuit
