/*
 * Creates agent identities and checks their delegation attestations. create draws an identity key
 * (Ed25519 or P-256) and a separate Ed25519 delegation key, and signs the delegation key's
 * attestation message with the identity key. It then derives the DID and builds the document; this
 * can come after signing because the message holds no DID. verify_delegation_attestation_resolved
 * finds the identity key, either from a did:key text or from a resolver's document, and verifies
 * the same message under it.
 */
#include "core/identity/identity.hpp"

#include <cstring>

#include "base/hex.hpp"
#include "base/p256.hpp"
#include "base/sha256.hpp"
#include "core/identity/did_resolver.hpp"

namespace orvane::core {
namespace {

constexpr std::string_view kAttestationTag = "orvane-delegation-key-v1";
constexpr std::string_view kDidKeyPrefix = "did:key:";

// The text between the first and second ":" of a DID, for ResolverRequired.
std::string did_method_name(std::string_view did) {
    // For example, "did:web:host" gives "web". Text without any colon gives "unknown", and
    // "did:web" gives "web" because the second find returns npos.
    const auto first = did.find(':');
    if (first == std::string_view::npos) return "unknown";
    const std::string_view rest = did.substr(first + 1);
    return std::string(rest.substr(0, rest.find(':')));
}

constexpr DocumentKeyWording kAttestationKeyWording{"resolved DID document has no verification method",
                                                    "unexpected multicodec prefix on the public key"};

}  // namespace

base::Bytes delegation_attestation_message(base::ByteView delegation_public) {
    // The buffer is sized for tag plus key and filled by two copies. The second copy is skipped
    // for an empty key, since memcpy from a possibly null data() is undefined even at size zero.
    base::Bytes message(kAttestationTag.size() + delegation_public.size());
    std::memcpy(message.data(), kAttestationTag.data(), kAttestationTag.size());
    if (!delegation_public.empty()) {
        std::memcpy(message.data() + kAttestationTag.size(), delegation_public.data(), delegation_public.size());
    }
    return message;
}

std::expected<AgentIdentity, Error> AgentIdentity::create(const DidMethod& method, KeyAlgorithm algorithm) {
    std::optional<base::ed25519::KeyPair> ed25519_key;
    std::optional<base::SecretBytes> p256_scalar;
    // The bytes are filled by whichever branch runs. Every algorithm other than P256 takes the
    // Ed25519 branch.
    PublicKey public_key{{}, algorithm};
    if (algorithm == KeyAlgorithm::P256) {
        // Any generation failure is reported as EntropyUnavailable.
        auto generated = base::p256::generate();
        if (!generated) return std::unexpected(Error::entropy_unavailable());
        public_key.bytes = std::move(generated->public_key);
        p256_scalar = std::move(generated->scalar);
    } else {
        auto generated = base::ed25519::KeyPair::generate();
        if (!generated) return std::unexpected(Error::entropy_unavailable());
        public_key.bytes.assign(generated->public_key().begin(), generated->public_key().end());
        ed25519_key = std::move(*generated);
    }

    auto delegation_key = base::ed25519::KeyPair::generate();
    if (!delegation_key) return std::unexpected(Error::entropy_unavailable());

    // The private constructor takes only the delegation key. The fields are assigned before the
    // sign call below, which reads algorithm_ and the identity key.
    AgentIdentity identity(std::move(*delegation_key));
    identity.algorithm_ = algorithm;
    identity.public_key_ = std::move(public_key);
    identity.ed25519_key_ = std::move(ed25519_key);
    identity.p256_scalar_ = std::move(p256_scalar);
    // The public key is read from the key pair the identity now owns, after the move.
    const auto& delegation_public = identity.delegation_key_.public_key();
    identity.delegation_public_.assign(delegation_public.begin(), delegation_public.end());

    // Any signing failure aborts creation.
    auto attestation = identity.sign(delegation_attestation_message(identity.delegation_public_));
    if (!attestation) return std::unexpected(std::move(attestation.error()));
    identity.delegation_attestation_ = std::move(*attestation);

    // For did:key the DID encodes the identity key, not the delegation key.
    identity.did_ = derive_did(method, identity.public_key_);
    identity.document_ = build_document(identity.did_, identity.public_key_, identity.delegation_public_);
    return identity;
}

std::expected<base::Bytes, Error> AgentIdentity::sign(base::ByteView message) const {
    // The fixed-width signature is converted to DER. An entropy failure keeps its own error, and
    // any other failure becomes a Crypto error.
    if (algorithm_ == KeyAlgorithm::P256) {
        if (!p256_scalar_) return std::unexpected(Error::invalid_key("P-256 key not initialized"));
        const auto signature = base::p256::sign(p256_scalar_->view(), message);
        if (!signature) {
            if (signature.error() == base::p256::SignFailure::EntropyUnavailable) {
                return std::unexpected(Error::entropy_unavailable());
            }
            return std::unexpected(Error::crypto("signature error"));
        }
        return base::p256::fixed_to_der(*signature);
    }
    // This is the branch for every non-P-256 identity, and its key must be present.
    if (!ed25519_key_) return std::unexpected(Error::invalid_key("Ed25519 key not initialized"));
    const auto signature = ed25519_key_->sign(message);
    return base::Bytes(signature.begin(), signature.end());
}

std::expected<void, Error> AgentIdentity::verify(base::ByteView message, base::ByteView signature) const {
    return public_key_.verify(message, signature);
}

std::string AgentIdentity::fingerprint() const {
    base::Sha256 hash;
    hash.update(base::as_bytes(did_)).update(public_key_.bytes);
    return base::hex_encode(hash.finish());
}

std::expected<void, Error> verify_delegation_attestation_resolved(std::string_view did,
                                                                  base::ByteView delegation_public,
                                                                  base::ByteView attestation,
                                                                  const DidResolver* resolver) {
    // A did:key text carries its key, so no resolver is consulted even when one is given. Any
    // other DID needs a resolver; without one the result is ResolverRequired with the method name.
    const auto key = [&]() -> std::expected<PublicKey, Error> {
        if (did.starts_with(kDidKeyPrefix)) return PublicKey::from_did_key(did);
        if (resolver == nullptr) return std::unexpected(Error::resolver_required(did_method_name(did)));
        auto document = resolver->resolve(did);
        if (!document) return std::unexpected(std::move(document.error()));
        return first_method_key(did, *document, kAttestationKeyWording);
    }();
    if (!key) return std::unexpected(key.error());
    // The message is rebuilt from `delegation_public` alone, so the attestation binds the key
    // bytes and not the DID.
    return key->verify(delegation_attestation_message(delegation_public), attestation);
}

}  // namespace orvane::core
