#pragma once

// An OpenID Connect identity provider the organisation trusts to vouch for
// people: its issuer, the audience its ID tokens must name (our client
// identifier), the clock-skew allowance, and its signing keys. Keys are
// only ever appended, in the order given; validation tries them in that
// order, so nothing but order and "kid" decides which key is used.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "core/error.hpp"
#include "core/jose/key_set.hpp"

namespace orvane::core {

// Ed25519 (EdDSA), P-256 (ES256) or RSA (RS256).
using ProviderKey = jose::JwsKey;
using KeyEntry = jose::KeyEntry;

inline constexpr std::int64_t kDefaultOidcLeewaySecs = 60;

// Every failure is OidcValidation; a failed registration leaves the key list
// as it was.
struct OidcProvider {
    std::string issuer;    // kept as given, the empty text included
    std::string audience;  // kept as given
    std::vector<KeyEntry> keys;
    // Applied to "exp" and "nbf"; a negative value shortens validity.
    std::int64_t leeway_secs = kDefaultOidcLeewaySecs;

    // 32 bytes that decompress to an Edwards point, neither of small order
    // nor non-canonically encoded: "Ed25519 public key must be 32 bytes",
    // "invalid Ed25519 key: signature error: Cannot decompress Edwards
    // point", "Ed25519 public key has small order", "Ed25519 public key is
    // not canonically encoded".
    std::expected<void, Error> add_ed25519_key(std::optional<std::string> kid, base::ByteView public_key);

    // A SEC1 point, compressed or uncompressed: "invalid P-256 key: signature
    // error".
    std::expected<void, Error> add_p256_key(std::optional<std::string> kid, base::ByteView public_key);

    // The JWK members "n" and "e": "RSA 'n' base64url: {}", "RSA 'e'
    // base64url: {}", "invalid RSA public key: {}" (moduli below 2048 bits
    // among the refusals).
    std::expected<void, Error> add_rsa_key(std::optional<std::string> kid, std::string_view n, std::string_view e);

    // Every usable key of a JWKS document: "EC" keys on "P-256", "OKP" keys
    // on "Ed25519" and "RSA" keys; other elements are skipped. The keys of
    // the elements before a failing one stay registered.
    std::expected<void, Error> add_keys_from_jwks(std::string_view jwks);
};

}  // namespace orvane::core
