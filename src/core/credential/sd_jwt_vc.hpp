#pragma once

// Credentials whose proof value is an SD-JWT VC in compact form: the issuer
// JWT, then disclosures, separated by "~". The system reads and verifies
// them but never produces one.
//
// Verification rebuilds the issuer, identifier, subject and status reference
// from what the anchor signed and what the signed "_sd" digests admit, and
// requires the credential's own fields to match them. The signed "exp" is
// required and bounds the credential's expiry: the unsigned expiration date
// alone would let a holder extend a credential. Under a P-256 anchor the JWT
// signature may be the JOSE form (64 bytes r||s) or DER.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/rfc3339.hpp"
#include "core/credential/credential.hpp"
#include "core/credential/credential_status.hpp"
#include "core/error.hpp"
#include "core/identity/anchor.hpp"

namespace orvane::core {

// What the signed JWT and the admitted disclosures say.
struct SdJwtVcContents {
    std::string issuer;      // "iss", or empty when missing or not text
    std::string identifier;  // "jti", likewise
    base::Instant expires;   // "exp"
    CredentialSubject subject;
    std::optional<CredentialStatus> status;
};

// Checks the JWT signature under the anchor's key (skipped without an
// anchor), then reads the payload and applies the disclosures: each claim
// name at most once, and none the signed credentialSubject holds. The
// failures are VcProof, or Json for a payload, disclosure or subject that
// does not read.
std::expected<SdJwtVcContents, Error> sd_jwt_reconstruct(std::string_view compact, const TrustAnchor* anchor);

// The checks after issuer and expiry for a credential of format sd-jwt-vc:
// the reconstruction above against the credential's issuer and id, expiry,
// subject and status reference. Every mismatch is VcProof.
std::expected<void, Error> verify_sd_jwt_vc(const CapabilityCredential& credential, const TrustAnchor& anchor);

// URL-safe Base64 without padding; the failure is VcProof
// "SD-JWT base64url: {}" with the decoder's text.
std::expected<base::Bytes, Error> sd_b64url_decode(std::string_view text);

// The disclosure's digest: URL-safe unpadded Base64 of the SHA-256 of its
// text exactly as it stands in the compact form.
std::string sd_digest(std::string_view disclosure);

}  // namespace orvane::core
