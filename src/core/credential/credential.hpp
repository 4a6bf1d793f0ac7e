#pragma once

// The capability credential record: an organisation's signed statement that
// an agent holds the claims of its subject until an expiry. This header holds
// the records and their field tables; credential_forms.hpp the JSON and CBOR
// entry points. Issue and verify build and check the values; the records
// themselves hold whatever a document held.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/record/record.hpp"
#include "base/rfc3339.hpp"
#include "core/credential/claims.hpp"
#include "core/credential/credential_status.hpp"

namespace orvane::core {

enum class CredentialFormat : std::uint8_t {
    W3cLinkedData = 0,  // the proof is the anchor's signature over the signing payload
    SdJwtVc = 1,        // the proof value is an SD-JWT VC in compact form
};

// "w3c-linked-data" or "sd-jwt-vc".
constexpr std::string_view credential_format_text(CredentialFormat format) {
    return format == CredentialFormat::SdJwtVc ? "sd-jwt-vc" : "w3c-linked-data";
}

// The subject's DID with the claims; in every form the claims stand beside
// "id" in one object.
struct CredentialSubject {
    std::string id;
    CapabilityClaims claims;

    friend bool operator==(const CredentialSubject&, const CredentialSubject&) = default;
};

struct LinkedDataProof {
    std::string type;
    base::Instant created;
    std::string verification_method;
    std::string proof_purpose;
    std::string proof_value;   // Base64 signature, or the SD-JWT compact text
    std::string payload_hash;  // hex SHA-256 of the signing payload; empty for sd-jwt-vc

    friend bool operator==(const LinkedDataProof&, const LinkedDataProof&) = default;
};

struct CapabilityCredential {
    std::vector<std::string> context;  // "@context"
    std::string id;
    std::vector<std::string> type;
    std::string issuer;
    base::Instant issuance_date;
    base::Instant expiration_date;
    CredentialSubject credential_subject;
    // Outside the signature: carried unchanged from issuance.
    std::optional<CredentialStatus> credential_status;
    LinkedDataProof proof;
    CredentialFormat format = CredentialFormat::W3cLinkedData;

    friend bool operator==(const CapabilityCredential&, const CapabilityCredential&) = default;
};

}  // namespace orvane::core

namespace orvane::base {

template <>
struct Enumeration<core::CredentialFormat> {
    static constexpr std::array<std::string_view, 2> names{"w3c-linked-data", "sd-jwt-vc"};
};

// The subject object is read in two passes: "id" at once, every other member
// held, then the claims taken from the held members. Members that are no
// claim are dropped, so a payload rebuilt from a read subject cannot carry
// anything the record does not hold.
template <>
struct Record<core::CredentialSubject> {
    static constexpr std::string_view name = "CredentialSubject";
    static constexpr auto fields =
        std::make_tuple(required("id", &core::CredentialSubject::id), flatten(&core::CredentialSubject::claims));
};

template <>
struct Record<core::LinkedDataProof> {
    using P = core::LinkedDataProof;
    static constexpr std::string_view name = "LinkedDataProof";
    static constexpr auto fields = std::make_tuple(
        required("type", &P::type), required("created", &P::created),
        required("verification_method", &P::verification_method), required("proof_purpose", &P::proof_purpose),
        required("proof_value", &P::proof_value), required("payload_hash", &P::payload_hash));
};

// "credential_status" is always written (null for none); "format" only for
// sd-jwt-vc, as the last key.
template <>
struct Record<core::CapabilityCredential> {
    using C = core::CapabilityCredential;
    static constexpr std::string_view name = "CapabilityCredential";
    static constexpr auto fields = std::make_tuple(
        required("@context", &C::context), required("id", &C::id), required("type", &C::type),
        required("issuer", &C::issuer), required("issuance_date", &C::issuance_date),
        required("expiration_date", &C::expiration_date), required("credential_subject", &C::credential_subject),
        optional("credential_status", &C::credential_status), required("proof", &C::proof),
        defaulted("format", &C::format).omit_when_default());
};

}  // namespace orvane::base
