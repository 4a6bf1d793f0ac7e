#include "core/oidc/id_token.hpp"

#include <algorithm>
#include <utility>

#include "base/unicode_text.hpp"
#include "core/jose/key_set.hpp"
#include "core/jose/numeric_date.hpp"
#include "core/jose/signed_jwt.hpp"

namespace orvane::core {
namespace {

std::unexpected<Error> refuse(std::string text) { return std::unexpected(Error::oidc_validation(std::move(text))); }

const nlohmann::json* member(const nlohmann::json& object, std::string_view name) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

const std::string* string_member(const nlohmann::json& object, std::string_view name) {
    const nlohmann::json* value = member(object, name);
    return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// Whole seconds in the signed 64-bit range; nothing for any other value.
std::optional<std::int64_t> integer_date(const nlohmann::json& claims, std::string_view name) {
    const auto date = jose::read_numeric_date(
        claims, name, {jose::DateNumbers::Integers, jose::DateRange::Instant, jose::DatePresence::Optional});
    if (!date || !*date) return std::nullopt;
    return (*date)->unix_seconds;
}

// The length of the white-space character `text` starts with, or 0. The
// one Unicode white-space rule of the system is trim_white_space's: a
// character is white space exactly when trimming leaves nothing of it, and
// no proper prefix of a character is a character.
std::size_t leading_white_space(std::string_view text) {
    constexpr std::size_t kMaxSequence = 4;
    for (std::size_t length = 1; length <= std::min(text.size(), kMaxSequence); ++length) {
        if (base::trim_white_space(text.substr(0, length)).empty()) return length;
    }
    return 0;
}

std::vector<std::string> split_white_space(std::string_view text) {
    std::vector<std::string> words;
    std::size_t start = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t space = leading_white_space(text.substr(at));
        if (space == 0) {
            ++at;
            continue;
        }
        if (at > start) words.emplace_back(text.substr(start, at - start));
        at += space;
        start = at;
    }
    if (at > start) words.emplace_back(text.substr(start, at - start));
    return words;
}

}  // namespace

std::expected<HumanIdentity, Error> VerifiedHumanPrincipal::human_identity() const {
    return HumanIdentity::from_idp(issuer, subject);
}

std::vector<std::string> extract_scopes(const nlohmann::json& claims) {
    if (const std::string* scope = string_member(claims, "scope")) return split_white_space(*scope);
    std::vector<std::string> scopes;
    const nlohmann::json* scp = member(claims, "scp");
    if (scp == nullptr || !scp->is_array()) return scopes;
    for (const nlohmann::json& element : *scp) {
        if (element.is_string()) scopes.push_back(element.get<std::string>());
    }
    return scopes;
}

std::expected<VerifiedHumanPrincipal, Error> validate_id_token_at(const OidcProvider& provider,
                                                                  std::string_view id_token,
                                                                  const std::optional<std::string>& expected_agent_did,
                                                                  const std::optional<std::string>& expected_nonce,
                                                                  std::int64_t now) {
    auto jwt = jose::read_signed_jwt(id_token, "ID token must have three dot-separated parts");
    if (!jwt) return refuse(std::move(jwt.error()));

    if (!jose::verify_with_keys(provider.keys, jwt->alg, jwt->kid, jwt->signing_input, jwt->signature)) {
        return refuse("no trusted key validated the token signature");
    }
    // A critical extension asks the verifier to understand it or refuse the
    // token; this verifier understands none.
    if (member(jwt->header, "crit") != nullptr) {
        return refuse("token header names critical extensions ('crit'); none is understood");
    }
    const nlohmann::json& claims = jwt->claims;

    const std::string* iss = string_member(claims, "iss");
    if (iss == nullptr) return refuse("token missing 'iss'");
    if (*iss != provider.issuer) {
        return refuse("token issuer '" + *iss + "' does not match provider '" + provider.issuer + "'");
    }

    const auto audiences = jose::extract_audiences(claims);
    if (std::find(audiences.begin(), audiences.end(), provider.audience) == audiences.end()) {
        return refuse("token audience does not include '" + provider.audience + "'");
    }

    const auto exp = jose::read_numeric_date(claims, "exp", {jose::DateNumbers::Integers, jose::DateRange::Instant});
    if (!exp) return refuse("token missing numeric 'exp'");
    const std::int64_t expiry = (*exp)->unix_seconds;
    std::int64_t latest = 0;
    if (__builtin_add_overflow(expiry, provider.leeway_secs, &latest) || now > latest) {
        return refuse("token has expired");
    }

    std::int64_t skewed_now = 0;
    if (__builtin_add_overflow(now, provider.leeway_secs, &skewed_now)) return refuse("token is not yet valid (nbf)");
    if (const auto nbf = integer_date(claims, "nbf"); nbf && skewed_now < *nbf) {
        return refuse("token is not yet valid (nbf)");
    }

    if (expected_nonce) {
        const std::string* nonce = string_member(claims, "nonce");
        if (nonce == nullptr || *nonce != *expected_nonce) {
            return refuse("token nonce does not match the expected value");
        }
    }

    const std::string* sub = string_member(claims, "sub");
    if (sub == nullptr || sub->empty()) return refuse("token missing non-empty 'sub'");

    std::optional<std::string> actor;
    if (const nlohmann::json* act = member(claims, "act"); act != nullptr) {
        if (const std::string* actor_sub = string_member(*act, "sub")) actor = *actor_sub;
    }
    if (actor && expected_agent_did && *actor != *expected_agent_did) {
        return refuse("token actor '" + *actor + "' does not match the presenting agent '" + *expected_agent_did + "'");
    }

    if (!base::is_representable_instant(expiry)) return refuse("token 'exp' is not a valid timestamp");

    VerifiedHumanPrincipal principal;
    principal.issuer = provider.issuer;
    principal.subject = *sub;
    if (const std::string* email = string_member(claims, "email")) principal.email = *email;
    principal.expires_at = base::Instant{expiry, 0};
    principal.scope = extract_scopes(claims);
    principal.acted_by = std::move(actor);
    return principal;
}

std::expected<VerifiedHumanPrincipal, Error> validate_id_token(const OidcProvider& provider, std::string_view id_token,
                                                               const std::optional<std::string>& expected_agent_did,
                                                               const std::optional<std::string>& expected_nonce) {
    return validate_id_token_at(provider, id_token, expected_agent_did, expected_nonce, base::now_utc().unix_seconds);
}

}  // namespace orvane::core
