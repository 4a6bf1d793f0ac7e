#pragma once

// The principal an agent acts for (a human or a workload) and what that
// principal consented to. HumanIdentity::authorize makes one; credential
// claims carry it as `on_behalf_of`.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/record/record.hpp"
#include "base/rfc3339.hpp"
#include "core/principal/authority_source.hpp"
#include "core/principal/principal_kind.hpp"

namespace orvane::core {

struct PrincipalAuthorization {
    std::string principal_did;
    PrincipalKind kind = PrincipalKind::Human;
    // Where scope_consented and resource_authority came from.
    AuthoritySource entitlement_source = AuthoritySource::Asserted;
    std::string issuer;   // the identity provider's issuer, or the trust domain
    std::string subject;  // the subject at that issuer, or the SPIFFE ID
    base::Instant authorized_at;
    base::Instant expires_at;
    // Empty: the principal placed no restriction on tools.
    std::vector<std::string> scope_consented;
    std::vector<std::string> resource_authority;

    // The first of `tools`, in order, outside scope_consented (exact bytes,
    // case-sensitive); none when every tool is covered or nothing was
    // restricted.
    std::optional<std::string> first_unconsented_tool(std::span<const std::string> tools) const;

    friend bool operator==(const PrincipalAuthorization&, const PrincipalAuthorization&) = default;
};

}  // namespace orvane::core

namespace orvane::base {

template <>
struct Enumeration<core::PrincipalKind> {
    static constexpr std::array<std::string_view, 2> names{"human", "workload"};
};

template <>
struct Enumeration<core::AuthoritySource> {
    static constexpr std::array<std::string_view, 3> names{"asserted", "policy", "attested"};
};

// Written in field order, the kind only for a workload and the source only
// when it is not "asserted": a human principal with asserted entitlements has
// seven members, in every format. Readers take the positional form too.
template <>
struct Record<core::PrincipalAuthorization> {
    using P = core::PrincipalAuthorization;
    static constexpr std::string_view name = "PrincipalAuthorization";
    static constexpr auto fields = std::make_tuple(
        required("principal_did", &P::principal_did), defaulted("kind", &P::kind).omit_when_default(),
        defaulted("entitlement_source", &P::entitlement_source).omit_when_default(), required("issuer", &P::issuer),
        required("subject", &P::subject), required("authorized_at", &P::authorized_at),
        required("expires_at", &P::expires_at), defaulted("scope_consented", &P::scope_consented),
        defaulted("resource_authority", &P::resource_authority));
};

}  // namespace orvane::base
