/*
 * Derives stable did:web identifiers for principals from facts already verified elsewhere.
 * from_idp and from_spiffe trim their input and check its shape, then hash two parts through
 * principal_fingerprint, so equal inputs always give equal DIDs. The constructor is private, so a
 * HumanIdentity can only come from these two factories. authorize copies the identity's fields
 * into a PrincipalAuthorization with the caller's times, lists and source, and authorize_now
 * supplies the clock.
 */
#include "core/principal/principal.hpp"

#include "base/base58.hpp"
#include "base/sha256.hpp"
#include "base/unicode_text.hpp"

namespace orvane::core {
namespace {

constexpr std::string_view kSpiffeScheme = "spiffe://";

// The issuer's authority without user information and port; empty when
// there is none.
std::string_view issuer_host(std::string_view issuer) {
    if (const auto scheme_end = issuer.find("://"); scheme_end != std::string_view::npos) {
        issuer.remove_prefix(scheme_end + 3);
    }
    issuer = issuer.substr(0, issuer.find_first_of("/?#"));
    if (const auto at = issuer.rfind('@'); at != std::string_view::npos) issuer.remove_prefix(at + 1);
    return issuer.substr(0, issuer.find(':'));
}

Error spiffe_error(std::string detail) { return Error::out_of_bounds("spiffe_id", std::move(detail)); }

}  // namespace

std::string principal_fingerprint(std::string_view a, std::string_view b) {
    // The leading tag and the zero byte between a and b keep the hashed input unambiguous for
    // texts that hold no zero byte.
    static constexpr std::uint8_t kSeparator = 0;
    base::Sha256 hash;
    hash.update(base::as_bytes("orvane-human-principal-v1")).update(base::as_bytes(a));
    hash.update(base::ByteView(&kSeparator, 1)).update(base::as_bytes(b));
    const base::Sha256Digest digest = hash.finish();
    // Only the first 16 of the digest's 32 bytes are encoded.
    return "z" + base::base58_encode(base::ByteView(digest.data(), 16));
}

std::expected<HumanIdentity, Error> HumanIdentity::from_idp(std::string_view issuer, std::string_view subject) {
    issuer = base::trim_white_space(issuer);
    subject = base::trim_white_space(subject);
    // The subject is checked before the issuer, so a blank subject is reported even when the
    // issuer is also bad.
    if (subject.empty()) return std::unexpected(Error::out_of_bounds("subject", "IdP subject (sub) must not be empty"));
    // The fingerprint separates issuer and subject with a zero byte; a zero
    // byte inside the issuer would let two issuer/subject pairs of the same
    // host hash alike and share one DID.
    if (issuer.find('\0') != std::string_view::npos) {
        return std::unexpected(Error::out_of_bounds("issuer", "IdP issuer must not contain a NUL character"));
    }
    const std::string_view host = issuer_host(issuer);
    if (host.empty()) {
        return std::unexpected(
            Error::out_of_bounds("issuer", "cannot derive a host from IdP issuer " + base::quoted_literal(issuer)));
    }
    std::string did = "did:web:" + base::to_lower(host) + ":u:" + principal_fingerprint(issuer, subject);
    return HumanIdentity(std::move(did), std::string(issuer), std::string(subject), PrincipalKind::Human);
}

std::expected<HumanIdentity, Error> HumanIdentity::from_spiffe(std::string_view spiffe_id) {
    spiffe_id = base::trim_white_space(spiffe_id);
    // The prefix match is case-sensitive.
    if (!spiffe_id.starts_with(kSpiffeScheme)) {
        return std::unexpected(spiffe_error("SPIFFE ID must start with spiffe://"));
    }
    const std::string_view rest = spiffe_id.substr(kSpiffeScheme.size());
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) {
        return std::unexpected(spiffe_error("SPIFFE ID must have a trust domain and a workload path"));
    }
    const std::string_view trust_domain = rest.substr(0, slash);
    const std::string_view path = rest.substr(slash + 1);
    if (trust_domain.empty() || path.empty()) {
        return std::unexpected(spiffe_error("SPIFFE ID trust domain and path must both be non-empty"));
    }
    // The trust domain goes into the DID unchanged, and the fingerprint covers the whole ID and
    // its path.
    std::string did = "did:web:" + std::string(trust_domain) + ":w:" + principal_fingerprint(spiffe_id, path);
    // For a workload, the issuer field holds the trust domain and the subject field holds the full
    // SPIFFE ID.
    return HumanIdentity(std::move(did), std::string(trust_domain), std::string(spiffe_id), PrincipalKind::Workload);
}

PrincipalAuthorization HumanIdentity::authorize(base::Instant authorized_at, base::Instant expires_at,
                                                std::vector<std::string> scope_consented,
                                                std::vector<std::string> resource_authority,
                                                AuthoritySource source) const {
    return PrincipalAuthorization{
        .principal_did = did_,
        .kind = kind_,
        .entitlement_source = source,
        .issuer = issuer_,
        .subject = subject_,
        .authorized_at = authorized_at,
        .expires_at = expires_at,
        .scope_consented = std::move(scope_consented),
        .resource_authority = std::move(resource_authority),
    };
}

PrincipalAuthorization HumanIdentity::authorize_now(base::Instant expires_at, std::vector<std::string> scope_consented,
                                                    std::vector<std::string> resource_authority,
                                                    AuthoritySource source) const {
    // The grant time is read from the system clock at the moment of the call.
    return authorize(base::now_utc(), expires_at, std::move(scope_consented), std::move(resource_authority), source);
}

}  // namespace orvane::core
