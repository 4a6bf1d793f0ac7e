/*
 * Turns a presentation into one header text and back, and checks it on the receiving side. The
 * header is the prefix, then padded URL-safe Base64 of the presentation's CBOR. verify_a2a treats
 * the challenge inside the presentation as the issued one, so its audience and age are what tie it
 * to this receiver.
 */
#include "core/delegation/a2a.hpp"

#include "base/base64.hpp"

namespace orvane::core {
namespace {

std::expected<base::Bytes, base::Base64Error> decode_body(std::string_view body) {
    return base::base64_decode(body, base::Base64Alphabet::UrlSafe, base::Base64Padding::Padded);
}

}  // namespace

std::string to_a2a_header(const Presentation& presentation) {
    const base::Bytes cbor = presentation.to_cbor();
    std::string header(kA2aHeaderPrefix);
    // Padded Base64 gives four characters for every started three bytes: a 100-byte CBOR body
    // gives 102 / 3 * 4 = 136 characters after the prefix.
    header.reserve(kA2aHeaderPrefix.size() + (cbor.size() + 2) / 3 * 4);
    base::base64_encode_append(header, cbor, base::Base64Alphabet::UrlSafe, base::Base64Padding::Padded);
    return header;
}

std::expected<Presentation, Error> from_a2a_header(std::string_view header) {
    if (!header.starts_with(kA2aHeaderPrefix)) {
        return std::unexpected(
            Error::out_of_bounds("a2a_header", "missing '" + std::string(kA2aHeaderPrefix) + "' scheme prefix"));
    }
    auto body = decode_body(header.substr(kA2aHeaderPrefix.size()));
    if (!body) {
        return std::unexpected(Error::out_of_bounds(
            "a2a_header", "invalid base64url body: " + std::string(base::base64_error_text(body.error()))));
    }
    return Presentation::from_cbor(*body);
}

std::expected<void, Error> verify_a2a(const Presentation& presentation, const Action& action, const TrustAnchor& anchor,
                                      std::string_view expected_audience, std::int64_t max_age_secs) {
    const PopChallenge& embedded = presentation.proof.challenge;
    // An absent embedded audience never equals the expected text, so a challenge that names no
    // audience is refused here.
    if (embedded.audience != expected_audience) {
        return std::unexpected(Error::proof_of_possession_failed("a2a header audience does not match this verifier"));
    }
    return presentation.verify_at(action, anchor, embedded, max_age_secs, base::now_utc());
}

}  // namespace orvane::core
