#pragma once

// The pieces of compact JWS (RFC 7515) that the anchor-signed tokens share:
// the algorithm name of an anchor's key, segments as URL-safe Base64 without
// padding, and signatures in the form JOSE writes them.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/bytes.hpp"
#include "core/identity/key.hpp"

namespace orvane::core::jose {

// "EdDSA" for an Ed25519 key, "ES256" for a P-256 key.
std::string_view algorithm_name(KeyAlgorithm algorithm);

// A JSON text as a segment: URL-safe Base64 of its bytes, without padding.
std::string encode_segment(std::string_view json);

// Why a segment did not read as JSON, with the decoder's or reader's text.
struct SegmentFailure {
    enum class Stage : std::uint8_t { Base64, Json } stage;
    std::string text;
};

// Strict URL-safe Base64 without padding, then exactly one JSON document
// (nesting bounded, repeated keys refused). Any JSON value is returned.
std::expected<nlohmann::json, SegmentFailure> decode_json_segment(std::string_view segment);

// Whether a NumericDate (whole Unix seconds) names an instant the system's
// dates can hold: one whose RFC 3339 text reads back.
bool is_representable_date(std::int64_t unix_seconds);

// An anchor signer's signature as JOSE writes it (RFC 7518): Ed25519's 64
// bytes unchanged; P-256's DER turned into the 32-byte r followed by the
// 32-byte s. Nothing when a P-256 signature is not strict DER.
std::optional<base::Bytes> signature_from_signer(KeyAlgorithm algorithm, base::ByteView signature);

}  // namespace orvane::core::jose
