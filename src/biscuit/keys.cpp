#include "biscuit/keys.hpp"

#include <array>

#include "base/hex.hpp"
#include "base/secret.hpp"

namespace biscuit {

namespace ed = orvane::base::ed25519;

std::string_view algorithm_name(Algorithm algorithm) {
    return algorithm == Algorithm::Ed25519 ? "ed25519" : "secp256r1";
}

std::expected<PublicKey, Error> PublicKey::from_bytes(Algorithm algorithm, ByteView bytes) {
    switch (algorithm) {
    case Algorithm::Ed25519:
        if (bytes.size() != ed::kPublicKeySize) {
            return std::unexpected(Error(ErrorKind::InvalidKey, "an Ed25519 public key has 32 bytes, got " +
                                                                     std::to_string(bytes.size())));
        }
        return PublicKey(algorithm, Bytes(bytes.begin(), bytes.end()));
    case Algorithm::Secp256r1:
        return std::unexpected(Error(ErrorKind::UnsupportedAlgorithm, "secp256r1 keys are not supported"));
    }
    return std::unexpected(Error(ErrorKind::UnsupportedAlgorithm,
                                 "algorithm " + std::to_string(static_cast<std::uint32_t>(algorithm))));
}

std::expected<PublicKey, Error> PublicKey::from_text(std::string_view text) {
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
    const auto bytes = orvane::base::hex_decode(text.substr(slash + 1));
    if (!bytes) {
        return std::unexpected(Error(ErrorKind::InvalidKey, "the key is not hexadecimal"));
    }
    return from_bytes(algorithm, *bytes);
}

std::string PublicKey::to_text() const {
    return std::string(algorithm_name(algorithm_)) + "/" + orvane::base::hex_encode(bytes_);
}

std::expected<void, Error> PublicKey::verify(ByteView message, ByteView signature) const {
    if (signature.size() != ed::kSignatureSize) {
        return std::unexpected(Error(ErrorKind::InvalidSignatureSize, {}, signature.size()));
    }
    if (!ed::verify_strict(bytes_, message, signature)) {
        return std::unexpected(Error(ErrorKind::InvalidSignature, "verification equation was not satisfied"));
    }
    return {};
}

std::expected<KeyPair, Error> KeyPair::generate(Algorithm algorithm) {
    if (algorithm != Algorithm::Ed25519) {
        return std::unexpected(Error(ErrorKind::UnsupportedAlgorithm, std::string(algorithm_name(algorithm))));
    }
    auto key = ed::KeyPair::generate();
    if (!key) {
        return std::unexpected(Error(ErrorKind::EntropyUnavailable));
    }
    auto shared = std::make_shared<const ed::KeyPair>(std::move(*key));
    auto public_key = PublicKey::from_bytes(Algorithm::Ed25519, shared->public_key());
    return KeyPair(std::move(shared), std::move(*public_key));
}

std::expected<KeyPair, Error> KeyPair::from_private_key(Algorithm algorithm, ByteView secret) {
    if (algorithm != Algorithm::Ed25519) {
        return std::unexpected(Error(ErrorKind::UnsupportedAlgorithm, std::string(algorithm_name(algorithm))));
    }
    if (secret.size() != ed::kSeedSize) {
        return std::unexpected(Error(ErrorKind::InvalidKey, "an Ed25519 private key has 32 bytes, got " +
                                                                 std::to_string(secret.size())));
    }
    auto shared = std::make_shared<const ed::KeyPair>(
        ed::KeyPair::from_seed(std::span<const std::uint8_t, ed::kSeedSize>(secret.data(), ed::kSeedSize)));
    auto public_key = PublicKey::from_bytes(Algorithm::Ed25519, shared->public_key());
    return KeyPair(std::move(shared), std::move(*public_key));
}

Bytes KeyPair::sign(ByteView message) const {
    const ed::SignatureBytes signature = ed25519_->sign(message);
    return Bytes(signature.begin(), signature.end());
}

}  // namespace biscuit
