/*
 * Turns each ErrorKind into a display name and a message by indexing a fixed table of name and
 * template pairs by kind number. Every Error is built through a typed factory that renders its
 * payload to texts. The constructor escapes malformed UTF-8 in each field once, so message() only
 * fills "{}" places in order and appends any fields left over after ": ". The CBOR helpers at the
 * end wrap encoder and decoder failures in a Cbor error of a fixed textual shape, putting messages
 * through quoted().
 */
#include "core/error.hpp"

#include <array>
#include <utility>

#include "base/utf8.hpp"

namespace orvane::core {
namespace {

// One row of kKinds: the name error_kind_name returns and the template whose "{}" places message()
// fills from the fields in order.
struct KindInfo {
    std::string_view name;
    std::string_view message_template;
};

// Indexed by kind number.
constexpr std::array<KindInfo, kErrorKindCount> kKinds{{
    {"UnsupportedDidMethod", "unsupported DID method: {}"},
    {"ResolverRequired", "resolver required for DID method {}"},
    {"DidSignatureInvalid", "DID document signature invalid: {}"},
    {"DidResolution", "DID resolution failed for {}: {}"},
    {"InvalidKey", "invalid key material: {}"},
    {"VcProof", "VC proof verification failed: {}"},
    {"CredentialExpired", "credential expired at {}"},
    {"CredentialRevoked", "credential {} has been revoked"},
    {"IssuerMismatch", "issuer mismatch: expected {}, got {}"},
    {"MalformedClaims", "malformed credential claims: {}"},
    {"ScopeWidening", "scope widening attempt: '{}' is not present in parent token"},
    {"DelegationDepthExceeded", "delegation depth {} exceeds maximum {}"},
    {"TokenExpired", "delegation token expired {}s ago"},
    {"BiscuitSignature", "biscuit signature invalid: {}"},
    {"ActionDenied", "action '{}' denied by policy: {}"},
    {"TokenRootKeyMismatch", "token root key mismatch"},
    {"ProofOfPossessionFailed", "proof of possession failed: {}"},
    {"SvidValidation", "SVID validation failed: {}"},
    {"OidcValidation", "OIDC token validation failed: {}"},
    {"PrincipalMismatch", "principal mismatch: token bound to '{}', credential authorizes '{}'"},
    {"ActingForMismatch",
     "acting-for mismatch: the request asserts principal '{}', but the token is bound to '{}' - "
     "`acting_for` must come from the relying party's own verified session"},
    {"ConsentViolation", "consent violation: '{}' was not consented to by the authorizing principal"},
    {"RevocationIndexOutOfBounds", "revocation index {} out of bounds (list size: {})"},
    {"RevocationListSignatureInvalid", "revocation list signature invalid"},
    {"RevocationListStale",
     "revocation list stale: signed state is {}s old (updated {}), exceeds configured max age {}s"},
    {"Json", "JSON error: {}"},
    {"Cbor", "CBOR error: {}"},
    {"Base64", "base64 decode error: {}"},
    {"Crypto", "cryptographic operation failed: {}"},
    {"EntropyUnavailable", "entropy source unavailable"},
    {"MissingField", "missing required field: {}"},
    {"OutOfBounds", "value out of bounds for field '{}': {}"},
}};

// The table's rows must follow the enum's numbering. A row inserted anywhere but the end shifts
// the name and template of every later kind.
const KindInfo& info(ErrorKind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

// Writes a message as a double-quoted literal, escaping quotes and backslashes.
std::string quoted(std::string_view text) {
    // Only double quotes and backslashes gain a backslash, and every other byte passes through as
    // it is. For example, a"b\c becomes "a\"b\\c".
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

}  // namespace

// Payloads quote outside input, which may stop inside a character or not be
// UTF-8 at all; escaping it here makes every field, and so every message,
// text for whoever shows it.
Error::Error(ErrorKind kind, std::vector<std::string> fields) : kind_(kind), fields_(std::move(fields)) {
    // Escaping happens here, once per error, so fields() and message() both hand out the escaped
    // texts.
    for (std::string& field : fields_) field = base::escape_malformed_utf8(std::move(field));
}

// Walks the template and replaces each "{}" with the next field. For example, "issuer mismatch:
// expected {}, got {}" with fields a and b gives "issuer mismatch: expected a, got b".
std::string Error::message() const {
    const std::string_view tmpl = info(kind_).message_template;
    std::string out;
    out.reserve(tmpl.size() + 32);
    std::size_t next_field = 0;
    for (std::size_t i = 0; i < tmpl.size(); ++i) {
        // Once the fields run out, this test fails, so any remaining "{}" is copied as two plain
        // characters.
        if (tmpl[i] == '{' && i + 1 < tmpl.size() && tmpl[i + 1] == '}' && next_field < fields_.size()) {
            out += fields_[next_field++];
            // Skips the '}' whose place the field just took.
            ++i;
        } else {
            out.push_back(tmpl[i]);
        }
    }
    // A fixed text without a place for a reason carries it after the text.
    for (; next_field < fields_.size(); ++next_field) out += ": " + fields_[next_field];
    return out;
}

// Comes straight from the table row, so it is spelled exactly like the enumerator.
std::string_view error_kind_name(ErrorKind kind) { return info(kind).name; }

Error Error::unsupported_did_method(std::string method) {
    return {ErrorKind::UnsupportedDidMethod, {std::move(method)}};
}
Error Error::resolver_required(std::string method) { return {ErrorKind::ResolverRequired, {std::move(method)}}; }
Error Error::did_signature_invalid(std::string reason) { return {ErrorKind::DidSignatureInvalid, {std::move(reason)}}; }
Error Error::did_resolution(std::string did, std::string reason) {
    return {ErrorKind::DidResolution, {std::move(did), std::move(reason)}};
}
Error Error::invalid_key(std::string reason) { return {ErrorKind::InvalidKey, {std::move(reason)}}; }
Error Error::vc_proof(std::string reason) { return {ErrorKind::VcProof, {std::move(reason)}}; }
Error Error::credential_expired(std::string expiry) { return {ErrorKind::CredentialExpired, {std::move(expiry)}}; }
Error Error::credential_revoked(std::string credential_id) {
    return {ErrorKind::CredentialRevoked, {std::move(credential_id)}};
}
Error Error::issuer_mismatch(std::string expected, std::string actual) {
    return {ErrorKind::IssuerMismatch, {std::move(expected), std::move(actual)}};
}
Error Error::malformed_claims(std::string reason) { return {ErrorKind::MalformedClaims, {std::move(reason)}}; }
Error Error::scope_widening(std::string item) { return {ErrorKind::ScopeWidening, {std::move(item)}}; }
Error Error::delegation_depth_exceeded(std::uint32_t depth, std::uint32_t maximum) {
    return {ErrorKind::DelegationDepthExceeded, {std::to_string(depth), std::to_string(maximum)}};
}
// The count is signed and rendered by std::to_string, so a negative count prints with its minus
// sign.
Error Error::token_expired(std::int64_t seconds) { return {ErrorKind::TokenExpired, {std::to_string(seconds)}}; }
Error Error::biscuit_signature(std::string reason) { return {ErrorKind::BiscuitSignature, {std::move(reason)}}; }
Error Error::action_denied(std::string action, std::string reason) {
    return {ErrorKind::ActionDenied, {std::move(action), std::move(reason)}};
}
Error Error::token_root_key_mismatch() { return {ErrorKind::TokenRootKeyMismatch, {}}; }
Error Error::proof_of_possession_failed(std::string reason) {
    return {ErrorKind::ProofOfPossessionFailed, {std::move(reason)}};
}
Error Error::svid_validation(std::string reason) { return {ErrorKind::SvidValidation, {std::move(reason)}}; }
Error Error::oidc_validation(std::string reason) { return {ErrorKind::OidcValidation, {std::move(reason)}}; }
Error Error::principal_mismatch(std::string token_principal, std::string credential_principal) {
    return {ErrorKind::PrincipalMismatch, {std::move(token_principal), std::move(credential_principal)}};
}
Error Error::acting_for_mismatch(std::optional<std::string> asserted, std::string bound) {
    return {ErrorKind::ActingForMismatch, {asserted ? std::move(*asserted) : std::string("<none>"), std::move(bound)}};
}
Error Error::consent_violation(std::string item) { return {ErrorKind::ConsentViolation, {std::move(item)}}; }
Error Error::revocation_index_out_of_bounds(std::uint64_t index, std::uint64_t list_size) {
    return {ErrorKind::RevocationIndexOutOfBounds, {std::to_string(index), std::to_string(list_size)}};
}
Error Error::revocation_list_signature_invalid() { return {ErrorKind::RevocationListSignatureInvalid, {}}; }
Error Error::revocation_list_signature_invalid(std::string reason) {
    return {ErrorKind::RevocationListSignatureInvalid, {std::move(reason)}};
}
Error Error::revocation_list_stale(std::int64_t age_secs, std::string updated, std::int64_t max_age_secs) {
    return {ErrorKind::RevocationListStale,
            {std::to_string(age_secs), std::move(updated), std::to_string(max_age_secs)}};
}
Error Error::json(std::string message) { return {ErrorKind::Json, {std::move(message)}}; }
Error Error::json(std::string message, std::uint64_t line, std::uint64_t column) {
    return {ErrorKind::Json,
            {std::move(message) + " at line " + std::to_string(line) + " column " + std::to_string(column)}};
}
Error Error::cbor(std::string description) { return {ErrorKind::Cbor, {std::move(description)}}; }
// The payload is the fixed text base64_error_text gives for the failure.
Error Error::base64(base::Base64Error failure) {
    return {ErrorKind::Base64, {std::string(base::base64_error_text(failure))}};
}
Error Error::crypto(std::string reason) { return {ErrorKind::Crypto, {std::move(reason)}}; }
Error Error::entropy_unavailable() { return {ErrorKind::EntropyUnavailable, {}}; }
Error Error::missing_field(std::string_view field) { return {ErrorKind::MissingField, {std::string(field)}}; }
Error Error::out_of_bounds(std::string_view field, std::string detail) {
    return {ErrorKind::OutOfBounds, {std::string(field), std::move(detail)}};
}

// The Io description goes in unquoted, while value and semantic messages pass through quoted() so
// that their own quotes stay readable.
Error cbor_encode_io_error(std::string_view description) { return Error::cbor("Io(" + std::string(description) + ")"); }
Error cbor_encode_value_error(std::string_view message) { return Error::cbor("Value(" + quoted(message) + ")"); }
Error cbor_decode_io_error(std::string_view description) { return Error::cbor("Io(" + std::string(description) + ")"); }
Error cbor_decode_syntax_error(std::uint64_t offset) { return Error::cbor("Syntax(" + std::to_string(offset) + ")"); }
// For example, offset 12 and message bad give "Semantic(Some(12), \"bad\")", and no offset gives
// "Semantic(None, \"bad\")". Both then appear after "CBOR error: ".
Error cbor_decode_semantic_error(std::optional<std::uint64_t> offset, std::string_view message) {
    const std::string where = offset ? "Some(" + std::to_string(*offset) + ")" : std::string("None");
    return Error::cbor("Semantic(" + where + ", " + quoted(message) + ")");
}
// Has no payload beyond the fixed word inside the Cbor field.
Error cbor_decode_recursion_limit() { return Error::cbor("RecursionLimitExceeded"); }

}  // namespace orvane::core
