#pragma once

// The reading that ID tokens and JWT-SVIDs share before their signature is
// checked: exactly three segments (an empty one counts), the header and the
// claims as any JSON value (nested at most base::kJsonMaxDepth deep), the
// signature's bytes, the header's "alg" and "kid". The failures are payload
// texts each format wraps in its own error kind; only the segment count is
// worded by the format.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/bytes.hpp"

namespace orvane::core::jose {

struct SignedJwt {
    nlohmann::json header;
    nlohmann::json claims;
    std::string_view signing_input;  // into the text read: header "." claims as the token has them
    base::Bytes signature;
    std::string alg;
    std::optional<std::string> kid;  // the header's "kid" when it is a string; any other is ignored
};

// In this order: `segment_count_text` unless there are exactly three
// segments; "invalid base64url segment: {}" or "invalid JSON segment: {}"
// for the header, then the claims; "invalid base64url signature: {}"; "JWT
// header missing 'alg'" when the header has no string "alg" (or is no
// object). The placeholders hold the decoder's or the JSON reader's text.
std::expected<SignedJwt, std::string> read_signed_jwt(std::string_view text, std::string_view segment_count_text);

// The "aud" claim: one string, or the strings of an array in order (other
// elements skipped, duplicates kept); empty for anything else.
std::vector<std::string> extract_audiences(const nlohmann::json& claims);

}  // namespace orvane::core::jose
