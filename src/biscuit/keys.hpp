#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "biscuit/error.hpp"

namespace orvane::base::ed25519 {
class KeyPair;
}

namespace biscuit {

using orvane::base::Bytes;
using orvane::base::ByteView;

// Numbering fixed by the wire format; it is also signed (as a 32-bit value)
// into every block signature.
enum class Algorithm : std::uint32_t { Ed25519 = 0, Secp256r1 = 1 };

// A public key of a known algorithm: Ed25519 (32 bytes that decode to a
// curve point) or ECDSA P-256 with SHA-256 (a 33-byte compressed SEC1 point;
// signatures in DER).
class PublicKey {
public:
    static std::expected<PublicKey, Error> from_bytes(Algorithm algorithm, ByteView bytes);
    // The checks of from_bytes but the curve-point one, which costs a tenth
    // of a signature check: for a key about to verify a signature, which
    // decodes the point anyway and fails for a key that is no point. Where
    // that verification fails, check_point tells the two failures apart.
    static std::expected<PublicKey, Error> from_bytes_unchecked_point(Algorithm algorithm, ByteView bytes);
    // InvalidKey when an Ed25519 key's bytes decode to no curve point, to a
    // point of small order, or are a non-canonical encoding. (A P-256 key's
    // point is decoded when it verifies.)
    std::expected<void, Error> check_point() const;
    // "ed25519/" or "secp256r1/" followed by the key in hexadecimal.
    static std::expected<PublicKey, Error> from_text(std::string_view text);

    Algorithm algorithm() const { return algorithm_; }
    ByteView bytes() const { return bytes_; }
    std::string to_text() const;

    // Fails with InvalidSignatureSize or InvalidSignature.
    std::expected<void, Error> verify(ByteView message, ByteView signature) const;

    auto operator<=>(const PublicKey&) const = default;
    bool operator==(const PublicKey&) const = default;

private:
    friend class KeyPair;  // its own public key is a point by construction

    PublicKey(Algorithm algorithm, Bytes bytes) : algorithm_(algorithm), bytes_(std::move(bytes)) {}

    Algorithm algorithm_ = Algorithm::Ed25519;
    Bytes bytes_;
};

// A signing key. Its secret is held in wiping memory.
class KeyPair {
public:
    // A fresh key from the operating system's random source.
    static std::expected<KeyPair, Error> generate(Algorithm algorithm = Algorithm::Ed25519);
    // From the private key bytes as the format stores them: an Ed25519 seed,
    // or a P-256 big-endian scalar, 32 bytes either way.
    static std::expected<KeyPair, Error> from_private_key(Algorithm algorithm, ByteView secret);
    // A copy of an Ed25519 key held elsewhere, without deriving its public
    // key again.
    static KeyPair from_ed25519(const orvane::base::ed25519::KeyPair& key);

    Algorithm algorithm() const { return public_key_.algorithm(); }
    const PublicKey& public_key() const { return public_key_; }
    // The private key as the format stores it in a token's proof.
    ByteView private_key() const;
    // Ed25519, or P-256 (RFC 6979 nonces) in DER. Fails only if the random
    // source fails.
    std::expected<Bytes, Error> sign(ByteView message) const;

    struct Secret;

private:
    KeyPair(std::shared_ptr<const Secret> secret, PublicKey public_key)
        : secret_(std::move(secret)), public_key_(std::move(public_key)) {}

    // Shared so that copies of a token do not multiply copies of its secret.
    std::shared_ptr<const Secret> secret_;
    PublicKey public_key_;
};

std::string_view algorithm_name(Algorithm algorithm);

}  // namespace biscuit
