/*
 * Splits a compact JWS into its header, payload and signature segments, then decodes the two JSON
 * segments and the signature bytes. It reads "alg" and "kid" from the header, and
 * extract_audiences later reads "aud" from the decoded claims. Decoder failures from compact.hpp
 * become plain text through segment_text, so each caller can wrap them in its own error kind. Only
 * the wrong-segment-count message comes from the caller.
 */
#include "core/jose/signed_jwt.hpp"

#include <utility>

#include "core/jose/compact.hpp"

namespace orvane::core::jose {
namespace {

std::string segment_text(const Failure& failure) {
    // The signature part is tested first, so any signature failure is worded as base64url whatever
    // its cause, since that segment holds no JSON.
    if (failure.part == Part::Signature) return "invalid base64url signature: " + failure.detail;
    if (failure.cause == Cause::Base64) return "invalid base64url segment: " + failure.detail;
    return "invalid JSON segment: " + failure.detail;
}

}  // namespace

std::expected<SignedJwt, std::string> read_signed_jwt(std::string_view text, std::string_view segment_count_text) {
    const auto segments = split_compact(text, {SurplusDots::Refuse, EmptySegments::Allow});
    // The splitter's own failure detail is dropped, and the caller's wording is reported in its
    // place.
    if (!segments) return std::unexpected(std::string(segment_count_text));
    SignedJwt jwt;
    auto header = decode_json_segment(segments->header, Part::Header);
    if (!header) return std::unexpected(segment_text(header.error()));
    auto claims = decode_json_segment(segments->payload, Part::Payload);
    if (!claims) return std::unexpected(segment_text(claims.error()));
    auto signature = decode_signature(segments->signature);
    if (!signature) return std::unexpected(segment_text(signature.error()));
    jwt.header = std::move(*header);
    jwt.claims = std::move(*claims);
    jwt.signing_input = segments->signing_input;
    jwt.signature = std::move(*signature);

    // find is called only on an object; for any other header the end iterator is used, so the
    // check below reports it as a missing "alg".
    const auto alg = jwt.header.is_object() ? jwt.header.find("alg") : jwt.header.end();
    if (!jwt.header.is_object() || alg == jwt.header.end() || !alg->is_string()) {
        return std::unexpected("JWT header missing 'alg'");
    }
    jwt.alg = alg->get<std::string>();
    // A "kid" that is not a string leaves kid unset instead of refusing the token.
    if (const auto kid = jwt.header.find("kid"); kid != jwt.header.end() && kid->is_string()) {
        jwt.kid = kid->get<std::string>();
    }
    return jwt;
}

std::vector<std::string> extract_audiences(const nlohmann::json& claims) {
    std::vector<std::string> audiences;
    if (!claims.is_object()) return audiences;
    const auto aud = claims.find("aud");
    if (aud == claims.end()) return audiences;
    if (aud->is_string()) {
        audiences.push_back(aud->get<std::string>());
    } else if (aud->is_array()) {
        // Non-string elements are skipped and order and duplicates are kept: ["a", 3, "a"] yields
        // {"a", "a"}.
        for (const nlohmann::json& element : *aud) {
            if (element.is_string()) audiences.push_back(element.get<std::string>());
        }
    }
    return audiences;
}

}  // namespace orvane::core::jose
