/*
 * Thin entry points that pass the credential and its subject to the generic record codecs and turn
 * the codec errors into the core Error kinds, so the format rules live in the record tables and
 * the codecs.
 */
#include "core/credential/credential_forms.hpp"

#include "core/cbor_error.hpp"
#include "core/json_error.hpp"

namespace orvane::core {

std::string credential_to_json(const CapabilityCredential& credential) {
    return base::to_json_text(credential, base::JsonStyle::Pretty);
}

std::expected<CapabilityCredential, Error> credential_from_json(std::string_view text) {
    auto credential = base::from_json_text<CapabilityCredential>(text);
    // The reader's error is mapped to the Json kind by json_error, and the parsed record is moved
    // out of the expected value rather than copied.
    if (!credential) return std::unexpected(json_error(credential.error()));
    return std::move(*credential);
}

void write_credential_cbor(base::Bytes& out, const CapabilityCredential& credential) {
    base::write_cbor(out, credential);
}

std::expected<CapabilityCredential, Error> credential_from_cbor(base::ByteView input, base::CborLimits limits) {
    auto credential = base::from_cbor<CapabilityCredential>(input, limits);
    // As for JSON, the CBOR reader's error becomes the Cbor kind through cbor_error.
    if (!credential) return std::unexpected(cbor_error(credential.error()));
    return std::move(*credential);
}

nlohmann::json subject_to_json_value(const CredentialSubject& subject) { return base::to_json_value(subject); }

std::expected<CredentialSubject, base::JsonError> subject_from_json_value(const nlohmann::json& value) {
    return base::from_json_value<CredentialSubject>(value);
}

}  // namespace orvane::core
