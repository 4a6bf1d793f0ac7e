#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/rfc3339.hpp"
#include "core/error.hpp"
#include "core/principal/authority_source.hpp"
#include "core/principal/principal_authorization.hpp"
#include "core/principal/principal_kind.hpp"

namespace orvane::core {

// "z" + base58btc of the first 16 bytes of SHA-256 over the tag
// "orvane-human-principal-v1", a, one zero byte and b.
std::string principal_fingerprint(std::string_view a, std::string_view b);

// A principal an agent may act for. It holds no key: its did:web DID is
// derived from facts verified elsewhere (a validated ID token's issuer and
// subject, or a verified SVID's SPIFFE ID), so the same principal always gets
// the same DID and two principals never share one.
class HumanIdentity {
public:
    // A human: did:web:{host}:u:{fingerprint of issuer and subject}. Both
    // texts are trimmed of Unicode white space; the host is the issuer's
    // authority without user information and port, fully lower-cased.
    // OutOfBounds for a blank subject (checked first), an issuer holding a
    // NUL character, or an issuer with no host.
    static std::expected<HumanIdentity, Error> from_idp(std::string_view issuer, std::string_view subject);

    // A workload: did:web:{trust domain}:w:{fingerprint of the ID and its
    // path}, the trust domain unchanged. OutOfBounds unless the trimmed text
    // is "spiffe://" followed by a non-empty trust domain, "/" and a
    // non-empty path. Nothing else is checked: the SVID it came from was.
    static std::expected<HumanIdentity, Error> from_spiffe(std::string_view spiffe_id);

    const std::string& did() const { return did_; }
    // The trimmed issuer (human) or the trust domain (workload).
    const std::string& issuer() const { return issuer_; }
    // The trimmed subject (human) or the trimmed SPIFFE ID (workload).
    const std::string& subject() const { return subject_; }
    PrincipalKind kind() const { return kind_; }

    // The principal's consent to an agent acting for it, recorded as given:
    // the lists keep their order and duplicates, and an expiry at or before
    // the grant is not refused here but by claim validation, where the
    // authorization is used.
    PrincipalAuthorization authorize(base::Instant authorized_at, base::Instant expires_at,
                                     std::vector<std::string> scope_consented,
                                     std::vector<std::string> resource_authority, AuthoritySource source) const;

    // authorize, granted now by the system's UTC clock.
    PrincipalAuthorization authorize_now(base::Instant expires_at, std::vector<std::string> scope_consented,
                                         std::vector<std::string> resource_authority, AuthoritySource source) const;

private:
    HumanIdentity(std::string did, std::string issuer, std::string subject, PrincipalKind kind)
        : did_(std::move(did)), issuer_(std::move(issuer)), subject_(std::move(subject)), kind_(kind) {}

    std::string did_;
    std::string issuer_;
    std::string subject_;
    PrincipalKind kind_;
};

}  // namespace orvane::core
