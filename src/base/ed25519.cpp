#include "base/ed25519.hpp"

#include <sodium.h>

#include <cstdlib>

#include "base/edwards25519.hpp"

namespace orvane::base::ed25519 {
namespace {

void ensure_sodium() {
    static const bool ready = sodium_init() >= 0;
    if (!ready) std::abort();  // libsodium cannot run on this machine at all
}

// Decides the rule after the key length. When `libsodium_refused`, the
// signature is known to fail libsodium's check, so the equation needs
// computing only where libsodium's extra strictness may be why.
std::expected<void, VerifyFailure> decide(ByteView public_key, ByteView message, ByteView signature,
                                          bool libsodium_refused) {
    namespace ed = edwards25519;
    const auto key_point = ed::decompress(public_key);
    if (!key_point) return std::unexpected(VerifyFailure::PointDecompression);
    if (signature.size() != kSignatureSize) return std::unexpected(VerifyFailure::SignatureLength);
    const ByteView r_bytes = signature.first(32);
    const ByteView s_bytes = signature.subspan(32);
    if (!ed::scalar_is_canonical(s_bytes)) return std::unexpected(VerifyFailure::ScalarNotCanonical);

    if (libsodium_refused) {
        const auto r_point = ed::decompress(r_bytes);
        const bool stricter_than_rule = !ed::y_is_canonical(public_key) || ed::has_small_order(*key_point) ||
                                        (r_point && ed::has_small_order(*r_point));
        if (!stricter_than_rule) return std::unexpected(VerifyFailure::Equation);
    }

    std::array<std::uint8_t, crypto_hash_sha512_BYTES> digest{};
    crypto_hash_sha512_state state;
    crypto_hash_sha512_init(&state);
    crypto_hash_sha512_update(&state, r_bytes.data(), r_bytes.size());
    crypto_hash_sha512_update(&state, public_key.data(), public_key.size());
    crypto_hash_sha512_update(&state, message.data(), message.size());
    crypto_hash_sha512_final(&state, digest.data());
    std::array<std::uint8_t, crypto_core_ed25519_SCALARBYTES> k{};
    crypto_core_ed25519_scalar_reduce(k.data(), digest.data());

    const ed::Point expected_r = ed::double_scalar_mul(s_bytes, ed::base_point(), k, ed::negate(*key_point));
    const ed::Encoding encoded = ed::compress(expected_r);
    if (sodium_memcmp(encoded.data(), r_bytes.data(), encoded.size()) != 0) {
        return std::unexpected(VerifyFailure::Equation);
    }
    return {};
}

}  // namespace

std::expected<void, VerifyFailure> verify(ByteView public_key, ByteView message, ByteView signature) {
    ensure_sodium();
    if (public_key.size() != kPublicKeySize) return std::unexpected(VerifyFailure::KeyLength);
    if (signature.size() == kSignatureSize &&
        crypto_sign_verify_detached(signature.data(), message.data(), message.size(), public_key.data()) == 0) {
        return {};
    }
    return decide(public_key, message, signature, true);
}

std::expected<void, VerifyFailure> verify_exact(ByteView public_key, ByteView message, ByteView signature) {
    ensure_sodium();
    if (public_key.size() != kPublicKeySize) return std::unexpected(VerifyFailure::KeyLength);
    return decide(public_key, message, signature, false);
}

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
