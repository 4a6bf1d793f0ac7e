#pragma once

// Admitting a person from an OpenID Connect ID token, or from an RFC 8693
// token-exchange token naming the agent that acts for them, signed by a
// provider we trust. Validation is offline: the provider's registered keys
// are all it knows.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/rfc3339.hpp"
#include "core/error.hpp"
#include "core/oidc/provider.hpp"
#include "core/principal/principal.hpp"

namespace orvane::core {

// What a validated token lets the rest of the system rely on. Made only by
// validate_id_token.
struct VerifiedHumanPrincipal {
    std::string issuer;                   // the provider's issuer, which "iss" equals
    std::string subject;                  // "sub", never empty
    std::optional<std::string> email;     // "email" when it is a string
    base::Instant expires_at;             // "exp", whole seconds
    std::vector<std::string> scope;       // extract_scopes
    std::optional<std::string> acted_by;  // "act"."sub": the agent acting for the person

    // The person's stable DID (HumanIdentity::from_idp of issuer and
    // subject); OutOfBounds for a blank subject or an issuer without a host.
    std::expected<HumanIdentity, Error> human_identity() const;
};

// The token's scopes: a "scope" string split at runs of the space character
// (RFC 6749 section 3.3; tabs and other white space belong to a scope);
// otherwise the strings of a "scp" array; otherwise none.
std::vector<std::string> extract_scopes(const nlohmann::json& claims);

// Validation at `now` (whole Unix seconds), each failure an OidcValidation
// error, in this order: three segments, header, claims and signature
// decoding, a string "alg"; no registered key verifying the token's own
// signing input under "alg" and "kid"; a header naming critical extensions
// (none is understood here, RFC 7515 section 4.1.11); "iss" equal to the
// provider's issuer; the provider's audience among "aud"; an integer "exp"
// not passed by more than the leeway; an "nbf" that is a number (with or
// without a fraction, to the nanosecond) reached within the leeway; the
// nonce when one is expected; a non-empty "sub"; an "act", when present,
// that is an object with a string "sub"; the actor ("act"."sub") equal to
// the expected agent when both are present; "exp" a representable instant.
// Sums with the leeway that overflow 64 bits refuse the token.
std::expected<VerifiedHumanPrincipal, Error> validate_id_token_at(const OidcProvider& provider,
                                                                  std::string_view id_token,
                                                                  const std::optional<std::string>& expected_agent_did,
                                                                  const std::optional<std::string>& expected_nonce,
                                                                  std::int64_t now);

// The same at the system's UTC clock, read once.
std::expected<VerifiedHumanPrincipal, Error> validate_id_token(const OidcProvider& provider, std::string_view id_token,
                                                               const std::optional<std::string>& expected_agent_did,
                                                               const std::optional<std::string>& expected_nonce);

}  // namespace orvane::core
