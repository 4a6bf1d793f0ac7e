#pragma once

// RSA public keys as JWKs carry them (RFC 7518 section 6.3.1) and RS256
// (RSASSA-PKCS1-v1_5 with SHA-256, RFC 8017 section 8.2.2), on OpenSSL 3.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>

#include "base/bytes.hpp"

typedef struct evp_pkey_st EVP_PKEY;

namespace orvane::core::jose {

// Below 2048 bits a modulus can be factored with public effort, and every
// RS256 signature under it forged (RFC 7518 section 3.3 sets this floor).
inline constexpr int kRsaMinModulusBits = 2048;
inline constexpr int kRsaMaxModulusBits = 4096;

// Why a modulus and exponent are not taken as a key, in the order checked.
enum class RsaKeyFault : std::uint8_t {
    ModulusTooLarge,   // more than 4096 bits
    ExponentTooLarge,  // more than 64 bits, or above 2^33 - 1
    InvalidModulus,    // zero, even, or not above the exponent
    InvalidExponent,   // zero or even
    ExponentTooSmall,  // 1
    ModulusTooSmall,   // fewer than 2048 bits
};

// "modulus too large", "public exponent too large", "invalid modulus",
// "invalid exponent", "public exponent too small", "modulus too small".
std::string_view rsa_key_fault_text(RsaKeyFault fault);

class RsaPublicKey {
public:
    // The modulus and public exponent as big-endian unsigned integers
    // (leading zero bytes allowed), checked in RsaKeyFault's order.
    static std::expected<RsaPublicKey, RsaKeyFault> from_components(base::ByteView modulus, base::ByteView exponent);

    // RS256 over `message`. The signature must be as long as the modulus and
    // below it: OpenSSL alone would take a shorter one as if zero-padded.
    bool verify_rs256(base::ByteView message, base::ByteView signature) const;

    std::size_t modulus_size() const { return modulus_size_; }

private:
    RsaPublicKey(std::shared_ptr<EVP_PKEY> key, std::size_t modulus_size)
        : key_(std::move(key)), modulus_size_(modulus_size) {}

    std::shared_ptr<EVP_PKEY> key_;  // immutable once made, so copies share it
    std::size_t modulus_size_ = 0;   // in bytes
};

}  // namespace orvane::core::jose
