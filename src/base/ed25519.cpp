#include "base/ed25519.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>

#include "base/edwards25519.hpp"

namespace orvane::base::ed25519 {
namespace {

void ensure_sodium() {
    static const bool ready = sodium_init() >= 0;
    if (!ready) std::abort();  // libsodium cannot run on this machine at all
}

// The y coordinates of the eight small-order points, canonical and without
// the sign bit: each stands for its two points of opposite x, except where
// x = 0 (the neutral point and the point of order two).
struct SmallOrderY {
    edwards25519::Encoding y;
    bool x_is_zero;
};

constexpr SmallOrderY kSmallOrderY[] = {
    {{0x01}, true},  // y = 1: the neutral point
    {{0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
      0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
     true},          // y = p - 1: order 2
    {{0x00}, false},  // y = 0: order 4
    {{0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4, 0x89, 0xf2, 0xef, 0x98, 0xf0,
      0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6, 0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05},
     false},  // order 8
    {{0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b, 0x76, 0x0d, 0x10, 0x67, 0x0f,
      0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39, 0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a},
     false},  // order 8
};

// Decides the rule after the key length. When `libsodium_refused`, the
// signature is known to fail libsodium's check, so the equation needs
// computing only where libsodium's extra strictness may be why.
std::expected<void, VerifyFailure> decide(ByteView public_key, ByteView message, ByteView signature,
                                          bool libsodium_refused) {
    namespace ed = edwards25519;
    const auto key_point = ed::decompress(public_key);
    if (!key_point) return std::unexpected(VerifyFailure::PointDecompression);
    if (const auto defect = key_defect(public_key)) {
        return std::unexpected(*defect == KeyDefect::SmallOrder ? VerifyFailure::KeySmallOrder
                                                                : VerifyFailure::KeyNotCanonical);
    }
    if (signature.size() != kSignatureSize) return std::unexpected(VerifyFailure::SignatureLength);
    const ByteView r_bytes = signature.first(32);
    const ByteView s_bytes = signature.subspan(32);
    if (!ed::scalar_is_canonical(s_bytes)) return std::unexpected(VerifyFailure::ScalarNotCanonical);

    // With the key sound, a small-order R is all that libsodium refuses and
    // the rule may still accept.
    if (libsodium_refused) {
        const auto r_point = ed::decompress(r_bytes);
        if (!r_point || !ed::has_small_order(*r_point)) return std::unexpected(VerifyFailure::Equation);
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

std::optional<KeyDefect> key_defect(ByteView public_key) {
    if (public_key.size() != kPublicKeySize) return std::nullopt;
    if (!edwards25519::y_is_canonical(public_key)) return KeyDefect::NotCanonical;
    edwards25519::Encoding y;
    std::copy(public_key.begin(), public_key.end(), y.begin());
    const bool x_sign = (y[31] >> 7) != 0;
    y[31] &= 0x7f;
    const auto* small = std::ranges::find(kSmallOrderY, y, &SmallOrderY::y);
    if (small == std::ranges::end(kSmallOrderY)) return std::nullopt;
    // x = 0 has no sign: with the bit set this is a second encoding of the point.
    if (small->x_is_zero && x_sign) return KeyDefect::NotCanonical;
    return KeyDefect::SmallOrder;
}

std::string_view key_defect_text(KeyDefect defect) {
    switch (defect) {
    case KeyDefect::NotCanonical: return "Ed25519 public key is not canonically encoded";
    case KeyDefect::SmallOrder: break;
    }
    return "Ed25519 public key has small order";
}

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
