#pragma once

// Public keys as JWKs (RFC 7517, RFC 7518 section 6, RFC 8037) and JWKS
// documents, read into the entries of a key set (key_set.hpp). Identity
// providers and trust domains read the same members with the same texts;
// where they differ (whether "crv" is read, whether RSA keys count) the
// caller gives the rule. The failures are payload texts that each format
// wraps in its own error kind.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/bytes.hpp"
#include "core/jose/key_set.hpp"
#include "core/jose/rsa.hpp"

namespace orvane::core::jose {

// The member `name` of a JWK, strict URL-safe Base64 without padding; its
// length is the caller's to judge. "JWK missing '{name}'" when the member
// is absent or no string (or the JWK no object), "JWK '{name}' base64url:
// {decoder's text}" when it does not decode.
std::expected<base::Bytes, std::string> jwk_coord(const nlohmann::json& jwk, std::string_view name);

// An RSA key from the texts of a JWK's "n" and "e": "RSA 'n' base64url: {}",
// "RSA 'e' base64url: {}", then "invalid RSA public key: {}" with the
// RsaKeyFault's text.
std::expected<RsaPublicKey, std::string> rsa_key(std::string_view n, std::string_view e);

enum class JwkCurves : std::uint8_t {
    Checked,  // an "EC" key must name "P-256" and an "OKP" key "Ed25519", else it is skipped
    Unread,   // "crv" is not read: the coordinates decide
};

enum class JwkRsa : std::uint8_t {
    Import,  // "RSA" keys are read ("n" and "e" must be strings)
    Skip,
};

struct JwksRules {
    JwkCurves curves = JwkCurves::Checked;
    JwkRsa rsa = JwkRsa::Import;
};

// What a JWKS document yielded: the entries read, in document order, up to
// the first element that failed, and that failure. Whether the entries
// before a failure are kept is the caller's rule.
struct JwksRead {
    std::vector<KeyEntry> entries;
    std::optional<std::string> failure;
};

// The document is one JSON value (nested at most base::kJsonMaxDepth deep),
// else "JWKS JSON: {reader's text}"; an object with a "keys" array, else
// "JWKS missing 'keys' array". Each element's "kid" counts when it is a
// string; an element without a string "kty", or whose "kty" is not exactly
// "EC", "OKP" or (under JwkRsa::Import) "RSA", is skipped, as is a key of
// another curve under JwkCurves::Checked. "EC" reads "x" then "y" and takes
// 0x04 || x || y as a SEC1 point (under JwkCurves::Checked, coordinates
// other than 32 bytes are refused first, with a text that names their
// sizes); "OKP" reads "x" as an Ed25519 key; "RSA"
// needs string "n" and "e" ("JWK missing 'n'", then 'e') and reads them as
// rsa_key() does. Members such as "use" and "alg" are not read.
JwksRead read_jwks(std::string_view text, const JwksRules& rules = {});

}  // namespace orvane::core::jose
