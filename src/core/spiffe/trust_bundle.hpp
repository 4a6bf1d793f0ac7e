#pragma once

// The public keys that sign one trust domain's JWT-SVIDs. A bundle only
// grows: keys are appended in order, never replaced or removed, and neither
// keys nor kids need be unique. Which domain a bundle speaks for is not
// recorded here; a caller holding bundles of several domains ties them to
// their domains (the federation bridge does).

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "base/rfc3339.hpp"
#include "core/error.hpp"
#include "core/jose/key_set.hpp"
#include "core/spiffe/jwt_svid.hpp"

namespace orvane::core {

class SpiffeTrustBundle {
public:
    SpiffeTrustBundle() = default;

    // SvidValidation "Ed25519 public key must be 32 bytes", "invalid Ed25519
    // key: signature error: Cannot decompress Edwards point", "Ed25519 public
    // key has small order" or "Ed25519 public key is not canonically
    // encoded".
    std::expected<void, Error> add_ed25519_key(std::optional<std::string> kid, base::ByteView public_key);

    // A compressed (33 bytes) or uncompressed (65 bytes) SEC1 point on the
    // curve, else SvidValidation "invalid P-256 key: signature error".
    std::expected<void, Error> add_p256_key(std::optional<std::string> kid, base::ByteView public_key);

    // Ed25519 and P-256 keys only: nothing else is ever added.
    const std::vector<jose::KeyEntry>& entries() const { return entries_; }

    // The JWKS document peers import: {"keys":[...]}, compact, each key's
    // members in byte order ("crv", "kid", "kty", "x", "y"), nothing else
    // written. A kid that is not UTF-8 cannot be written and fails as Json.
    std::expected<std::string, Error> to_jwks() const;

    // Every "EC" and "OKP" key of a JWKS document, in order; keys of other
    // types are skipped. "crv" is not read: the coordinates decide, so an EC
    // key of another curve fails the import. The first failing key fails the
    // whole import, and nothing is returned.
    static std::expected<SpiffeTrustBundle, Error> from_jwks(std::string_view jwks);

    // Whether some key verifies `signature` over `signing_input` under the
    // named algorithm ("EdDSA", or "ES256" as 64-byte r||s only), trying the
    // entries in order; with a kid, only the entries of that exact kid.
    bool verify_signature(std::string_view algorithm, const std::optional<std::string>& kid,
                          std::string_view signing_input, base::ByteView signature) const;

    // A JWT-SVID checked against this bundle at `now`: three segments, the
    // signature before any claim is read, a header naming no critical
    // extension (none is understood, RFC 7515 section 4.1.11), then "sub" as
    // a SPIFFE ID, "exp" strictly after `now`, and the audience when one is
    // expected. "nbf", "iss" and "iat" are not read. The trust domain of
    // "sub" is not compared with anything: the caller knows which domain the
    // bundle speaks for.
    std::expected<ValidatedSvid, Error> validate_jwt_svid_at(std::string_view token,
                                                             const std::optional<std::string>& expected_audience,
                                                             base::Instant now) const;

    // The same at the current UTC time.
    std::expected<ValidatedSvid, Error> validate_jwt_svid(std::string_view token,
                                                          const std::optional<std::string>& expected_audience) const;

private:
    std::vector<jose::KeyEntry> entries_;
};

}  // namespace orvane::core
