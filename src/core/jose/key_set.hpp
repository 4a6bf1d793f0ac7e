#pragma once

// A list of trusted signing keys, each under an optional key identifier, and
// the signature check of a compact JWS against the whole list: the keys an
// identity provider or a trust domain publishes. The entries are tried in
// the order they were added; the header's "kid", when given, picks the
// entries that carry it, and its "alg" picks the key kind. A key is never
// tried under another algorithm than its own, so a token cannot steer its
// verifier to a weaker check.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/bytes.hpp"
#include "base/ed25519.hpp"
#include "base/p256.hpp"
#include "core/jose/rsa.hpp"

namespace orvane::core::jose {

// The 32 bytes as registered; they decompress to a curve point, of neither
// small order nor a non-canonical encoding.
struct Ed25519Key {
    base::ed25519::PublicKeyBytes bytes{};
};

// Whatever form the key was registered in, point.uncompressed() is what a
// JWK's "x" and "y" are cut from.
struct P256Key {
    base::p256::PublicPoint point;
};

// EdDSA, ES256 and RS256 keys respectively.
using JwsKey = std::variant<Ed25519Key, P256Key, RsaPublicKey>;

struct KeyEntry {
    std::optional<std::string> kid;
    JwsKey key;
};

// The key checks every registration shares. The failures are payload texts
// that each format wraps in its own error kind:
// "Ed25519 public key must be 32 bytes",
// "invalid Ed25519 key: signature error: Cannot decompress Edwards point",
// then the text of base::ed25519::key_defect_text.
std::expected<Ed25519Key, std::string> ed25519_key(base::ByteView public_key);
// A SEC1 point on P-256, compressed or uncompressed, else
// "invalid P-256 key: signature error".
std::expected<P256Key, std::string> p256_key(base::ByteView public_key);

// Whether some entry verifies `signature` over `signing_input`:
// - nothing verifies against an empty list, or when `alg` is not 5 bytes;
// - with a `kid`, only entries carrying exactly that kid are tried;
// - "EdDSA" tries Ed25519 entries (RFC 8032 as base::ed25519::verify)
//   with a 64-byte signature; "ES256" tries P-256 entries with a 64-byte
//   r||s signature, r and s in 1..n-1; "RS256" tries RSA entries;
//   every other name, "none" and the HMAC ones included, tries none.
// A failure under one entry never ends the search.
bool verify_with_keys(std::span<const KeyEntry> keys, std::string_view alg, const std::optional<std::string>& kid,
                      std::string_view signing_input, base::ByteView signature);

}  // namespace orvane::core::jose
