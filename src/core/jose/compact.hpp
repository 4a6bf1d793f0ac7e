#pragma once

// The compact serialization of JWS (RFC 7515): three segments joined by ".",
// each URL-safe Base64 without padding, the first two JSON texts. Every
// compact token of the system is cut and decoded here; what a format does
// with the header and claims stays with the format. Text after a "~" (the
// disclosures of an SD-JWT) is the format's to cut off before.
//
// Segments decode strictly (base::base64url_decode: no padding, no other
// alphabet, no stray low bits, so every byte string has one text) and JSON
// segments hold exactly one document, nested at most base::kJsonMaxDepth
// (127) deep, with no object repeating a key.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/bytes.hpp"
#include "core/jose/failure.hpp"

namespace orvane::core::jose {

// What becomes of dots beyond the second. RFC 7515 has exactly three
// segments; the other two rules keep what older readers accepted.
enum class SurplusDots : std::uint8_t {
    Refuse,       // exactly three segments
    InSignature,  // the signature runs from the second "." to the end
    InPayload,    // the signature follows the last ".", the payload takes the dots between
};

enum class EmptySegments : std::uint8_t {
    Refuse,
    Allow,  // an empty segment is decoded like any other (to no bytes)
};

struct SplitRules {
    SurplusDots surplus = SurplusDots::Refuse;
    EmptySegments empty = EmptySegments::Refuse;
};

// Views into the text that was split.
struct CompactSegments {
    std::string_view header;
    std::string_view payload;
    std::string_view signature;
    std::string_view signing_input;  // header "." payload, as the text has them
};

// Fewer than three segments, or more under SurplusDots::Refuse, is
// SegmentCount; then an empty segment, unless allowed, is EmptySegment.
std::expected<CompactSegments, Failure> split_compact(std::string_view text, const SplitRules& rules = {});

// The signing input and the signature, cut at the last "." (SegmentCount
// when there is none): all a verifier needs that checks the signature before
// it decodes anything signed.
struct SignedText {
    std::string_view signing_input;
    std::string_view signature;
};
std::expected<SignedText, Failure> split_signature(std::string_view text);

enum class JsonShape : std::uint8_t {
    Object,  // anything else is NotAnObject
    Any,
};

// A segment's JSON document; the failure names `part`.
std::expected<nlohmann::json, Failure> decode_json_segment(std::string_view segment, Part part,
                                                           JsonShape shape = JsonShape::Any);

// A signature segment's bytes.
std::expected<base::Bytes, Failure> decode_signature(std::string_view segment);

// A compact JWS read but not verified.
struct CompactJws {
    nlohmann::json header;
    nlohmann::json payload;
    std::string signing_input;
    base::Bytes signature;
};

struct ReadRules {
    SplitRules split{};
    JsonShape shape = JsonShape::Object;  // for the header and the payload alike
};

// Splits, then decodes the header, the payload and the signature, in that
// order; the first failure is returned.
std::expected<CompactJws, Failure> read_compact(std::string_view text, const ReadRules& rules = {});

// RFC 7515 section 4.1.11: a header that names critical extensions may be
// accepted only by a verifier that understands each of them, and the system
// understands none; so "crit" is refused whatever its value (an empty list
// or a null is as malformed as a list of names). Verifiers ask this once the
// signature holds, so that a forged token still fails on its signature, and
// refuse the token in their own terms. A header that is no object names
// nothing.
bool names_critical_extensions(const nlohmann::json& header);

// A JSON text as a segment.
std::string encode_segment(std::string_view json);

// The signing input of a header and a payload given as JSON texts.
std::string signing_input(std::string_view header_json, std::string_view payload_json);

}  // namespace orvane::core::jose
