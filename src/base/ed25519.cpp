#include "base/ed25519.hpp"

#include <sodium.h>

#include <cstdlib>

namespace orvane::base::ed25519 {
namespace {

void ensure_sodium() {
    static const bool ready = sodium_init() >= 0;
    if (!ready) std::abort();  // libsodium cannot run on this machine at all
}

}  // namespace

KeyPair KeyPair::from_seed(std::span<const std::uint8_t, kSeedSize> seed) {
    ensure_sodium();
    KeyPair pair;
    pair.seed_ = SecretBytes(ByteView(seed));
    pair.expanded_ = SecretBytes(crypto_sign_SECRETKEYBYTES);
    crypto_sign_seed_keypair(pair.public_key_.data(), pair.expanded_.data(), pair.seed_.data());
    return pair;
}

std::expected<KeyPair, EntropyUnavailable> KeyPair::generate() {
    SecretBytes seed(kSeedSize);
    if (auto filled = fill_random(seed.span()); !filled) return std::unexpected(filled.error());
    return from_seed(std::span<const std::uint8_t, kSeedSize>(seed.data(), kSeedSize));
}

SignatureBytes KeyPair::sign(ByteView message) const {
    SignatureBytes signature{};
    crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), expanded_.data());
    return signature;
}

bool verify_strict(ByteView public_key, ByteView message, ByteView signature) {
    ensure_sodium();
    if (public_key.size() != kPublicKeySize || signature.size() != kSignatureSize) return false;
    return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), public_key.data()) == 0;
}

}  // namespace orvane::base::ed25519
