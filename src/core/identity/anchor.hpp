#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/rfc3339.hpp"
#include "core/error.hpp"
#include "core/identity/did.hpp"
#include "core/identity/identity.hpp"
#include "core/identity/key.hpp"

namespace orvane::core {

class DidResolver;

// What an anchor signs with; it hides whether a private key is held at all.
class AnchorSigner {
public:
    virtual ~AnchorSigner() = default;
    virtual KeyAlgorithm algorithm() const = 0;
    virtual const PublicKey& public_key() const = 0;
    virtual std::expected<base::Bytes, Error> sign(base::ByteView message) const = 0;
};

// Signs with an agent identity it owns (and wipes with it).
class SoftwareSigner final : public AnchorSigner {
public:
    explicit SoftwareSigner(AgentIdentity identity) : identity_(std::move(identity)) {}
    KeyAlgorithm algorithm() const override { return identity_.algorithm(); }
    const PublicKey& public_key() const override { return identity_.public_key(); }
    std::expected<base::Bytes, Error> sign(base::ByteView message) const override { return identity_.sign(message); }

private:
    AgentIdentity identity_;
};

// Holds a public key only; every sign() fails.
class PublicOnlySigner final : public AnchorSigner {
public:
    explicit PublicOnlySigner(PublicKey key) : key_(std::move(key)) {}
    KeyAlgorithm algorithm() const override { return key_.algorithm; }
    const PublicKey& public_key() const override { return key_; }
    std::expected<base::Bytes, Error> sign(base::ByteView message) const override;

private:
    PublicKey key_;
};

// An organisation's root of trust: a DID, its document and a signer. Never
// copied and never changed after creation.
class TrustAnchor {
public:
    // did:cheqd and did:indy need a resolver to be present (it is not used);
    // did:key and did:web need none.
    static std::expected<TrustAnchor, Error> create(const DidMethod& method, KeyAlgorithm algorithm,
                                                    const DidResolver* resolver);
    // A did:key anchor with an Ed25519 key.
    static std::expected<TrustAnchor, Error> generate();
    static TrustAnchor from_identity(AgentIdentity identity);
    // A verify-only anchor whose key is read from the did:key text.
    static std::expected<TrustAnchor, Error> from_did_key(std::string_view did);

    TrustAnchor(TrustAnchor&&) noexcept = default;
    TrustAnchor& operator=(TrustAnchor&&) noexcept = default;
    TrustAnchor(const TrustAnchor&) = delete;
    TrustAnchor& operator=(const TrustAnchor&) = delete;

    const std::string& did() const { return did_; }
    const DidDocument& document() const { return document_; }
    const AnchorSigner& signer() const { return *signer_; }
    const PublicKey& public_key() const { return signer_->public_key(); }
    KeyAlgorithm algorithm() const { return signer_->algorithm(); }
    std::expected<base::Bytes, Error> sign(base::ByteView message) const { return signer_->sign(message); }
    std::expected<void, Error> verify_signature(base::ByteView message, base::ByteView signature) const {
        return public_key().verify(message, signature);
    }

private:
    TrustAnchor(std::string did, DidDocument document, std::unique_ptr<AnchorSigner> signer)
        : did_(std::move(did)), document_(std::move(document)), signer_(std::move(signer)) {}

    std::string did_;
    DidDocument document_;
    std::unique_ptr<AnchorSigner> signer_;
};

// The shared check of anchor-signed records, in this order: the issuer is
// the anchor's DID byte for byte; the signature is strict standard Base64; it
// verifies under the anchor's key; the record has not expired (a not-after
// equal to `now` passes). Every failure is VcProof, its text led by `label`.
std::expected<void, Error> verify_anchor_signed(std::string_view issuer, base::ByteView message,
                                                std::string_view signature, std::optional<base::Instant> not_after,
                                                base::Instant now, const TrustAnchor& anchor, std::string_view label);

}  // namespace orvane::core
