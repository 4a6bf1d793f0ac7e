#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include "base/bytes.hpp"
#include "base/random.hpp"
#include "base/secret.hpp"

typedef struct ec_point_st EC_POINT;

// ECDSA over NIST P-256 with SHA-256, on OpenSSL's EC and BN primitives.
namespace orvane::base::p256 {

inline constexpr std::size_t kScalarSize = 32;
inline constexpr std::size_t kCompressedKeySize = 33;
inline constexpr std::size_t kUncompressedKeySize = 65;
inline constexpr std::size_t kFixedSignatureSize = 64;
inline constexpr std::size_t kMaxDerSignatureSize = 72;

// r followed by s, each 32 big-endian bytes (the JOSE and P1363 form).
using FixedSignature = std::array<std::uint8_t, kFixedSignatureSize>;

// Strict DER: one SEQUENCE of two non-negative INTEGERs in minimal form, each
// at most 32 bytes without its sign byte, short-form lengths, nothing after.
// Values are not range-checked here.
std::optional<FixedSignature> der_to_fixed(ByteView der);

// The minimal DER encoding of r and s.
Bytes fixed_to_der(const FixedSignature& signature);

enum class VerifyFailure {
    InvalidKey,        // not a SEC1 point of 33 (0x02/0x03) or 65 (0x04) bytes on the curve
    InvalidSignature,  // malformed DER, r or s outside 1..n-1, or the equation fails
};

// A public key parsed to its curve point. Decompressing a SEC1 key costs a
// modular square root, so a holder that verifies many signatures under one
// key parses it once and keeps this. Copies share the immutable point.
class PublicPoint {
public:
    // A SEC1 point of 33 (0x02/0x03) or 65 (0x04) bytes on the curve, else nullopt.
    static std::optional<PublicPoint> parse(ByteView sec1_public_key);

    const EC_POINT* get() const { return point_.get(); }

    // 0x04, then x and y as 32 big-endian bytes each, whatever form the key
    // was parsed from.
    const std::array<std::uint8_t, kUncompressedKeySize>& uncompressed() const { return uncompressed_; }

private:
    PublicPoint(std::shared_ptr<const EC_POINT> point, const std::array<std::uint8_t, kUncompressedKeySize>& uncompressed)
        : point_(std::move(point)), uncompressed_(uncompressed) {}

    std::shared_ptr<const EC_POINT> point_;
    std::array<std::uint8_t, kUncompressedKeySize> uncompressed_;
};

// ECDSA verification of a strict-DER signature over SHA-256 of `message`.
// High-S signatures are accepted.
std::expected<void, VerifyFailure> verify(ByteView sec1_public_key, ByteView message, ByteView der_signature);
std::expected<void, VerifyFailure> verify(const PublicPoint& key, ByteView message, ByteView der_signature);

// The same over the fixed r||s form (64 bytes).
std::expected<void, VerifyFailure> verify_fixed(ByteView sec1_public_key, ByteView message, ByteView signature);
std::expected<void, VerifyFailure> verify_fixed(const PublicPoint& key, ByteView message, ByteView signature);

// value^-1 modulo the group order n, for 32 big-endian bytes in 1..n-1;
// nullopt otherwise. Variable time: only for public or blinded values.
std::optional<std::array<std::uint8_t, kScalarSize>> inverse_mod_order(ByteView value);

// The y of the curve point with this x (32 big-endian bytes) whose low bit
// is `odd`, as 32 big-endian bytes: what a compressed key stands for.
// nullopt when x is not below the field prime or no point has this x.
// Variable time: only for public keys.
std::optional<std::array<std::uint8_t, kScalarSize>> decompress_y(ByteView x, bool odd);

struct KeyPair {
    SecretBytes scalar;  // 32 big-endian bytes, in 1..n-1
    Bytes public_key;    // compressed SEC1, 33 bytes
};

// A uniformly random scalar: 32-byte candidates from the OS are drawn until
// one lies in 1..n-1.
std::expected<KeyPair, EntropyUnavailable> generate();

// The compressed public key of a scalar; nullopt unless it is 32 bytes in 1..n-1.
std::optional<Bytes> public_key_from_scalar(ByteView scalar);

enum class SignFailure {
    InvalidScalar,       // the scalar is not 32 bytes in 1..n-1
    EntropyUnavailable,  // no blinding value could be drawn
};

// ECDSA over SHA-256 of `message` with the nonce of RFC 6979 (HMAC-SHA-256),
// so equal inputs give equal signatures. S is not normalised.
std::expected<FixedSignature, SignFailure> sign(ByteView scalar, ByteView message);

}  // namespace orvane::base::p256
