/*
 * Builds, signs and checks capability credentials. Issuance validates the claims, works out the
 * expiry, fills the signed fields, rebuilds the signing payload from them, has the anchor sign it
 * and only then adds the unsigned parts: context, type, status and proof. Verification rebuilds
 * the same payload from the credential's own fields and compares its hash and signature, after the
 * issuer and expiry checks. The payload writer and the id derivation are shared by both paths, so
 * their output bytes must stay stable for credentials already issued.
 */
#include "core/credential/credential_issue.hpp"

#include <cstdint>
#include <limits>
#include <utility>

#include "base/base64.hpp"
#include "base/hex.hpp"
#include "base/record/json_record.hpp"
#include "base/sha256.hpp"
#include "base/unicode_text.hpp"
#include "core/credential/credential_forms.hpp"
#include "core/credential/sd_jwt_vc.hpp"
#include "core/identity/key.hpp"

namespace orvane::core {
namespace {

constexpr std::string_view kIdPrefix = "urn:vc:orvane:";

// Nanoseconds since the epoch, or 0 when the count leaves 64 bits.
std::int64_t epoch_nanos_or_zero(base::Instant instant) {
    // Before the epoch the seconds alone may overflow where seconds and
    // fraction together fit, so a fraction is taken from the next second up.
    std::int64_t seconds = instant.unix_seconds;
    std::int64_t nanos = instant.nanos;
    // Example: Instant{-1, 500'000'000}, half a second before the epoch, becomes seconds 0 and
    // nanos -500'000'000, giving a total of -500'000'000.
    if (seconds < 0 && nanos > 0) {
        seconds += 1;
        nanos -= 1'000'000'000;
    }
    std::int64_t scaled = 0;
    std::int64_t total = 0;
    // Either overflow makes the result 0, which generate_credential_id then hashes like any other
    // count.
    if (__builtin_mul_overflow(seconds, std::int64_t{1'000'000'000}, &scaled) ||
        __builtin_add_overflow(scaled, nanos, &total)) {
        return 0;
    }
    return total;
}

// The instant `seconds` later; the fraction carries over. Saturates rather
// than wrap for an instant at the end of the range.
base::Instant later_by(base::Instant instant, std::uint64_t seconds) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    std::int64_t sum = 0;
    // The first test keeps the cast below from turning a huge count negative. Example:
    // unix_seconds kMax-10 plus 20 overflows and yields {kMax, 999'999'999}, which issue_validated
    // then tests for representability.
    if (seconds > static_cast<std::uint64_t>(kMax) ||
        __builtin_add_overflow(instant.unix_seconds, static_cast<std::int64_t>(seconds), &sum)) {
        return base::Instant{kMax, 999'999'999};
    }
    return base::Instant{sum, instant.nanos};
}

}  // namespace

std::expected<std::string, Error> credential_signing_payload(std::string_view id, std::string_view issuer,
                                                             base::Instant issuance_date, base::Instant expiration_date,
                                                             const CredentialSubject& subject) {
    // Every object's members in byte order of their keys, at every depth:
    // the compact text of the subject's JSON value, and the payload's own
    // members written in that order.
    std::string payload;
    base::SortedJsonTextSink sink(payload);
    // Five members, written by hand in byte order of their keys: "credentialSubject" <
    // "expirationDate" < "id" < "issuanceDate" < "issuer". Reordering these calls or respelling a
    // key changes the signed bytes.
    sink.begin_map(5);
    sink.write_key("credentialSubject");
    // The subject goes through its Codec into the same sorted sink, so its claims are key-ordered
    // at every depth too.
    base::Codec<CredentialSubject>::write(sink, subject);
    sink.write_key("expirationDate");
    sink.write_text(base::format_rfc3339_offset(expiration_date));
    sink.write_key("id");
    sink.write_text(id);
    sink.write_key("issuanceDate");
    sink.write_text(base::format_rfc3339_offset(issuance_date));
    sink.write_key("issuer");
    sink.write_text(issuer);
    sink.end_map();
    // No branch here fails; the result is always a value.
    return payload;
}

// Issuance and verification both call this overload, so the bytes signed and the bytes checked
// come from the same fields.
std::expected<std::string, Error> credential_signing_payload(const CapabilityCredential& credential) {
    return credential_signing_payload(credential.id, credential.issuer, credential.issuance_date,
                                      credential.expiration_date, credential.credential_subject);
}

std::string credential_payload_hash(base::ByteView payload) { return base::hex_encode(base::sha256(payload)); }

std::string generate_credential_id(std::string_view issuer_did, std::string_view subject_did, base::Instant issued_at) {
    // The cast keeps the two's-complement bits of a negative count.
    const auto nanos = static_cast<std::uint64_t>(epoch_nanos_or_zero(issued_at));
    std::uint8_t little_endian[8];
    // Byte i holds bits 8i to 8i+7, least significant first, whatever the host byte order.
    // Example: a count of 1 gives 01 followed by seven zero bytes.
    for (int i = 0; i < 8; ++i) little_endian[i] = static_cast<std::uint8_t>(nanos >> (8 * i));
    base::Sha256 digest;
    digest.update(base::as_bytes(issuer_did)).update(base::as_bytes(subject_did)).update(little_endian);
    std::string id(kIdPrefix);
    id += base::hex_encode(digest.finish());
    return id;
}

namespace {

// Issuance after the claims passed validation.
std::expected<CapabilityCredential, Error> issue_validated(const TrustAnchor& anchor, std::string subject_did,
                                                           CapabilityClaims claims,
                                                           std::optional<CredentialStatus> status,
                                                           base::Instant issued_at) {
    // Expiry is first issued_at plus valid_for_secs, with the fraction of a second kept.
    auto expires = later_by(issued_at, claims.valid_for_secs);
    // A credential never outlives the consent of the principal it acts for.
    if (claims.on_behalf_of && claims.on_behalf_of->expires_at < expires) expires = claims.on_behalf_of->expires_at;
    // An expiry past the system's dates would be written as text no reader
    // takes back.
    if (!base::is_representable_instant(expires.unix_seconds)) {
        // Nothing has been signed yet, so a failure here returns before the anchor is used.
        return std::unexpected(
            Error::out_of_bounds("valid_for_secs", "the expiry falls outside the representable dates"));
    }

    // The id, issuer, dates and subject are set first because credential_signing_payload reads
    // exactly these fields.
    CapabilityCredential credential;
    credential.id = generate_credential_id(anchor.did(), subject_did, issued_at);
    credential.issuer = anchor.did();
    credential.issuance_date = issued_at;
    credential.expiration_date = expires;
    credential.credential_subject = CredentialSubject{std::move(subject_did), std::move(claims)};

    auto payload = credential_signing_payload(credential);
    if (!payload) return std::unexpected(payload.error());
    const auto payload_bytes = base::as_bytes(*payload);
    // Signing can fail, and that error is passed on unchanged.
    auto signature = anchor.sign(payload_bytes);
    if (!signature) return std::unexpected(signature.error());

    // Context, type, status and proof are set after signing because none of them is in the
    // payload, so changing them never alters the signature.
    credential.context = {std::string(kCredentialBaseContext), std::string(kCredentialOwnContext)};
    credential.type = {std::string(kCredentialType), std::string(kAgentCredentialType)};
    credential.credential_status = std::move(status);
    // The proof's created time is the issuance instant. Its verification method is the anchor's
    // DID with "#key-1" appended.
    credential.proof = LinkedDataProof{
        .type = std::string(kCredentialProofType),
        .created = issued_at,
        .verification_method = anchor.did() + "#key-1",
        .proof_purpose = std::string(kCredentialProofPurpose),
        .proof_value = encode_signature(*signature),
        .payload_hash = credential_payload_hash(payload_bytes),
    };
    // Set explicitly so a W3C credential always carries the default format, which its record omits
    // when writing.
    credential.format = CredentialFormat::W3cLinkedData;
    return credential;
}

}  // namespace

std::expected<CapabilityCredential, Error> issue_credential_at(const TrustAnchor& anchor, std::string subject_did,
                                                               CapabilityClaims claims,
                                                               std::optional<CredentialStatus> status,
                                                               base::Instant issued_at) {
    // Both entry points validate before issue_validated, which relies on the claims already being
    // valid.
    if (auto valid = claims.validate(); !valid) return std::unexpected(valid.error());
    return issue_validated(anchor, std::move(subject_did), std::move(claims), std::move(status), issued_at);
}

std::expected<CapabilityCredential, Error> issue_credential(const TrustAnchor& anchor, std::string subject_did,
                                                            CapabilityClaims claims,
                                                            std::optional<CredentialStatus> status) {
    if (auto valid = claims.validate(); !valid) return std::unexpected(valid.error());
    return issue_validated(anchor, std::move(subject_did), std::move(claims), std::move(status), base::now_utc());
}

std::expected<void, Error> verify_credential_at(const CapabilityCredential& credential, const TrustAnchor& anchor,
                                                bool strict_issuer, base::Instant at) {
    // Without strict_issuer the credential's issuer may name another DID. The signature is still
    // checked under this anchor's key.
    if (strict_issuer && credential.issuer != anchor.did()) {
        return std::unexpected(Error::issuer_mismatch(anchor.did(), credential.issuer));
    }
    // The expiry check comes before any proof work, so an expired credential fails as expired even
    // when its proof is also bad.
    if (!credential_is_valid_at(credential, at)) {
        return std::unexpected(Error::credential_expired(base::format_rfc3339_offset(credential.expiration_date)));
    }
    // SD-JWT credentials leave here for their own checks and skip the payload hash and Base64
    // signature path below.
    if (credential.format == CredentialFormat::SdJwtVc) return verify_sd_jwt_vc(credential, anchor);

    const auto payload = credential_signing_payload(credential);
    if (!payload) return std::unexpected(payload.error());
    const auto& proof = credential.proof;
    // An empty hash is refused outright rather than compared.
    if (proof.payload_hash.empty()) {
        return std::unexpected(Error::vc_proof(
            "credential carries no W3C payload hash (proof type " + base::quoted_literal(proof.type) +
            "); it is likely a newer credential format that this build does not support - upgrade the verifier, "
            "or reissue as w3c-linked-data"));
    }
    const auto payload_bytes = base::as_bytes(*payload);
    // The stored hash must match the hash of the payload rebuilt from the current fields, so a
    // changed signed field fails here before the signature is decoded.
    if (proof.payload_hash != credential_payload_hash(payload_bytes)) {
        return std::unexpected(Error::vc_proof("payload hash mismatch"));
    }
    const auto signature = base::base64_std_decode(proof.proof_value);
    if (!signature) {
        return std::unexpected(
            Error::vc_proof("base64 decode failed: " + std::string(base::base64_error_text(signature.error()))));
    }
    // The signature is checked over the rebuilt payload bytes, not over anything stored in the
    // proof.
    if (auto verified = anchor.public_key().verify(payload_bytes, *signature); !verified) {
        return std::unexpected(Error::vc_proof(verified.error().message()));
    }
    return {};
}

std::expected<void, Error> verify_credential(const CapabilityCredential& credential, const TrustAnchor& anchor,
                                             bool strict_issuer) {
    return verify_credential_at(credential, anchor, strict_issuer, base::now_utc());
}

bool credential_is_valid_at(const CapabilityCredential& credential, base::Instant at) {
    // Written with only operator<: valid while at <= expiry. Example: expiry {100,0} passes at
    // {100,0} and fails at {100,1}.
    return !(credential.expiration_date < at);
}

bool credential_is_valid(const CapabilityCredential& credential) {
    return credential_is_valid_at(credential, base::now_utc());
}

}  // namespace orvane::core
