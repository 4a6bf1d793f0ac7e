#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/bytes.hpp"

namespace orvane::base {

enum class Base64Alphabet { Standard, UrlSafe };
enum class Base64Padding { Padded, Unpadded };

// The decoder's two failures. Their texts are part of messages users see.
enum class Base64Error {
    InvalidEncoding,  // a character outside the alphabet, misplaced padding, stray bits
    InvalidLength,    // the length leaves a single character over
};

std::string_view base64_error_text(Base64Error error);

std::string base64_encode(ByteView bytes, Base64Alphabet alphabet, Base64Padding padding);
// The same text appended to `out`, for callers that put a prefix before it.
void base64_encode_append(std::string& out, ByteView bytes, Base64Alphabet alphabet, Base64Padding padding);

// Strict decoding: only the chosen alphabet, no whitespace; padded input must
// carry its "=" padding (length a multiple of four) and unpadded input must
// carry none; the unused low bits of the last character must be zero, so that
// every byte string has exactly one accepted text.
std::expected<Bytes, Base64Error> base64_decode(std::string_view text, Base64Alphabet alphabet, Base64Padding padding);

// The forms used most.
inline std::string base64_std_encode(ByteView bytes) {
    return base64_encode(bytes, Base64Alphabet::Standard, Base64Padding::Padded);
}
inline std::expected<Bytes, Base64Error> base64_std_decode(std::string_view text) {
    return base64_decode(text, Base64Alphabet::Standard, Base64Padding::Padded);
}
inline std::string base64url_encode(ByteView bytes) {
    return base64_encode(bytes, Base64Alphabet::UrlSafe, Base64Padding::Unpadded);
}
inline std::expected<Bytes, Base64Error> base64url_decode(std::string_view text) {
    return base64_decode(text, Base64Alphabet::UrlSafe, Base64Padding::Unpadded);
}

}  // namespace orvane::base
