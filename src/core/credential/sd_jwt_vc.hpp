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

#include <nlohmann/json.hpp>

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
// anchor), then that the header is one JSON object naming no critical
// extension, then reads the payload, whose "_sd_alg" must be absent or
// "sha-256", and applies the disclosures, each [salt, name, value] with a
// text salt: each claim name at most once, none reserved, and none the signed
// credentialSubject holds. The failures are VcProof, or Json for a header,
// payload, disclosure or subject that does not read.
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

// Whether the payload's digests are SHA-256, the only hash sd_digest
// computes: "_sd_alg" absent (RFC 9901 section 4.1.1 then means SHA-256) or
// the text "sha-256". Any other value, another hash or no text, would have
// the digests read under a hash their issuer did not use.
bool digests_are_sha256(const nlohmann::json& payload);

// Whether a decoded disclosure has the form of an object member's,
// [salt, name, value]: an array of exactly three elements whose salt is text
// (RFC 9901 section 4.2.1). The name's type is the caller's to check.
bool is_member_disclosure(const nlohmann::json& disclosure);

// Whether a disclosure may not carry this claim name. RFC 9901 section 4.2.1
// reserves "..." (it marks an array element's digest) and "_sd" (the
// digests). Only "..." is answered here: an object that admits a disclosure
// holds "_sd" in what was signed, so each reader refuses that name as a
// member already signed.
bool is_reserved_claim_name(std::string_view name);

}  // namespace orvane::core
