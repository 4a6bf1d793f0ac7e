#include <algorithm>

#include "base/hex.hpp"
#include "core/credential/credential_issue.hpp"
#include "core/delegation/token.hpp"
#include "core/delegation/vocabulary.hpp"

namespace orvane::core {
namespace {

// Whole seconds from `earlier` to `later`, fractions dropped; 0 when
// `later` is not after `earlier`.
std::int64_t whole_seconds_between(base::Instant earlier, base::Instant later) {
    std::int64_t seconds = later.unix_seconds - earlier.unix_seconds;
    if (later.nanos < earlier.nanos) --seconds;
    return std::max<std::int64_t>(seconds, 0);
}

// The blocks' time bounds decide, at the whole second they sign. The
// refusal counts from the hop records' expiry, whose fraction of a second is
// anyone's to write: it shapes the count, never the verdict.
std::expected<void, Error> check_expiry(const DelegationToken& token, const biscuit::Biscuit& opened,
                                        base::Instant at) {
    if (!past_time_bounds(opened, at)) return {};
    return std::unexpected(Error::token_expired(whole_seconds_between(*token.expires_at(), at)));
}

// Block i (i >= 1) must be hop i's: signed by the hop's delegation key, and
// naming the hop's agent, so that neither the key nor the agent DID of a
// hop record can be swapped without its block.
std::expected<void, Error> check_hop_block(const biscuit::Biscuit& opened, std::size_t i, const Hop& hop) {
    const std::optional<biscuit::PublicKey> signer = opened.external_key(i);
    if (!signer)
        return std::unexpected(Error::biscuit_signature("block " + std::to_string(i) + " is not a third-party block"));
    const base::ByteView key = signer->bytes();
    if (!std::ranges::equal(key, hop.delegation_public)) {
        return std::unexpected(
            Error::biscuit_signature("block " + std::to_string(i) + " signer does not match the hop delegation key"));
    }
    const std::vector<std::string> named = hop_facts(opened.block(i).decoded.content);
    if (named.size() != 1 || named.front() != hop.agent_did) {
        return std::unexpected(
            Error::biscuit_signature("block " + std::to_string(i) + " does not name the hop agent DID"));
    }
    return {};
}

std::expected<void, Error> check_hops(const DelegationToken& token, const biscuit::Biscuit& opened,
                                      const DidResolver* resolver) {
    for (std::size_t i = 0; i < token.hops.size(); ++i) {
        const Hop& hop = token.hops[i];
        if (auto ok =
                verify_delegation_attestation_resolved(hop.agent_did, hop.delegation_public, hop.attestation, resolver);
            !ok) {
            return std::unexpected(ok.error());
        }
        if (i == 0) continue;  // the authority block is covered by the root key
        if (auto ok = check_hop_block(opened, i, hop); !ok) return std::unexpected(ok.error());
    }
    return {};
}

Error denied(const Action& action, std::string reason) { return Error::action_denied(action.tool, std::move(reason)); }

// The action against the grant read back from the verified authority block,
// compared here rather than by Datalog: the token's author writes the facts
// its checks see, and no fact of its can satisfy these.
std::expected<void, Error> check_root_grant(const DelegationToken& token, const Action& action) {
    if (std::ranges::find(token.root_tools, action.tool) == token.root_tools.end()) {
        return std::unexpected(denied(action, "the tool is not among the token's root tools"));
    }
    if (!token.root_resources.empty() &&
        (!action.resource || std::ranges::find(token.root_resources, *action.resource) == token.root_resources.end())) {
        return std::unexpected(denied(action, "the resource is not among the token's root resources"));
    }
    if (token.max_action_cost && (!action.action_cost || *action.action_cost > *token.max_action_cost)) {
        return std::unexpected(denied(action, "the action's cost is above the token's maximum action cost"));
    }
    return {};
}

// The credential's resource list bounds every request, whatever resources
// the token was minted with: a request outside its patterns is refused as a
// token minted with those resources would refuse it. An action that names no
// resource is refused under a list with entries, and allowed under an empty
// one (which grants no resource at all); claims without a list restrict
// nothing.
std::expected<void, Error> check_claimed_resource(const CapabilityClaims& claims, const Action& action) {
    if (!claims.resources) return {};
    if (!action.resource) {
        if (claims.resources->empty()) return {};
        return std::unexpected(denied(action, "the action names no resource, and the credential grants only its own"));
    }
    if (!resource_within_authority(*action.resource, *claims.resources)) {
        return std::unexpected(denied(action, "the resource is outside the credential's resources"));
    }
    return {};
}

// The principal's resource consent bounds every request as the credential's
// resource list does, whatever resources the token was minted with. An empty
// consent restricts nothing; under one with entries, an action naming no
// resource is refused.
std::expected<void, Error> check_consented_resource(const CapabilityClaims& claims, const Action& action) {
    if (!claims.on_behalf_of || claims.on_behalf_of->resource_authority.empty()) return {};
    if (!action.resource) return std::unexpected(Error::consent_violation("an action naming no resource"));
    if (!resource_within_authority(*action.resource, claims.on_behalf_of->resource_authority)) {
        return std::unexpected(Error::consent_violation(*action.resource));
    }
    return {};
}

// The clock of the machine that minted a token may run ahead of the
// verifier's by this much; the identity-provider leeway is the same minute.
constexpr std::uint64_t kMintClockAllowanceSecs = 60;

// The autonomy ceiling is the organisation's oversight setting, so the
// relying party holds the token's own time bound to it rather than trusting
// the minting code to have done so: a bound further than the ceiling (and
// the clock allowance) past `at`, or none, is a lifetime the credential does
// not grant. A token minted here ends within the ceiling of its minting, so
// it passes at any instant after that.
std::expected<void, Error> check_lifetime(const DelegationToken& token, const CapabilityClaims& claims,
                                          base::Instant at) {
    const std::uint64_t ceiling = autonomy_ceiling_secs(claims.autonomy_level);
    const auto refused = [&](const std::string& lifetime) {
        return std::unexpected(Error::scope_widening(lifetime + ", where autonomy level " +
                                                     std::to_string(claims.autonomy_level) + " permits at most " +
                                                     std::to_string(ceiling) + "s"));
    };
    if (!token.time_bound) return refused("a token lifetime without end");
    const std::uint64_t since = at.unix_seconds < 0 ? 0 : static_cast<std::uint64_t>(at.unix_seconds);
    if (*token.time_bound > since && *token.time_bound - since > ceiling + kMintClockAllowanceSecs) {
        return refused("a token lifetime of " + std::to_string(*token.time_bound - since) + "s from now");
    }
    return {};
}

// The credential's approval gates hold whatever token is presented: a
// relying party asks the token which gates a tool needs (required_gates),
// so a token that dropped one would read as ungated. Minting writes every
// one of the claims' gates into the authority block, so only a token
// written by other means lacks one there.
std::expected<void, Error> check_required_gates(const DelegationToken& token, const CapabilityClaims& claims) {
    for (const Gate& gate : claims.required_gates) {
        if (std::ranges::find(token.authority_gates, gate) == token.authority_gates.end()) {
            return std::unexpected(Error::scope_widening(gate.kind + " gate on " + gate.tool));
        }
    }
    return {};
}

std::expected<void, Error> check_principal(const DelegationToken& token, const CapabilityCredential& vc) {
    const auto& authorization = vc.credential_subject.claims.on_behalf_of;
    const std::string kNone = "<none>";
    if (!token.principal && !authorization) return {};
    if (!token.principal || !authorization || *token.principal != authorization->principal_did) {
        return std::unexpected(Error::principal_mismatch(token.principal.value_or(kNone),
                                                         authorization ? authorization->principal_did : kNone));
    }
    const std::vector<std::string>& authority = authorization->resource_authority;
    if (authority.empty()) return {};
    for (const std::string& resource : token.root_resources) {
        if (!resource_within_authority(resource, authority)) return std::unexpected(Error::consent_violation(resource));
    }
    return {};
}

}  // namespace

std::expected<void, Error> DelegationToken::verify(const Action& action) const {
    return verify_inner(action, nullptr, base::now_utc());
}

std::expected<void, Error> DelegationToken::verify_rooted(const Action& action, const CapabilityCredential& vc,
                                                          const TrustAnchor& anchor) const {
    return verify_rooted_inner(action, vc, anchor, nullptr, base::now_utc());
}

std::expected<void, Error> DelegationToken::verify_rooted_at(const Action& action, const CapabilityCredential& vc,
                                                             const TrustAnchor& anchor, base::Instant at) const {
    return verify_rooted_inner(action, vc, anchor, nullptr, at);
}

std::expected<void, Error> DelegationToken::verify_rooted_inner(const Action& action, const CapabilityCredential& vc,
                                                                const TrustAnchor& anchor, const DidResolver* resolver,
                                                                base::Instant at) const {
    if (auto ok = verify_credential_at(vc, anchor, /*strict_issuer=*/true, at); !ok) return ok;
    if (vc_id != vc.id) {
        return std::unexpected(Error::biscuit_signature("token vc_id does not match the supplied credential"));
    }
    if (issuer != vc.issuer) {
        return std::unexpected(Error::biscuit_signature("token issuer does not match the credential issuer"));
    }
    if (subject != vc.credential_subject.id) {
        return std::unexpected(Error::biscuit_signature("token subject does not match the credential subject"));
    }
    const CapabilityClaims& claims = vc.credential_subject.claims;
    const Scope granted = Scope::with_budget_and_depth(claims.tools, claims.budget_usd, claims.max_delegation_depth);
    Scope root = Scope::with_budget_and_depth(root_tools, budget, max_depth);
    root.max_action_cost = max_action_cost;
    if (!root.is_subset_of(granted)) {
        return std::unexpected(
            Error::scope_widening(root.first_widening_capability(granted).value_or("budget or depth")));
    }
    if (auto ok = check_principal(*this, vc); !ok) return ok;
    if (auto ok = verify_inner(action, resolver, at); !ok) return ok;
    if (auto ok = check_claimed_resource(claims, action); !ok) return ok;
    if (auto ok = check_consented_resource(claims, action); !ok) return ok;
    if (auto ok = check_lifetime(*this, claims, at); !ok) return ok;
    return check_required_gates(*this, claims);
}

std::expected<void, Error> DelegationToken::verify_inner(const Action& action, const DidResolver* resolver,
                                                         base::Instant at) const {
    auto opened = open_token(*this);
    if (!opened) return std::unexpected(opened.error());
    if (opened->block_count() != hops.size()) {
        return std::unexpected(hop_count_differs(opened->block_count(), hops.size()));
    }
    if (subject != hops.front().agent_did) {
        return std::unexpected(Error::biscuit_signature("authority subject does not match root signer DID"));
    }
    if (auto ok = check_hops(*this, *opened, resolver); !ok) return ok;
    if (depth() > max_depth) return std::unexpected(Error::delegation_depth_exceeded(depth(), max_depth));
    if (auto ok = check_expiry(*this, *opened, at); !ok) return ok;
    if (principal && action.acting_for != principal) {
        return std::unexpected(Error::acting_for_mismatch(action.acting_for, *principal));
    }
    auto authorizer = verifying_authorizer(std::move(*opened), action, at);
    if (!authorizer) return std::unexpected(authorizer.error());
    if (auto decision = authorizer->authorize(); !decision) {
        return std::unexpected(Error::action_denied(action.tool, decision.error().message()));
    }
    return check_root_grant(*this, action);
}

}  // namespace orvane::core
