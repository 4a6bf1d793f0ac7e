#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "base/bytes.hpp"
#include "base/random.hpp"
#include "base/secret.hpp"

namespace orvane::base::ed25519 {

inline constexpr std::size_t kPublicKeySize = 32;
inline constexpr std::size_t kSeedSize = 32;
inline constexpr std::size_t kSignatureSize = 64;

using PublicKeyBytes = std::array<std::uint8_t, kPublicKeySize>;
using SignatureBytes = std::array<std::uint8_t, kSignatureSize>;

// An Ed25519 key pair held as its 32-byte seed (the RFC 8032 private key) and
// libsodium's expanded secret key; both are wiped on destruction.
class KeyPair {
public:
    static KeyPair from_seed(std::span<const std::uint8_t, kSeedSize> seed);
    static std::expected<KeyPair, EntropyUnavailable> generate();

    const PublicKeyBytes& public_key() const { return public_key_; }
    ByteView seed() const { return seed_.view(); }
    SignatureBytes sign(ByteView message) const;

private:
    KeyPair() = default;

    SecretBytes seed_;
    SecretBytes expanded_;  // libsodium's 64-byte secret key (seed followed by public key)
    PublicKeyBytes public_key_{};
};

// Why 32 bytes are refused as a public key although they may name a curve
// point. A key of small order lets one fixed signature (R the neutral point,
// S = 0) verify for every message, so anyone could sign for it; a second
// encoding of one point gives one key two identities. No honest key
// generator produces either.
enum class KeyDefect {
    NotCanonical,  // y at or above p, or x = 0 written with the sign bit set
    SmallOrder,    // one of the eight points whose order divides 8
};

// Decided on the bytes alone (a compare against the small-order encodings),
// so that readers can refuse such a key without decoding its point. Bytes
// that name no point at all are not found here; nothing for a length other
// than 32.
std::optional<KeyDefect> key_defect(ByteView public_key);

// "Ed25519 public key is not canonically encoded" or "Ed25519 public key has
// small order".
std::string_view key_defect_text(KeyDefect defect);

// Why a signature fails the rule below, in the order the rule checks.
enum class VerifyFailure {
    KeyLength,           // the key is not 32 bytes
    PointDecompression,  // no curve point has the key's y coordinate
    KeyNotCanonical,     // key_defect() finds KeyDefect::NotCanonical
    KeySmallOrder,       // key_defect() finds KeyDefect::SmallOrder
    SignatureLength,     // the signature is not 64 bytes
    ScalarNotCanonical,  // S is not below the group order
    Equation,            // encode([S]B - [k]A) differs from R's bytes
};

// RFC 8032 verification with the cofactorless equation compared on R's
// encoding and a canonical S required. Keys with a defect above are refused,
// as libsodium refuses them; unlike libsodium, and like most deployed
// verifiers, a small-order R is accepted where the equation holds. libsodium
// decides first; only a refusal it may owe to its stricter rule on R is
// decided again on the exact path, so an honest signature costs nothing more.
std::expected<void, VerifyFailure> verify(ByteView public_key, ByteView message, ByteView signature);

// The same rule decided entirely on the exact path; verify() must agree.
std::expected<void, VerifyFailure> verify_exact(ByteView public_key, ByteView message, ByteView signature);

// libsodium's verification: strict RFC 8032 with canonical encodings, and it
// refuses small-order public keys and small-order R. Callers that need a more
// permissive rule must decide those cases themselves.
bool verify_strict(ByteView public_key, ByteView message, ByteView signature);

}  // namespace orvane::base::ed25519
