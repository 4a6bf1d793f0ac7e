/*
 * Wraps the Ed25519 and P-256 primitives of the base library in PublicKey and KeyPair. A public
 * key is read from bytes or from "algorithm/hex" text: from_text decodes the hex and passes it to
 * from_bytes, which applies the length and prefix rules of from_bytes_unchecked_point and then
 * check_point. verify branches on the key's algorithm and bounds the signature size before any
 * curve work. Copies of a KeyPair share one Secret, and every constructor fills exactly one of its
 * two members. Which member is filled decides how private_key and sign behave.
 */
#include "biscuit/keys.hpp"

#include <array>
#include <optional>

#include "base/ed25519.hpp"
#include "base/edwards25519.hpp"
#include "base/hex.hpp"
#include "base/p256.hpp"
#include "base/secret.hpp"

namespace biscuit {

namespace ed = orvane::base::ed25519;
namespace p256 = orvane::base::p256;

// Holds one of two secrets: ed25519 is engaged for an Ed25519 key, and p256_scalar is filled for a
// P-256 one. sign and private_key test ed25519 first, so the scalar is read only when ed25519 is
// empty.
struct KeyPair::Secret {
    std::optional<ed::KeyPair> ed25519;
    orvane::base::SecretBytes p256_scalar;
};

namespace {

// The shortest and longest DER encodings of an ECDSA P-256 signature.
constexpr std::size_t kMinDerSignature = 8;

}  // namespace

// Any value other than Ed25519 is named secp256r1; from_text reads these same two names back.
std::string_view algorithm_name(Algorithm algorithm) {
    return algorithm == Algorithm::Ed25519 ? "ed25519" : "secp256r1";
}

std::expected<PublicKey, Error> PublicKey::from_bytes(Algorithm algorithm, ByteView bytes) {
    // The length and prefix rules run first, so input of the wrong size fails with its size before
    // any curve work.
    auto key = from_bytes_unchecked_point(algorithm, bytes);
    if (!key) {
        return key;
    }
    // For P-256 this returns success at once; for Ed25519 it decodes the point.
    if (auto ok = key->check_point(); !ok) {
        return std::unexpected(ok.error());
    }
    return key;
}

std::expected<PublicKey, Error> PublicKey::from_bytes_unchecked_point(Algorithm algorithm, ByteView bytes) {
    switch (algorithm) {
    case Algorithm::Ed25519:
        if (bytes.size() != ed::kPublicKeySize) {
            return std::unexpected(Error(ErrorKind::InvalidKey,
                                         "an Ed25519 public key has 32 bytes, got " + std::to_string(bytes.size())));
        }
        return PublicKey(algorithm, Bytes(bytes.begin(), bytes.end()));
    case Algorithm::Secp256r1:
        // The format takes compressed points only, so that each key has one encoding.
        if (bytes.size() != p256::kCompressedKeySize || (bytes[0] != 0x02 && bytes[0] != 0x03)) {
            return std::unexpected(Error(ErrorKind::InvalidKey, "a P-256 public key is a 33-byte compressed point"));
        }
        return PublicKey(algorithm, Bytes(bytes.begin(), bytes.end()));
    }
    // Reached only when the value matches neither case, for instance a value cast from 2; the
    // message carries that number.
    return std::unexpected(
        Error(ErrorKind::UnsupportedAlgorithm, "algorithm " + std::to_string(static_cast<std::uint32_t>(algorithm))));
}

// Refused as a key rather than left to the first signature check, which
// would report a key that is no key as a signature that does not verify.
// A small-order key, which anyone could sign for, and a second encoding of
// a point are refused too, as the signature check refuses them.
std::expected<void, Error> PublicKey::check_point() const {
    // A P-256 key passes here unchecked. Its point is decoded only inside p256::verify, and verify
    // reports that failure with its own message.
    if (algorithm_ != Algorithm::Ed25519) {
        return {};
    }
    // Decoding comes first, so a key that is no point gets its own message; key_defect then
    // reports small order or a second encoding in its own words.
    if (!orvane::base::edwards25519::decompress(bytes_)) {
        return std::unexpected(Error(ErrorKind::InvalidKey, "Ed25519 public key is not a curve point"));
    }
    if (const auto defect = ed::key_defect(bytes_)) {
        return std::unexpected(Error(ErrorKind::InvalidKey, std::string(ed::key_defect_text(*defect))));
    }
    return {};
}

std::expected<PublicKey, Error> PublicKey::from_text(std::string_view text) {
    // Splits at the first slash, so "ed25519/..." gives the name "ed25519" and the hex that
    // follows it.
    const auto slash = text.find('/');
    if (slash == std::string_view::npos) {
        return std::unexpected(Error(ErrorKind::InvalidKey, "expected algorithm/hex"));
    }
    const std::string_view name = text.substr(0, slash);
    Algorithm algorithm;
    if (name == "ed25519") {
        algorithm = Algorithm::Ed25519;
    } else if (name == "secp256r1") {
        algorithm = Algorithm::Secp256r1;
    } else {
        return std::unexpected(Error(ErrorKind::UnsupportedAlgorithm, std::string(name)));
    }
    // The decoded bytes still go through from_bytes, so a 64-digit Ed25519 key (32 bytes) is also
    // checked as a curve point.
    const auto bytes = orvane::base::hex_decode(text.substr(slash + 1));
    if (!bytes) {
        return std::unexpected(Error(ErrorKind::InvalidKey, "the key is not hexadecimal"));
    }
    return from_bytes(algorithm, *bytes);
}

std::string PublicKey::to_text() const {
    // The inverse of from_text: the algorithm name, a slash, then the key bytes in hex.
    return std::string(algorithm_name(algorithm_)) + "/" + orvane::base::hex_encode(bytes_);
}

std::expected<void, Error> PublicKey::verify(ByteView message, ByteView signature) const {
    if (algorithm_ == Algorithm::Secp256r1) {
        // A DER length outside these bounds is refused before any curve work, and the error
        // carries the size.
        if (signature.size() < kMinDerSignature || signature.size() > p256::kMaxDerSignatureSize) {
            return std::unexpected(Error(ErrorKind::InvalidSignatureSize, {}, signature.size()));
        }
        // This key may have come from from_bytes_unchecked_point, so a key that is no P-256 point
        // can surface here; the message tells that apart from a signature that fails.
        if (auto ok = p256::verify(bytes_, message, signature); !ok) {
            return std::unexpected(Error(ErrorKind::InvalidSignature, ok.error() == p256::VerifyFailure::InvalidKey
                                                                          ? "the key is not a P-256 point"
                                                                          : "the ECDSA signature does not verify"));
        }
        return {};
    }
    // Every algorithm other than Secp256r1 takes the Ed25519 path, which needs a signature of
    // exactly kSignatureSize bytes.
    if (signature.size() != ed::kSignatureSize) {
        return std::unexpected(Error(ErrorKind::InvalidSignatureSize, {}, signature.size()));
    }
    // libsodium's strict rule: canonical S and no small-order points, so that
    // a signature (and the revocation id it is) cannot be malleated.
    if (!ed::verify_strict(bytes_, message, signature)) {
        return std::unexpected(Error(ErrorKind::InvalidSignature, "verification equation was not satisfied"));
    }
    return {};
}

std::expected<KeyPair, Error> KeyPair::generate(Algorithm algorithm) {
    if (algorithm == Algorithm::Secp256r1) {
        auto key = p256::generate();
        if (!key) {
            return std::unexpected(Error(ErrorKind::EntropyUnavailable));
        }
        auto secret = std::make_shared<Secret>();
        secret->p256_scalar = std::move(key->scalar);
        // The derived point still goes through the length and prefix checks of from_bytes;
        // check_point adds nothing for P-256.
        auto public_key = PublicKey::from_bytes(algorithm, key->public_key);
        if (!public_key) {
            return std::unexpected(public_key.error());
        }
        return KeyPair(std::move(secret), std::move(*public_key));
    }
    // Any algorithm other than Secp256r1 generates an Ed25519 key.
    auto key = ed::KeyPair::generate();
    if (!key) {
        return std::unexpected(Error(ErrorKind::EntropyUnavailable));
    }
    // from_ed25519 copies the new key into a fresh Secret.
    return from_ed25519(*key);
}

std::expected<KeyPair, Error> KeyPair::from_private_key(Algorithm algorithm, ByteView secret_bytes) {
    // Both formats store 32 bytes, so one length check covers both algorithms; a 31-byte or
    // 33-byte input fails before the algorithm is looked at.
    if (secret_bytes.size() != ed::kSeedSize) {
        return std::unexpected(
            Error(ErrorKind::InvalidKey, "a private key has 32 bytes, got " + std::to_string(secret_bytes.size())));
    }
    if (algorithm == Algorithm::Secp256r1) {
        // Deriving the public point also serves as the range check: a scalar that the base library
        // refuses yields no point.
        auto public_bytes = p256::public_key_from_scalar(secret_bytes);
        if (!public_bytes) {
            return std::unexpected(Error(ErrorKind::InvalidKey, "the P-256 scalar is out of range"));
        }
        auto secret = std::make_shared<Secret>();
        // The scalar goes into wiping memory held by the shared Secret.
        secret->p256_scalar = orvane::base::SecretBytes(secret_bytes);
        auto public_key = PublicKey::from_bytes(algorithm, *public_bytes);
        if (!public_key) {
            return std::unexpected(public_key.error());
        }
        return KeyPair(std::move(secret), std::move(*public_key));
    }
    // This runs after the P-256 branch, so an unknown value with a 32-byte input fails here
    // instead of being taken for Ed25519.
    if (algorithm != Algorithm::Ed25519) {
        return std::unexpected(Error(ErrorKind::UnsupportedAlgorithm,
                                     "algorithm " + std::to_string(static_cast<std::uint32_t>(algorithm))));
    }
    // The size check above makes the fixed-extent span valid, because secret_bytes holds exactly
    // kSeedSize bytes.
    return from_ed25519(
        ed::KeyPair::from_seed(std::span<const std::uint8_t, ed::kSeedSize>(secret_bytes.data(), ed::kSeedSize)));
}

KeyPair KeyPair::from_ed25519(const ed::KeyPair& key) {
    auto secret = std::make_shared<Secret>();
    // emplace copies the key into the Secret, so the caller's key object need not outlive this
    // KeyPair.
    secret->ed25519.emplace(key);
    // Derived from a secret, so a point: no need to decompress it again.
    PublicKey public_key(Algorithm::Ed25519, Bytes(key.public_key().begin(), key.public_key().end()));
    return KeyPair(std::move(secret), std::move(public_key));
}

ByteView KeyPair::private_key() const {
    // Returns a view into the shared Secret; it stays valid while this KeyPair, or any copy that
    // shares its Secret, is alive.
    return secret_->ed25519 ? secret_->ed25519->seed() : secret_->p256_scalar.view();
}

std::expected<Bytes, Error> KeyPair::sign(ByteView message) const {
    // Ed25519 signing is deterministic and returns fixed-size bytes, so this branch cannot fail.
    if (secret_->ed25519) {
        const ed::SignatureBytes signature = secret_->ed25519->sign(message);
        return Bytes(signature.begin(), signature.end());
    }
    auto signature = p256::sign(secret_->p256_scalar.view(), message);
    if (!signature) {
        // An entropy failure keeps its own kind; any other failure of the scalar is reported as
        // InvalidKey.
        return std::unexpected(Error(signature.error() == p256::SignFailure::EntropyUnavailable
                                         ? ErrorKind::EntropyUnavailable
                                         : ErrorKind::InvalidKey));
    }
    // p256::sign returns the fixed-size form, and it is converted to DER, the encoding that
    // verify's size bounds expect.
    return p256::fixed_to_der(*signature);
}

}  // namespace biscuit
