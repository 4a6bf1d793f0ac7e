#pragma once

// Verification of another organisation's credential without contacting the
// issuer: the issuer's entry (resolved and cached when needed), the
// registry's minimum level, the expiry, then the proof under the entry's key.
// Revocation is the caller's separate step.

#include <expected>

#include "base/rfc3339.hpp"
#include "core/credential/credential.hpp"
#include "core/error.hpp"
#include "core/trust/trust_entry.hpp"
#include "core/trust/trust_registry.hpp"

namespace orvane::core {

// Made for one verification and dropped afterwards; it holds the registry
// exclusively, since resolution may add an entry.
class CrossOrgVerifier {
public:
    explicit CrossOrgVerifier(TrustRegistry& registry) : registry_(registry) {}

    // The first failure, in this order: the issuer's resolution error; the
    // entry's level below the minimum (VcProof); an expiry before now
    // (CredentialExpired, the expiry itself passes); a proof value that is not
    // standard Base64 (VcProof); a signature over the rebuilt payload that the
    // entry's key refuses (VcProof holding that error's whole message). An
    // entry cached by resolution stays whatever comes after.
    std::expected<const TrustEntry*, Error> verify(const CapabilityCredential& credential);
    std::expected<const TrustEntry*, Error> verify_at(const CapabilityCredential& credential, base::Instant now);

private:
    TrustRegistry& registry_;
};

}  // namespace orvane::core
