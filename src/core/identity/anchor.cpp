/*
 * Builds trust anchors, each pairing a DID and its document with a signer that either owns an
 * agent identity's private keys or holds only a public key. create makes a fresh identity and
 * passes it to from_identity, while from_did_key yields a verify-only anchor whose signing always
 * fails. verify_anchor_signed is the shared check of records an anchor issued, and it stops at the
 * first failure.
 */
#include "core/identity/anchor.hpp"

#include <variant>

#include "core/identity/did_resolver.hpp"

namespace orvane::core {

// The message is ignored: a verify-only anchor answers every signing request with a Crypto error.
std::expected<base::Bytes, Error> PublicOnlySigner::sign(base::ByteView) const {
    return std::unexpected(Error::crypto("verify-only trust anchor has no private key and cannot sign"));
}

std::expected<TrustAnchor, Error> TrustAnchor::create(const DidMethod& method, KeyAlgorithm algorithm,
                                                      const DidResolver* resolver) {
    // The resolver pointer is only tested for presence and is never dereferenced here.
    const bool needs_resolver = std::holds_alternative<DidCheqd>(method) || std::holds_alternative<DidIndy>(method);
    if (needs_resolver && resolver == nullptr) {
        // Neither DID depends on a key, so the text is formed without one.
        return std::unexpected(Error::resolver_required(derive_did(method, PublicKey{})));
    }
    // A key-generation failure passes through unchanged.
    auto identity = AgentIdentity::create(method, algorithm);
    if (!identity) return std::unexpected(std::move(identity.error()));
    return from_identity(std::move(*identity));
}

std::expected<TrustAnchor, Error> TrustAnchor::generate() { return create(DidKey{}, KeyAlgorithm::Ed25519, nullptr); }

TrustAnchor TrustAnchor::from_identity(AgentIdentity identity) {
    // The DID and document are copied out before the identity is moved into the signer, because
    // the order in which constructor arguments are evaluated is unspecified.
    std::string did = identity.did();
    DidDocument document = identity.document();
    return TrustAnchor(std::move(did), std::move(document), std::make_unique<SoftwareSigner>(std::move(identity)));
}

std::expected<TrustAnchor, Error> TrustAnchor::from_did_key(std::string_view did) {
    // Text that is not a did:key fails here. The document built from the key then takes the
    // current UTC time as created and updated.
    auto key = PublicKey::from_did_key(did);
    if (!key) return std::unexpected(std::move(key.error()));
    DidDocument document = build_anchor_document(did, *key);
    return TrustAnchor(std::string(did), std::move(document), std::make_unique<PublicOnlySigner>(std::move(*key)));
}

std::expected<void, Error> verify_anchor_signed(std::string_view issuer, base::ByteView message,
                                                std::string_view signature, std::optional<base::Instant> not_after,
                                                base::Instant now, const TrustAnchor& anchor, std::string_view label) {
    // `label` leads every message, so the label "checkpoint" gives "checkpoint signature does not
    // verify".
    const std::string lead(label);
    if (issuer != anchor.did()) return std::unexpected(Error::vc_proof(lead + " issuer does not match the anchor"));
    const auto decoded = decode_signature(signature, label);
    if (!decoded) return std::unexpected(decoded.error());
    // The key's own error is replaced by a VcProof.
    if (!anchor.public_key().verify(message, *decoded)) {
        return std::unexpected(Error::vc_proof(lead + " signature does not verify"));
    }
    // Expiry is tested last, so a record that is both expired and badly signed reports the
    // signature failure.
    if (not_after && *not_after < now) {
        return std::unexpected(Error::vc_proof(lead + " expired at " + base::format_rfc3339_offset(*not_after)));
    }
    return {};
}

}  // namespace orvane::core
