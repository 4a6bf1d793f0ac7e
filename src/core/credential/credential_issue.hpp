#pragma once

// Issuing and verifying capability credentials.
//
// The anchor signs the signing payload: compact JSON of the members
// "credentialSubject", "expirationDate", "id", "issuanceDate" and "issuer",
// every object's members in byte order of their keys, the two dates with the
// offset "+00:00". Every verifier rebuilds the same bytes from the
// credential's own fields, so a byte changed here breaks every credential
// already issued. The status reference stays outside the payload: a relying
// party takes the revocation reference it checks from a source it trusts.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/rfc3339.hpp"
#include "core/credential/claims.hpp"
#include "core/credential/credential.hpp"
#include "core/credential/credential_status.hpp"
#include "core/error.hpp"
#include "core/identity/anchor.hpp"

namespace orvane::core {

// The two "@context" entries of an issued credential. Verification never
// reads them; the host of the second one is ours to choose, its path is not.
inline constexpr std::string_view kCredentialBaseContext = "https://www.w3.org/2018/credentials/v1";
inline constexpr std::string_view kCredentialOwnContext = "https://orvane.dev/orvane/v1";
inline constexpr std::string_view kCredentialType = "VerifiableCredential";
inline constexpr std::string_view kAgentCredentialType = "AgentCapabilityCredential";
// Kept for P-256 anchors too: peers compare this text, not the key.
inline constexpr std::string_view kCredentialProofType = "Ed25519Signature2020";
inline constexpr std::string_view kCredentialProofPurpose = "assertionMethod";

// The exact bytes the anchor signs. The writer itself cannot fail; the
// expected form keeps the Json kind for a writer that could.
std::expected<std::string, Error> credential_signing_payload(std::string_view id, std::string_view issuer,
                                                             base::Instant issuance_date, base::Instant expiration_date,
                                                             const CredentialSubject& subject);

// The payload rebuilt from a credential's own fields (never from an anchor).
std::expected<std::string, Error> credential_signing_payload(const CapabilityCredential& credential);

// Lowercase hexadecimal SHA-256 of the payload bytes.
std::string credential_payload_hash(base::ByteView payload);

// "urn:vc:orvane:" and the lowercase hex SHA-256 of the issuer DID, the
// subject DID and the issuance instant in nanoseconds since the epoch as a
// signed 64-bit little-endian integer, with nothing between them. An instant
// whose nanosecond count does not fit 64 bits contributes 0.
std::string generate_credential_id(std::string_view issuer_did, std::string_view subject_did, base::Instant issued_at);

// Validates the claims, then signs a credential issued at `issued_at` that
// expires `valid_for_secs` later, or at the principal's expiry when that
// comes first. The status reference is stored unchanged, unsigned. Errors:
// the claims' validation error; the signer's own error (Crypto for a
// verify-only anchor). Nothing is returned on failure.
std::expected<CapabilityCredential, Error> issue_credential_at(const TrustAnchor& anchor, std::string subject_did,
                                                               CapabilityClaims claims,
                                                               std::optional<CredentialStatus> status,
                                                               base::Instant issued_at);

// The same, issued at the current UTC time.
std::expected<CapabilityCredential, Error> issue_credential(const TrustAnchor& anchor, std::string subject_did,
                                                            CapabilityClaims claims,
                                                            std::optional<CredentialStatus> status);

// The first failure, in this order: IssuerMismatch (only when
// `strict_issuer`); CredentialExpired when `at` is later than the expiry (the
// expiry instant itself passes); for sd-jwt-vc the SD-JWT VC checks; else
// VcProof for a missing or wrong payload hash, a proof value that is not
// padded standard Base64, or a signature that does not verify under the
// anchor's key. Revocation is never consulted.
std::expected<void, Error> verify_credential_at(const CapabilityCredential& credential, const TrustAnchor& anchor,
                                                bool strict_issuer, base::Instant at);

// verify_credential_at at the current UTC time.
std::expected<void, Error> verify_credential(const CapabilityCredential& credential, const TrustAnchor& anchor,
                                             bool strict_issuer);

// Whether `at` (or now) is not later than the expiry; nothing else is looked at.
bool credential_is_valid_at(const CapabilityCredential& credential, base::Instant at);
bool credential_is_valid(const CapabilityCredential& credential);

}  // namespace orvane::core
