// JWT-SVID validation against one trust bundle.

#include "core/spiffe/jwt_svid.hpp"

#include <algorithm>
#include <utility>

#include "core/jose/compact.hpp"
#include "core/jose/numeric_date.hpp"
#include "core/jose/signed_jwt.hpp"
#include "core/spiffe/trust_bundle.hpp"

namespace orvane::core {
namespace {

// Every failure in this file is reported as SvidValidation.
Error invalid(std::string reason) { return Error::svid_validation(std::move(reason)); }

std::expected<base::Instant, Error> read_expiry(const nlohmann::json& claims) {
    // Only integer dates in the representable range are accepted, and "exp" must be present.
    constexpr jose::NumericDateRules rules{jose::DateNumbers::Integers, jose::DateRange::Representable,
                                           jose::DatePresence::Required};
    const auto expiry = jose::read_numeric_date(claims, "exp", rules);
    // The double dereference unwraps the result and then the date it holds.
    if (expiry) return **expiry;
    // Only an unrepresentable date gets its own message; every other failure (absent, not an
    // integer, not a number) is reported as a missing numeric "exp".
    if (expiry.error().cause == jose::Cause::DateNotRepresentable) {
        return std::unexpected(invalid("JWT-SVID 'exp' is not a valid timestamp"));
    }
    return std::unexpected(invalid("JWT-SVID missing numeric 'exp'"));
}

}  // namespace

const std::string* text_claim(const nlohmann::json& claims, std::string_view name) {
    // A non-object payload, such as a JSON array, has no claims and yields null.
    if (!claims.is_object()) return nullptr;
    const auto found = claims.find(name);
    // The pointer refers into `claims` and stays valid only while that JSON value lives; an absent
    // or non-string member also yields null.
    return found != claims.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

std::expected<ValidatedSvid, Error> SpiffeTrustBundle::validate_jwt_svid_at(
    std::string_view token, const std::optional<std::string>& expected_audience, base::Instant now) const {
    // The given message is used when the token does not split into three parts.
    auto jwt = jose::read_signed_jwt(token, "JWT-SVID must have three dot-separated parts");
    if (!jwt) return std::unexpected(invalid(std::move(jwt.error())));
    // Nothing in the claims is read before the signature holds.
    if (!verify_signature(jwt->alg, jwt->kid, jwt->signing_input, jwt->signature)) {
        return std::unexpected(invalid("no trusted key validated the SVID signature"));
    }
    // The "crit" check follows the signature check, so even the header's contents are acted on
    // only for signed tokens.
    if (jose::names_critical_extensions(jwt->header)) {
        return std::unexpected(invalid("JWT-SVID header names critical extensions ('crit'); none is understood"));
    }

    const std::string* sub = text_claim(jwt->claims, "sub");
    if (sub == nullptr) return std::unexpected(invalid("JWT-SVID missing 'sub'"));
    auto spiffe_id = SpiffeId::parse(*sub);
    // A "sub" that is not a SPIFFE ID fails with the parser's own error, unchanged.
    if (!spiffe_id) return std::unexpected(std::move(spiffe_id.error()));
    const auto expires_at = read_expiry(jwt->claims);
    if (!expires_at) return std::unexpected(expires_at.error());
    // No leeway: the token is good only before its "exp" second begins.
    if (now >= *expires_at) return std::unexpected(invalid("JWT-SVID has expired"));
    std::vector<std::string> audiences = jose::extract_audiences(jwt->claims);
    // Checked only when an audience is expected, and by exact string: expecting "b" passes for
    // ["a","b"] and fails for ["B"].
    if (expected_audience && std::find(audiences.begin(), audiences.end(), *expected_audience) == audiences.end()) {
        return std::unexpected(invalid("JWT-SVID audience does not include '" + *expected_audience + "'"));
    }
    // The audiences are returned as extracted, in token order and with duplicates.
    return ValidatedSvid{std::move(*spiffe_id), *expires_at, std::move(audiences)};
}

std::expected<ValidatedSvid, Error> SpiffeTrustBundle::validate_jwt_svid(
    std::string_view token, const std::optional<std::string>& expected_audience) const {
    return validate_jwt_svid_at(token, expected_audience, base::now_utc());
}

}  // namespace orvane::core
