/*
 * Validates an ID token offline against one provider and turns it into a VerifiedHumanPrincipal.
 * validate_id_token_at reads the token through read_signed_jwt and verifies its signature with the
 * provider's keys before any claim is consulted. It then checks issuer, audience, expiry,
 * not-before, nonce, subject and actor in a fixed order, returning the first failure as an
 * OidcValidation error built by refuse. member and string_member yield null instead of throwing
 * when a claim is absent or of the wrong type. validate_id_token only supplies the clock.
 */
#include "core/oidc/id_token.hpp"

#include <algorithm>
#include <ranges>
#include <utility>

#include "core/jose/compact.hpp"
#include "core/jose/key_set.hpp"
#include "core/jose/numeric_date.hpp"
#include "core/jose/signed_jwt.hpp"

namespace orvane::core {
namespace {

std::unexpected<Error> refuse(std::string text) { return std::unexpected(Error::oidc_validation(std::move(text))); }

// Null for a non-object as well as for a missing name, so nested values such as "act" can be
// probed without a prior type check.
const nlohmann::json* member(const nlohmann::json& object, std::string_view name) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

const std::string* string_member(const nlohmann::json& object, std::string_view name) {
    const nlohmann::json* value = member(object, name);
    // The pointer refers into `object` and is valid only while that JSON value lives unchanged.
    return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// "nbf" is a NumericDate, which may carry a fraction of a second.
constexpr jose::NumericDateRules kNotBefore{.numbers = jose::DateNumbers::Fractions,
                                            .range = jose::DateRange::Instant,
                                            .presence = jose::DatePresence::Optional};

// Whether the token's "nbf", when it has one, lies after `now`. A number
// beyond the instants an Instant holds lies after every clock when positive
// and before every clock when negative; a value that is no number is refused.
std::expected<bool, std::string> before_not_before(const nlohmann::json& claims, std::int64_t now) {
    const auto nbf = jose::read_numeric_date(claims, "nbf", kNotBefore);
    // An absent "nbf" gives nullopt, which means not early. A present one is compared as a full
    // instant: nbf 1000.5 against now 1000 gives {1000,0} < {1000,500000000}, so the token is
    // early.
    if (nbf) return *nbf && base::Instant{now, 0} < **nbf;
    if (nbf.error().cause == jose::Cause::DateNotNumber) return std::unexpected("token 'nbf' is not a number");
    // Here the claim is a number out of an Instant's range, and only its sign decides: 1e300 is
    // early at every clock, and -1e300 never is.
    return member(claims, "nbf")->get<double>() > 0;
}

}  // namespace

std::expected<HumanIdentity, Error> VerifiedHumanPrincipal::human_identity() const {
    return HumanIdentity::from_idp(issuer, subject);
}

std::vector<std::string> extract_scopes(const nlohmann::json& claims) {
    std::vector<std::string> scopes;
    if (const std::string* scope = string_member(claims, "scope")) {
        // RFC 6749 section 3.3: scope tokens are separated by the space
        // character alone; any other character is part of a token.
        for (const auto word : std::views::split(std::string_view(*scope), ' ')) {
            // Runs of spaces produce empty pieces, which are skipped: "a  b" gives {"a", "b"}.
            if (!word.empty()) scopes.emplace_back(word.begin(), word.end());
        }
        // A string "scope" wins even when it holds no words; "scp" is then not consulted.
        return scopes;
    }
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

    // Only header fields are used before this check; no claim is read until the signature has been
    // verified.
    if (!jose::verify_with_keys(provider.keys, jwt->alg, jwt->kid, jwt->signing_input, jwt->signature)) {
        return refuse("no trusted key validated the token signature");
    }
    // A header carrying "crit" is refused even after a valid signature.
    if (jose::names_critical_extensions(jwt->header)) {
        return refuse("token header names critical extensions ('crit'); none is understood");
    }
    const nlohmann::json& claims = jwt->claims;

    const std::string* iss = string_member(claims, "iss");
    if (iss == nullptr) return refuse("token missing 'iss'");
    if (*iss != provider.issuer) {
        return refuse("token issuer '" + *iss + "' does not match provider '" + provider.issuer + "'");
    }

    const auto audiences = jose::extract_audiences(claims);
    // The comparison is exact and case-sensitive; an absent or non-string "aud" yields an empty
    // list and is refused here.
    if (std::find(audiences.begin(), audiences.end(), provider.audience) == audiences.end()) {
        return refuse("token audience does not include '" + provider.audience + "'");
    }

    const auto exp = jose::read_numeric_date(claims, "exp", {jose::DateNumbers::Integers, jose::DateRange::Instant});
    if (!exp) return refuse("token missing numeric 'exp'");
    const std::int64_t expiry = (*exp)->unix_seconds;
    std::int64_t latest = 0;
    // exp 1000 with leeway 60 gives latest 1060: now 1060 passes and 1061 is refused. A sum that
    // overflows also refuses.
    if (__builtin_add_overflow(expiry, provider.leeway_secs, &latest) || now > latest) {
        return refuse("token has expired");
    }

    std::int64_t skewed_now = 0;
    // now plus leeway must fit in 64 bits before "nbf" can be compared; a negative leeway moves
    // the comparison earlier.
    if (__builtin_add_overflow(now, provider.leeway_secs, &skewed_now)) return refuse("token is not yet valid (nbf)");
    const auto early = before_not_before(claims, skewed_now);
    if (!early) return refuse(early.error());
    // nbf 1100, leeway 60: now 1040 gives skewed 1100, which is not before 1100, so the token is
    // accepted; now 1039 is refused.
    if (*early) return refuse("token is not yet valid (nbf)");

    if (expected_nonce) {
        const std::string* nonce = string_member(claims, "nonce");
        // With no expected nonce, any "nonce" in the token is ignored.
        if (nonce == nullptr || *nonce != *expected_nonce) {
            return refuse("token nonce does not match the expected value");
        }
    }

    const std::string* sub = string_member(claims, "sub");
    // A whitespace-only "sub" passes here; HumanIdentity::from_idp later trims it and refuses it.
    if (sub == nullptr || sub->empty()) return refuse("token missing non-empty 'sub'");

    std::optional<std::string> actor;
    // An "act" that names no agent must not read as a token without an
    // actor: the agent it was meant to bind would go unchecked.
    if (const nlohmann::json* act = member(claims, "act"); act != nullptr) {
        const std::string* actor_sub = string_member(*act, "sub");
        if (actor_sub == nullptr) return refuse("token 'act' is not an object with a string 'sub'");
        actor = *actor_sub;
    }
    // An actor with no expected agent passes and is kept in acted_by, where issue_on_behalf_of_at
    // compares it with the receiving agent.
    if (actor && expected_agent_did && *actor != *expected_agent_did) {
        return refuse("token actor '" + *actor + "' does not match the presenting agent '" + *expected_agent_did + "'");
    }

    // Instant{expiry, 0} below needs expiry within the representable range.
    if (!base::is_representable_instant(expiry)) return refuse("token 'exp' is not a valid timestamp");

    VerifiedHumanPrincipal principal;
    principal.issuer = provider.issuer;
    principal.subject = *sub;
    // A non-string "email" is dropped without refusing the token.
    if (const std::string* email = string_member(claims, "email")) principal.email = *email;
    principal.expires_at = base::Instant{expiry, 0};
    principal.scope = extract_scopes(claims);
    principal.acted_by = std::move(actor);
    return principal;
}

std::expected<VerifiedHumanPrincipal, Error> validate_id_token(const OidcProvider& provider, std::string_view id_token,
                                                               const std::optional<std::string>& expected_agent_did,
                                                               const std::optional<std::string>& expected_nonce) {
    // The clock is read once, so every time check uses the same second.
    return validate_id_token_at(provider, id_token, expected_agent_did, expected_nonce, base::now_utc().unix_seconds);
}

}  // namespace orvane::core
