#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/base64.hpp"

namespace orvane::core {

// The 32 kinds, in their fixed order: other records map kinds by number.
enum class ErrorKind : std::uint8_t {
    UnsupportedDidMethod = 0,
    ResolverRequired = 1,
    DidSignatureInvalid = 2,
    DidResolution = 3,
    InvalidKey = 4,
    VcProof = 5,
    CredentialExpired = 6,
    CredentialRevoked = 7,
    IssuerMismatch = 8,
    MalformedClaims = 9,
    ScopeWidening = 10,
    DelegationDepthExceeded = 11,
    TokenExpired = 12,
    BiscuitSignature = 13,
    ActionDenied = 14,
    TokenRootKeyMismatch = 15,
    ProofOfPossessionFailed = 16,
    SvidValidation = 17,
    OidcValidation = 18,
    PrincipalMismatch = 19,
    ActingForMismatch = 20,
    ConsentViolation = 21,
    RevocationIndexOutOfBounds = 22,
    RevocationListSignatureInvalid = 23,
    RevocationListStale = 24,
    Json = 25,
    Cbor = 26,
    Base64 = 27,
    Crypto = 28,
    EntropyUnavailable = 29,
    MissingField = 30,
    OutOfBounds = 31,
};

inline constexpr int kErrorKindCount = 32;

// The system's one error value: a kind and the payload its message template
// needs. Payload fields are kept as their rendered texts, in template order;
// the typed factories below are the only way to build one, so every error
// carries exactly the fields its kind declares.
class Error {
public:
    static Error unsupported_did_method(std::string method);
    static Error resolver_required(std::string method);
    static Error did_signature_invalid(std::string reason);
    static Error did_resolution(std::string did, std::string reason);
    static Error invalid_key(std::string reason);
    static Error vc_proof(std::string reason);
    static Error credential_expired(std::string expiry);
    static Error credential_revoked(std::string credential_id);
    static Error issuer_mismatch(std::string expected, std::string actual);
    static Error malformed_claims(std::string reason);
    static Error scope_widening(std::string item);
    static Error delegation_depth_exceeded(std::uint32_t depth, std::uint32_t maximum);
    static Error token_expired(std::int64_t seconds);
    static Error biscuit_signature(std::string reason);
    static Error action_denied(std::string action, std::string reason);
    static Error token_root_key_mismatch();
    static Error proof_of_possession_failed(std::string reason);
    static Error svid_validation(std::string reason);
    static Error oidc_validation(std::string reason);
    static Error principal_mismatch(std::string token_principal, std::string credential_principal);
    static Error acting_for_mismatch(std::optional<std::string> asserted, std::string bound);
    static Error consent_violation(std::string item);
    static Error revocation_index_out_of_bounds(std::uint64_t index, std::uint64_t list_size);
    static Error revocation_list_signature_invalid();
    // The fixed text, ": " and the reason.
    static Error revocation_list_signature_invalid(std::string reason);
    static Error revocation_list_stale(std::int64_t age_secs, std::string updated, std::int64_t max_age_secs);
    // A JSON reader's or writer's failure, with its position in the input when it has one.
    static Error json(std::string message);
    static Error json(std::string message, std::uint64_t line, std::uint64_t column);
    static Error cbor(std::string description);
    static Error base64(base::Base64Error failure);
    static Error crypto(std::string reason);
    static Error entropy_unavailable();
    static Error missing_field(std::string_view field);
    static Error out_of_bounds(std::string_view field, std::string detail);

    ErrorKind kind() const { return kind_; }
    // The kind's template with the payload in place.
    std::string message() const;
    // The payload fields as rendered into the message, in template order.
    const std::vector<std::string>& fields() const { return fields_; }

private:
    Error(ErrorKind kind, std::vector<std::string> fields);

    ErrorKind kind_;
    std::vector<std::string> fields_;
};

// The name of a kind as the code spells it ("VcProof", "Json", ...).
std::string_view error_kind_name(ErrorKind kind);

// CBOR encoder failures: `Io(<description>)` or `Value("<message>")`.
Error cbor_encode_io_error(std::string_view description);
Error cbor_encode_value_error(std::string_view message);

// CBOR decoder failures: `Io(<description>)`, `Syntax(<offset>)`,
// `Semantic(Some(<offset>), "<message>")` / `Semantic(None, "<message>")`,
// and `RecursionLimitExceeded`.
Error cbor_decode_io_error(std::string_view description);
Error cbor_decode_syntax_error(std::uint64_t offset);
Error cbor_decode_semantic_error(std::optional<std::uint64_t> offset, std::string_view message);
Error cbor_decode_recursion_limit();

}  // namespace orvane::core
