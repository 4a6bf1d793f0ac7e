/*
 * Wraps the base library's Base64 with the URL-safe alphabet: encoding always pads, and decoding
 * turns the library's failures into Deserialization errors.
 */
#include "biscuit/base64.hpp"

#include "base/base64.hpp"

namespace biscuit {

namespace b64 = orvane::base;

std::string encode_base64(orvane::base::ByteView bytes) {
    return b64::base64_encode(bytes, b64::Base64Alphabet::UrlSafe, b64::Base64Padding::Padded);
}

// Example: with max_bytes 100, a 140-character text estimates 105 bytes and is refused, while 136
// characters estimate 102 and go on to decoding.
std::expected<orvane::base::Bytes, Error> decode_base64(std::string_view text, std::size_t max_bytes) {
    // Refused before decoding, so that an oversized text costs nothing.
    if (text.size() / 4 * 3 > max_bytes + 3) {
        return std::unexpected(Error(ErrorKind::TooLarge, "the text is longer than the size limit allows"));
    }
    // Only a trailing '=' selects padded mode, so an empty text is read as unpadded.
    const b64::Base64Padding padding =
        (!text.empty() && text.back() == '=') ? b64::Base64Padding::Padded : b64::Base64Padding::Unpadded;
    auto decoded = b64::base64_decode(text, b64::Base64Alphabet::UrlSafe, padding);
    if (!decoded) {
        return std::unexpected(Error(ErrorKind::Deserialization, std::string(b64::base64_error_text(decoded.error()))));
    }
    return std::move(*decoded);
}

}  // namespace biscuit
