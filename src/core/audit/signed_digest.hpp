#pragma once

// The signature of records that an anchor signs over their 32-byte digest
// (audit commitments, evidence bundles): standard Base64 with padding of the
// signer's bytes, checked under the anchor's public key alone, so that a
// verify-only anchor checks what a signing one made.

#include <expected>
#include <string>
#include <string_view>

#include "base/sha256.hpp"
#include "core/error.hpp"
#include "core/identity/anchor.hpp"

namespace orvane::core {

// The signer's failure (a verify-only anchor's Crypto) is returned unchanged.
std::expected<std::string, Error> sign_digest(const TrustAnchor& anchor, const base::Sha256Digest& digest);

// VcProof "signature base64: {}" when the text is not strict standard Base64,
// else VcProof "{what} signature does not verify" for any verifier failure:
// the verifier's own reason is dropped, so that a message never says which
// piece of a forged signature was wrong.
std::expected<void, Error> verify_digest_signature(const TrustAnchor& anchor, const base::Sha256Digest& digest,
                                                   std::string_view signature, std::string_view what);

}  // namespace orvane::core
