/*
 * Mints the first link of a delegation token from a capability credential. mint checks, in order:
 * credential expiry, that the agent is the credential subject, the TTL against the autonomy
 * ceiling, the scope against the credential's tools, budget and depth, then resources against the
 * claimed list and the principal's consent. It then signs an authority block with the agent's own
 * delegation key as the biscuit root and records one hop at depth 0.
 */
#include <algorithm>
#include <chrono>
#include <span>

#include "core/delegation/token.hpp"
#include "core/delegation/vocabulary.hpp"

namespace orvane::core {
namespace {

base::Instant add_seconds(base::Instant instant, std::int64_t seconds) {
    return base::Instant{instant.unix_seconds + seconds, instant.nanos};
}

// The requested resources against the claims' resource list: when the
// claims state one, every resource must match a pattern of it.
std::expected<void, Error> check_claimed_resources(const Scope& scope, const CapabilityClaims& claims) {
    // No resource list in the claims means no limit. A present but empty list refuses every
    // requested resource, while a scope with no resources passes either way.
    if (!claims.resources) return {};
    for (const std::string& resource : scope.resources) {
        if (!resource_within_authority(resource, *claims.resources))
            return std::unexpected(Error::scope_widening(resource));
    }
    return {};
}

// The requested resources against what the principal consented to.
std::expected<void, Error> check_consented_resources(const Scope& scope, const CapabilityClaims& claims) {
    // Unlike the claimed list, an empty consent list is taken as no restriction.
    if (!claims.on_behalf_of || claims.on_behalf_of->resource_authority.empty()) return {};
    for (const std::string& resource : scope.resources) {
        if (!resource_within_authority(resource, claims.on_behalf_of->resource_authority)) {
            return std::unexpected(Error::consent_violation(resource));
        }
    }
    return {};
}

}  // namespace

// The more autonomous the agent, the shorter the authority it may hold
// unattended.
std::uint64_t autonomy_ceiling_secs(std::uint8_t autonomy_level) {
    // Example: level 2 allows 900 seconds, so a 1200-second request is refused. Every level above
    // 2 gets 300.
    switch (autonomy_level) {
    case 0: return 3600;
    case 1: return 1800;
    case 2: return 900;
    default: return 300;
    }
}

std::expected<DelegationToken, Error> DelegationToken::mint(const CapabilityCredential& vc, Scope scope,
                                                            std::uint64_t ttl_secs, const AgentIdentity& agent) {
    const CapabilityClaims& claims = vc.credential_subject.claims;
    // The comparison is strict: a credential expiring exactly now still mints.
    if (vc.expiration_date < base::now_utc()) {
        return std::unexpected(Error::credential_expired(base::format_rfc3339_offset(vc.expiration_date)));
    }
    if (agent.did() != vc.credential_subject.id) {
        return std::unexpected(Error::biscuit_signature("minting agent is not the credential subject"));
    }
    const std::uint64_t ceiling = autonomy_ceiling_secs(claims.autonomy_level);
    if (ttl_secs > ceiling) {
        return std::unexpected(Error::out_of_bounds(
            "ttl_secs", "autonomy level " + std::to_string(claims.autonomy_level) + " permits at most " +
                            std::to_string(ceiling) + "s, requested " + std::to_string(ttl_secs) +
                            "s                      - raise the credential's oversight level or ask for a shorter "
                            "token"));
    }
    const Scope granted = Scope::with_budget_and_depth(claims.tools, claims.budget_usd, claims.max_delegation_depth);
    // The credential's own tools, budget and delegation depth bound the request. The error names
    // the first widening tool, or gives a generic text when the excess is budget or depth.
    if (!scope.is_subset_of(granted)) {
        return std::unexpected(
            Error::scope_widening(scope.first_widening_capability(granted).value_or("budget or depth")));
    }
    // Claimed resources are checked before consent, so a resource outside both is reported as
    // scope widening, not as a consent violation.
    if (auto ok = check_claimed_resources(scope, claims); !ok) return std::unexpected(ok.error());
    if (auto ok = check_consented_resources(scope, claims); !ok) return std::unexpected(ok.error());

    // The token ends at the earlier of now plus ttl and the credential's expiry. For example, a
    // credential expiring in 10 minutes caps a 30-minute request at 10.
    const base::Instant issued_at = base::now_utc();
    // ttl_secs is at most an hour here, so the sum cannot overflow.
    const base::Instant expires_at =
        std::min(add_seconds(issued_at, static_cast<std::int64_t>(ttl_secs)), vc.expiration_date);
    const std::vector<std::string> tools = sorted_tools(scope);
    const std::vector<std::string> resources = sorted_resources(scope);

    // The agent's own key pair: its public half needs no deriving again.
    const biscuit::KeyPair root = biscuit::KeyPair::from_ed25519(agent.delegation_key());
    std::optional<std::string_view> principal;
    // A principal is recorded only when the credential acts on someone's behalf; otherwise the
    // authority block carries none.
    if (claims.on_behalf_of) principal = claims.on_behalf_of->principal_did;
    auto authority = authority_block(AuthorityStatement{
        .vc_id = vc.id,
        .issuer = vc.issuer,
        .subject = vc.credential_subject.id,
        .max_depth = scope.max_depth,
        .budget = scope.budget_usd,
        .max_action_cost = scope.max_action_cost,
        .tools = tools,
        .expires_at = expires_at,
        .principal = principal,
        .resources = resources,
        .scope_gates = scope.gates,
        .required_gates = claims.required_gates,
    });
    if (!authority) return std::unexpected(authority.error());
    auto biscuit = biscuit::Biscuit::create(root, *authority);
    if (!biscuit) return std::unexpected(biscuit_failure(biscuit.error()));

    DelegationToken token;
    token.biscuit = biscuit->to_bytes();
    // The hop list mirrors the signed block at depth 0; attenuation later reads tools, budget and
    // expiry from the last hop.
    token.hops.push_back(Hop{
        .agent_did = agent.did(),
        .delegation_public = agent.delegation_public(),
        .attestation = agent.delegation_attestation(),
        .tools = tools,
        .resources = resources,
        .budget_usd = scope.budget_usd,
        .max_action_cost = scope.max_action_cost,
        .issued_at = issued_at,
        .expires_at = expires_at,
        .depth = 0,
    });
    return hydrate_built(std::move(token), std::move(*biscuit));
}

}  // namespace orvane::core
