#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/ed25519.hpp"
#include "base/secret.hpp"
#include "core/error.hpp"
#include "core/identity/did.hpp"
#include "core/identity/key.hpp"

namespace orvane::core {

class DidResolver;

// The message an identity key signs to vouch for a delegation key: the tag
// "orvane-delegation-key-v1" followed directly by the key's bytes.
base::Bytes delegation_attestation_message(base::ByteView delegation_public);

// An agent's DID with its identity key and its Ed25519 delegation key, which
// the identity key vouches for. It lives only in memory and is never copied,
// so its secrets exist in one place; they are wiped when it is destroyed.
class AgentIdentity {
public:
    // Both keys from the operating system's random source; fails only with
    // EntropyUnavailable.
    static std::expected<AgentIdentity, Error> create(const DidMethod& method, KeyAlgorithm algorithm);

    AgentIdentity(AgentIdentity&&) noexcept = default;
    AgentIdentity& operator=(AgentIdentity&&) noexcept = default;
    AgentIdentity(const AgentIdentity&) = delete;
    AgentIdentity& operator=(const AgentIdentity&) = delete;

    const std::string& did() const { return did_; }
    const DidDocument& document() const { return document_; }
    const PublicKey& public_key() const { return public_key_; }
    KeyAlgorithm algorithm() const { return algorithm_; }
    const base::Bytes& delegation_public() const { return delegation_public_; }
    const base::Bytes& delegation_attestation() const { return delegation_attestation_; }

    // Ed25519: 64 bytes. P-256: DER ECDSA over SHA-256 with an RFC 6979
    // nonce, so equal messages give equal signatures.
    std::expected<base::Bytes, Error> sign(base::ByteView message) const;

    // PublicKey::verify under the identity key.
    std::expected<void, Error> verify(base::ByteView message, base::ByteView signature) const;

    // SHA-256 over the DID's bytes followed directly by the public key's
    // bytes, in lowercase hexadecimal.
    std::string fingerprint() const;

    // The delegation key, for signing the hops of delegation chains.
    const base::ed25519::KeyPair& delegation_key() const { return delegation_key_; }

private:
    AgentIdentity(base::ed25519::KeyPair delegation_key) : delegation_key_(std::move(delegation_key)) {}

    std::string did_;
    DidDocument document_;
    base::ed25519::KeyPair delegation_key_;  // its seed is the delegation secret
    base::Bytes delegation_public_;
    base::Bytes delegation_attestation_;
    PublicKey public_key_;
    std::optional<base::ed25519::KeyPair> ed25519_key_;  // Ed25519 identities
    std::optional<base::SecretBytes> p256_scalar_;       // P-256 identities: 32 big-endian bytes
    KeyAlgorithm algorithm_ = KeyAlgorithm::Ed25519;
};

// Whether `attestation` is the signature of the DID's identity key over the
// attestation message of `delegation_public`. A did:key carries its key;
// another DID needs a resolver, whose document's first verification method
// gives the key.
std::expected<void, Error> verify_delegation_attestation_resolved(std::string_view did,
                                                                  base::ByteView delegation_public,
                                                                  base::ByteView attestation,
                                                                  const DidResolver* resolver);

}  // namespace orvane::core
