/*
 * Cuts compact JWS text into segments and decodes them into a CompactJws, reporting each problem
 * as a Failure tagged with the part at fault. split_compact finds the first two dots and settles
 * any further dots by SplitRules. It builds views into the caller's text and can refuse empty
 * segments. read_compact then decodes the header and the payload with decode_json_segment and the
 * signature with decode_signature, stopping at the first failure. The views in CompactSegments and
 * SignedText point into the input, so the input must outlive them; CompactJws copies its signing
 * input instead.
 */
#include "core/jose/compact.hpp"

#include <algorithm>
#include <utility>

#include "base/base64.hpp"
#include "base/record/json_record.hpp"

namespace orvane::core::jose {
namespace {

constexpr auto npos = std::string_view::npos;

Failure segment_count(std::string_view text) {
    // The detail is the number of segments, counted as dots plus one: "a.b" gives "2", "a.b.c.d"
    // gives "4".
    const auto dots = static_cast<std::size_t>(std::count(text.begin(), text.end(), '.'));
    return Failure{Cause::SegmentCount, Part::Text, std::to_string(dots + 1), std::nullopt};
}

std::expected<base::Bytes, Failure> decode_base64(std::string_view segment, Part part) {
    // The failure carries the base64 error text under the caller's part.
    auto bytes = base::base64url_decode(segment);
    if (!bytes) {
        return std::unexpected(
            Failure{Cause::Base64, part, std::string(base::base64_error_text(bytes.error())), std::nullopt});
    }
    return std::move(*bytes);
}

}  // namespace

std::expected<CompactSegments, Failure> split_compact(std::string_view text, const SplitRules& rules) {
    const std::size_t first = text.find('.');
    // The second dot is searched for only when a first one exists.
    const std::size_t second = first == npos ? npos : text.find('.', first + 1);
    // Fewer than two dots, as in "a.b", is refused.
    if (second == npos) return std::unexpected(segment_count(text));
    std::size_t payload_end = second;
    if (text.find('.', second + 1) != npos) {
        switch (rules.surplus) {
        case SurplusDots::Refuse: return std::unexpected(segment_count(text));
        // InSignature keeps the cut at the second dot. For "h.p.s.x" it gives payload "p" and
        // signature "s.x"; InPayload gives payload "p.s" and signature "x".
        case SurplusDots::InSignature: break;
        case SurplusDots::InPayload: payload_end = text.rfind('.'); break;
        }
    }

    CompactSegments segments;
    segments.header = text.substr(0, first);
    // The length leaves out both dots that bound the payload.
    segments.payload = text.substr(first + 1, payload_end - first - 1);
    segments.signature = text.substr(payload_end + 1);
    // Everything before the dot that precedes the signature: the exact text that was signed.
    segments.signing_input = text.substr(0, payload_end);
    if (rules.empty == EmptySegments::Refuse) {
        for (const auto& [segment, part] :
             {std::pair{segments.header, Part::Header}, std::pair{segments.payload, Part::Payload},
              std::pair{segments.signature, Part::Signature}}) {
            // Checked in the order header, payload, signature, and the first empty one is named;
            // "h..s" fails with EmptySegment on the payload.
            if (segment.empty()) return std::unexpected(Failure{Cause::EmptySegment, part, {}, std::nullopt});
        }
    }
    return segments;
}

std::expected<SignedText, Failure> split_signature(std::string_view text) {
    // Cut at the last dot with no further checks: "a.b.c" gives "a.b" and "c", and "abc" gives
    // SegmentCount "1".
    const std::size_t last = text.rfind('.');
    if (last == npos) return std::unexpected(segment_count(text));
    return SignedText{text.substr(0, last), text.substr(last + 1)};
}

std::expected<nlohmann::json, Failure> decode_json_segment(std::string_view segment, Part part, JsonShape shape) {
    const auto bytes = decode_base64(segment, part);
    if (!bytes) return std::unexpected(bytes.error());
    // The decoded bytes are read as text; the parser's failure text becomes the detail of a Json
    // failure.
    auto value = base::parse_json_value(base::as_text(*bytes));
    if (!value) return std::unexpected(Failure{Cause::Json, part, value.error().to_string(), std::nullopt});
    // Only the Object shape requires an object; Any accepts any JSON value.
    if (shape == JsonShape::Object && !value->is_object()) {
        return std::unexpected(Failure{Cause::NotAnObject, part, {}, std::nullopt});
    }
    return std::move(*value);
}

std::expected<base::Bytes, Failure> decode_signature(std::string_view segment) {
    return decode_base64(segment, Part::Signature);
}

std::expected<CompactJws, Failure> read_compact(std::string_view text, const ReadRules& rules) {
    const auto segments = split_compact(text, rules.split);
    if (!segments) return std::unexpected(segments.error());
    auto header = decode_json_segment(segments->header, Part::Header, rules.shape);
    if (!header) return std::unexpected(std::move(header.error()));
    auto payload = decode_json_segment(segments->payload, Part::Payload, rules.shape);
    if (!payload) return std::unexpected(std::move(payload.error()));
    auto signature = decode_signature(segments->signature);
    if (!signature) return std::unexpected(std::move(signature.error()));
    // The signing input is copied into a string, so the result does not depend on the input text.
    return CompactJws{std::move(*header), std::move(*payload), std::string(segments->signing_input),
                      std::move(*signature)};
}

// The presence of "crit" alone decides; its value is not read.
bool names_critical_extensions(const nlohmann::json& header) { return header.is_object() && header.contains("crit"); }

std::string encode_segment(std::string_view json) { return base::base64url_encode(base::as_bytes(json)); }

std::string signing_input(std::string_view header_json, std::string_view payload_json) {
    // Each JSON text is encoded and the two are joined with a dot, the same text split_compact
    // views as signing_input for the token.
    std::string input = encode_segment(header_json);
    input += '.';
    input += encode_segment(payload_json);
    return input;
}

}  // namespace orvane::core::jose
