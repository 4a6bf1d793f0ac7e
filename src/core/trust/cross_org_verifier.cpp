/*
 * Checks a capability credential from another organisation against the trust registry without
 * contacting its issuer. verify_at resolves the issuer through the registry, applies the
 * registry's minimum level with demand_level, checks the expiry, rebuilds the signing payload from
 * the credential's fields and verifies the Base64 proof under the resolved entry's key, returning
 * that entry. TrustRegistry::verify_credential runs this through a throwaway verifier.
 * verify_credential_rotated instead authorises the issuer through a sealed KeyHistory rooted at a
 * registered DID, and checks the proof under the issuer's own did:key.
 */
#include "core/trust/cross_org_verifier.hpp"

#include <string>
#include <utility>

#include "base/base64.hpp"
#include "core/credential/credential_issue.hpp"

namespace orvane::core {
namespace {

// Levels compare by TrustLevel's ordering, so a level equal to the minimum passes; the error names
// both levels.
std::expected<void, Error> demand_level(const TrustEntry& entry, TrustLevel minimum) {
    if (entry.trust_level < minimum) {
        return std::unexpected(Error::vc_proof("issuer trust level " +
                                               std::string(trust_level_name(entry.trust_level)) + " below minimum " +
                                               std::string(trust_level_name(minimum))));
    }
    return {};
}

}  // namespace

std::expected<const TrustEntry*, Error> CrossOrgVerifier::verify(const CapabilityCredential& credential) {
    return verify_at(credential, base::now_utc());
}

std::expected<const TrustEntry*, Error> CrossOrgVerifier::verify_at(const CapabilityCredential& credential,
                                                                    base::Instant now) {
    const TrustLevel minimum = registry_.minimum_trust_level();
    auto entry = registry_.resolve(credential.issuer);
    // Forwards the resolution error unchanged.
    if (!entry) return entry;
    // The level is checked before expiry and proof, so an under-trusted issuer fails with VcProof
    // even when its credential has also expired.
    if (auto level = demand_level(**entry, minimum); !level) return std::unexpected(std::move(level.error()));
    if (!credential_is_valid_at(credential, now)) {
        return std::unexpected(Error::credential_expired(base::format_rfc3339_offset(credential.expiration_date)));
    }
    // The payload as issuance signed it, from the credential's own fields.
    const auto payload = credential_signing_payload(credential);
    if (!payload) return std::unexpected(payload.error());
    // The proof value must be standard Base64; a decode failure becomes VcProof carrying the
    // decoder's error text.
    const auto signature = base::base64_std_decode(credential.proof.proof_value);
    if (!signature) {
        return std::unexpected(
            Error::vc_proof("base64 decode: " + std::string(base::base64_error_text(signature.error()))));
    }
    if (auto verified = (*entry)->verify_signature(base::as_bytes(*payload), *signature); !verified) {
        return std::unexpected(Error::vc_proof(verified.error().message()));
    }
    // The result is the same pointer that resolution produced.
    return entry;
}

std::expected<const TrustEntry*, Error> TrustRegistry::verify_credential(const CapabilityCredential& credential) {
    return CrossOrgVerifier(*this).verify(credential);
}

std::expected<const TrustEntry*, Error> TrustRegistry::verify_credential_rotated(const CapabilityCredential& credential,
                                                                                 const KeyHistory& history) {
    const TrustLevel minimum = minimum_trust_level_;
    const std::string root_did = history.root_did;
    // Only the history's root has to be in the registry and meet the minimum level; the issuer
    // itself need not be registered.
    auto root = resolve(root_did);
    if (!root) return root;
    if (auto level = demand_level(**root, minimum); !level) return std::unexpected(std::move(level.error()));
    // The root entry's key plays no part: the history decides which keys the
    // member still stands behind, and the credential is checked under the
    // issuer's own did:key.
    const base::Instant now = base::now_utc();
    // Chain, seal, seal expiry, repudiation and membership are all judged at this one instant,
    // which is also passed on for the credential check.
    const auto issuer = history.authorize_issuer_at(root_did, credential.issuer, now);
    if (!issuer) return std::unexpected(issuer.error());
    if (auto verified = verify_credential_at(credential, *issuer, true, now); !verified) {
        return std::unexpected(std::move(verified.error()));
    }
    // The root is resolved again for the result, so the caller gets the root's entry, not one for
    // the issuer.
    return resolve(root_did);
}

}  // namespace orvane::core
