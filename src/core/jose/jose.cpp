/*
 * Helpers shared by the compact-JWS formats, each standing alone with no shared state: the
 * algorithm name for an anchor key, Base64url segments of JSON text, a segment decoded back to
 * JSON, the round-trip test for NumericDate seconds, and a signer's output turned into the JOSE
 * signature form.
 */
#include "core/jose/jose.hpp"

#include "base/base64.hpp"
#include "base/p256.hpp"
#include "base/record/json_record.hpp"
#include "base/rfc3339.hpp"

namespace orvane::core::jose {

// Every value other than P256 yields "EdDSA".
std::string_view algorithm_name(KeyAlgorithm algorithm) { return algorithm == KeyAlgorithm::P256 ? "ES256" : "EdDSA"; }

std::string encode_segment(std::string_view json) { return base::base64url_encode(base::as_bytes(json)); }

std::expected<nlohmann::json, SegmentFailure> decode_json_segment(std::string_view segment) {
    const auto bytes = base::base64url_decode(segment);
    if (!bytes) {
        return std::unexpected(
            SegmentFailure{SegmentFailure::Stage::Base64, std::string(base::base64_error_text(bytes.error()))});
    }
    auto value = base::parse_json_value(base::as_text(*bytes));
    if (!value) return std::unexpected(SegmentFailure{SegmentFailure::Stage::Json, value.error().to_string()});
    return std::move(*value);
}

bool is_representable_date(std::int64_t unix_seconds) {
    const base::Instant instant{unix_seconds, 0};
    // The instant, with zero nanoseconds, is formatted and parsed back. A count the formatter or
    // parser cannot hold either fails the parse or reads back as a different instant, and so is
    // refused.
    const auto read_back = base::parse_rfc3339(base::format_rfc3339(instant));
    return read_back && *read_back == instant;
}

// Signers return DER for P-256 whatever its length: a DER signature can be
// 64 bytes long too, so the length alone never tells the forms apart.
std::optional<base::Bytes> signature_from_signer(KeyAlgorithm algorithm, base::ByteView signature) {
    if (algorithm != KeyAlgorithm::P256) return base::Bytes(signature.begin(), signature.end());
    // der_to_fixed yields the 64-byte r||s. A signature that is not strict DER gives nothing
    // rather than raw bytes.
    const auto fixed = base::p256::der_to_fixed(signature);
    if (!fixed) return std::nullopt;
    return base::Bytes(fixed->begin(), fixed->end());
}

}  // namespace orvane::core::jose
