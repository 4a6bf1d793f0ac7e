/*
 * Routes a JWT-SVID to one federated domain's bundle by the trust domain its unverified "sub"
 * names, lets that bundle validate the whole token, and then checks that the validated SPIFFE ID
 * still names the routed domain. add_domain_from_jwks fills the domain map that validate_at reads,
 * and validate only supplies the current time. FederatedIdentity::issue_credential turns a
 * validated identity back into a ValidatedSvid so that SVID issuance can use it.
 */
#include "core/spiffe/federation_bridge.hpp"

#include <utility>

#include "core/jose/compact.hpp"
#include "core/spiffe/svid_issuance.hpp"

namespace orvane::core {
namespace {

Error invalid(std::string reason) { return Error::svid_validation(std::move(reason)); }

// The trust domain the unverified "sub" names. Only a bundle is chosen by
// it; nothing read here is trusted.
std::expected<std::string, Error> routing_domain(std::string_view token) {
    // Only enough structure is read here to find the payload; the bundle checks the three segments
    // in full later.
    const std::size_t first = token.find('.');
    if (first == std::string_view::npos) return std::unexpected(invalid("malformed JWT"));
    const std::size_t second = token.find('.', first + 1);
    // The payload runs from after the first dot to the second, or to the end when there is none:
    // for "a.b.c", first is 1 and second is 3, so the payload is substr(2, 1), "b".
    const std::string_view payload =
        token.substr(first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1);
    const auto claims = jose::decode_json_segment(payload, jose::Part::Payload);
    if (!claims) {
        // A Base64 cause gets the base64url message, and every other decode failure is reported as
        // JSON.
        const char* what =
            claims.error().cause == jose::Cause::Base64 ? "JWT payload base64url: " : "JWT payload JSON: ";
        return std::unexpected(invalid(what + claims.error().detail));
    }
    // Null when the payload is not an object or "sub" is absent or not a string.
    const std::string* sub = text_claim(*claims, "sub");
    if (sub == nullptr) return std::unexpected(invalid("JWT missing sub"));
    auto id = SpiffeId::parse(*sub);
    if (!id) return std::unexpected(std::move(id.error()));
    // The domain text keeps its exact case, so it matches a map key only byte for byte.
    return std::move(id->trust_domain);
}

}  // namespace

std::expected<CapabilityCredential, Error> FederatedIdentity::issue_credential(const TrustAnchor& anchor,
                                                                               std::string agent_did,
                                                                               std::vector<std::string> tools,
                                                                               std::uint32_t max_delegation_depth,
                                                                               std::uint64_t valid_for_secs) const {
    // Rebuilds the ValidatedSvid this identity came from, so issue_from_svid gets the same SPIFFE
    // ID, expiry and audiences.
    const ValidatedSvid svid{spiffe_id, expires_at, audiences};
    return issue_from_svid(anchor, std::move(agent_did), svid, std::move(tools), max_delegation_depth, valid_for_secs);
}

std::expected<void, Error> FederationBridge::add_domain_from_jwks(std::string trust_domain, std::string_view jwks,
                                                                  TrustLevel trust_level) {
    // The import runs before the map is touched, so a failed import leaves any earlier entry for
    // this domain in place.
    auto bundle = SpiffeTrustBundle::from_jwks(jwks);
    if (!bundle) return std::unexpected(std::move(bundle.error()));
    // insert_or_assign replaces both the bundle and the level together, never one of them alone.
    domains_.insert_or_assign(std::move(trust_domain), FederatedDomain{std::move(*bundle), trust_level});
    return {};
}

std::vector<std::string> FederationBridge::trusted_domains() const {
    std::vector<std::string> names;
    names.reserve(domains_.size());
    // The order is the unordered_map's iteration order.
    for (const auto& [name, domain] : domains_) names.push_back(name);
    return names;
}

std::expected<FederatedIdentity, Error> FederationBridge::validate_at(
    std::string_view token, const std::optional<std::string>& expected_audience, base::Instant now) const {
    const auto routed = routing_domain(token);
    if (!routed) return std::unexpected(routed.error());
    // The lookup is exact text, so only the bundle of the domain the token itself names is ever
    // tried.
    const auto domain = domains_.find(*routed);
    if (domain == domains_.end()) return std::unexpected(invalid("trust domain '" + *routed + "' is not federated"));
    // Signature, "crit", "sub", expiry and audience are all checked by the bundle.
    auto svid = domain->second.bundle.validate_jwt_svid_at(token, expected_audience, now);
    if (!svid) return std::unexpected(std::move(svid.error()));
    // Comparing the verified domain with the routing domain keeps an identity from being returned
    // under a domain other than the one whose keys verified it.
    if (svid->spiffe_id.trust_domain != *routed) {
        return std::unexpected(invalid("SVID trust domain changed after verification"));
    }
    // The trust level is copied now, so replacing the domain later does not change this identity.
    return FederatedIdentity{std::move(svid->spiffe_id), *routed, domain->second.trust_level, svid->expires_at,
                             std::move(svid->audiences)};
}

std::expected<FederatedIdentity, Error> FederationBridge::validate(
    std::string_view token, const std::optional<std::string>& expected_audience) const {
    return validate_at(token, expected_audience, base::now_utc());
}

}  // namespace orvane::core
