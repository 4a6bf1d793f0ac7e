#pragma once

// Capability claims as an SD-JWT (selective-disclosure JWT): the anchor signs
// a JWT that lists only salted digests of the claims, and the holder receives
// one disclosure per claim beside it. A presentation is the JWT with the
// disclosures the holder chooses; a verifier learns exactly those claims.
// There is no key binding of the holder.
//
// Compact form: the JWT, "~", then each disclosure followed by "~". A
// disclosure is the URL-safe unpadded Base64 of the compact JSON array
// [salt, name, value].

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/random.hpp"
#include "base/rfc3339.hpp"
#include "core/credential/claims.hpp"
#include "core/error.hpp"
#include "core/identity/anchor.hpp"

namespace orvane::core {

inline constexpr std::string_view kSdJwtDefaultVct = "OrvaneCapability";

// Claim names to their values; std::map keeps the names in byte order.
using SdJwtClaims = std::map<std::string, nlohmann::json>;

// Fills a salt; the operating system's random source unless a test stands in.
using SaltSource = std::function<std::expected<void, base::EntropyUnavailable>(std::span<std::uint8_t>)>;

// What a verifier learns from a presentation.
struct DisclosedCredential {
    std::string issuer;                                   // "iss"
    std::string subject;                                  // "sub"
    std::string vct;                                      // "vct", or kSdJwtDefaultVct when missing or not text
    nlohmann::json disclosed = nlohmann::json::object();  // name to value, members in byte order
    base::Instant issued_at;                              // "iat", whole seconds
    base::Instant expires_at;                             // "exp", whole seconds
};

class SdJwt {
public:
    // One disclosure each for artifact_hash, authorized_by, budget_usd and
    // model_version when present, and always autonomy_level,
    // max_delegation_depth and tools. Nothing else of the claims is
    // disclosable, accountable_party least of all. The claims are not
    // validated and their own valid_for_secs plays no part.
    static std::expected<SdJwt, Error> from_capability(const TrustAnchor& anchor, std::string_view subject,
                                                       const CapabilityClaims& claims, std::uint64_t valid_for_secs);

    // Signs with the anchor now; "exp" is "iat" plus valid_for_secs. An
    // expiry beyond the dates the system holds is OutOfBounds on
    // "valid_for_secs"; a random source that fails is EntropyUnavailable; a
    // signer's failure is returned unchanged.
    static std::expected<SdJwt, Error> issue(const TrustAnchor& anchor, std::string_view subject,
                                             const SdJwtClaims& claims, std::uint64_t valid_for_secs);
    // The same at a given instant with a given salt source.
    static std::expected<SdJwt, Error> issue_at(const TrustAnchor& anchor, std::string_view subject,
                                                const SdJwtClaims& claims, std::uint64_t valid_for_secs,
                                                base::Instant now, const SaltSource& salts);

    // Splits the compact form; nothing is decoded or verified. The text
    // before the first "~" must hold exactly two ".", else VcProof.
    static std::expected<SdJwt, Error> parse(std::string_view compact);

    const std::string& jwt() const { return jwt_; }
    const std::vector<std::string>& disclosures() const { return disclosures_; }

    std::string as_str() const;

    // The JWT with the disclosures whose claim name is one of `names`, in
    // stored order; names no disclosure carries are ignored. Every
    // disclosure is decoded, so a damaged one fails whatever is asked.
    std::expected<std::string, Error> present(std::span<const std::string> names) const;

    // The claim names of all disclosures, in stored order.
    std::expected<std::vector<std::string>, Error> disclosable_claims() const;

private:
    SdJwt(std::string jwt, std::vector<std::string> disclosures)
        : jwt_(std::move(jwt)), disclosures_(std::move(disclosures)) {}

    std::string jwt_;
    std::vector<std::string> disclosures_;
};

// Checks a presentation against the anchor at the current UTC time.
std::expected<DisclosedCredential, Error> verify_presentation(std::string_view presentation, const TrustAnchor& anchor);

// In order, the first failure returned: the JWT's form, header and payload;
// the header's "alg", which must name the algorithm of the anchor's key; the
// signature under that key (ES256 as r||s only); a header naming no critical
// extension (none is understood); "iss" against the anchor's DID; "exp"
// (still valid at exactly `at`); "_sd_alg", absent or "sha-256"; each
// disclosure's digest against the signed "_sd" set, its form ([salt, name,
// value] with a text salt), and its name, which may not be the reserved
// "..." and which neither the signed payload nor an earlier disclosure may
// hold; "sub" and "iat".
// Failures are VcProof, IssuerMismatch, CredentialExpired, or for Ed25519
// the key's own DidSignatureInvalid or InvalidKey.
std::expected<DisclosedCredential, Error> verify_presentation_at(std::string_view presentation,
                                                                 const TrustAnchor& anchor, base::Instant at);

}  // namespace orvane::core
