// The y of a compressed P-256 key, by Montgomery arithmetic modulo the field
// prime p on four 64-bit limbs. OpenSSL decompresses through its generic
// BN_mod_sqrt, which builds a Montgomery context and runs a generic modular
// exponentiation on every call; a key is public, so this plain fixed-size
// exponentiation does the same work several times faster.

#include <array>
#include <cstdint>
#include <optional>

#include "base/p256.hpp"

namespace orvane::base::p256 {
namespace {

__extension__ typedef unsigned __int128 Uint128;  // GCC's, for exact 64x64-bit products

// 256-bit values as four 64-bit limbs, least significant first.
using Limbs = std::array<std::uint64_t, 4>;

// p = 2^256 - 2^224 + 2^192 + 2^96 - 1.
constexpr Limbs kPrime = {0xFFFFFFFFFFFFFFFFu, 0x00000000FFFFFFFFu, 0x0000000000000000u, 0xFFFFFFFF00000001u};
// The curve's b, from SEC 2.
constexpr Limbs kB = {0x3BCE3C3E27D2604Bu, 0x651D06B0CC53B0F6u, 0xB3EBBD55769886BCu, 0x5AC635D8AA3A93E7u};

constexpr bool less_than(const Limbs& a, const Limbs& b) {
    for (int i = 3; i >= 0; --i) {
        if (a[i] != b[i]) return a[i] < b[i];
    }
    return false;
}

// a - b over four limbs; the borrow out of the top limb is returned.
constexpr std::uint64_t subtract(Limbs& out, const Limbs& a, const Limbs& b) {
    std::uint64_t borrow = 0;
    for (int i = 0; i < 4; ++i) {
        const Uint128 difference = Uint128{a[i]} - b[i] - borrow;
        out[i] = static_cast<std::uint64_t>(difference);
        borrow = static_cast<std::uint64_t>(difference >> 64) & 1;
    }
    return borrow;
}

// a + b over four limbs; the carry out of the top limb is returned.
constexpr std::uint64_t add(Limbs& out, const Limbs& a, const Limbs& b) {
    std::uint64_t carry = 0;
    for (int i = 0; i < 4; ++i) {
        const Uint128 total = Uint128{a[i]} + b[i] + carry;
        out[i] = static_cast<std::uint64_t>(total);
        carry = static_cast<std::uint64_t>(total >> 64);
    }
    return carry;
}

// a + b mod p, for a and b below p.
constexpr Limbs add_mod(const Limbs& a, const Limbs& b) {
    Limbs sum{};
    if (add(sum, a, b) != 0 || !less_than(sum, kPrime)) subtract(sum, sum, kPrime);
    return sum;
}

// a - b mod p, for a and b below p.
constexpr Limbs subtract_mod(const Limbs& a, const Limbs& b) {
    Limbs difference{};
    // A borrow leaves a - b + 2^256; adding p wraps it round to a - b + p.
    if (subtract(difference, a, b) != 0) add(difference, difference, kPrime);
    return difference;
}

// a * b / 2^256 mod p (Montgomery's product), for a and b below p; the
// result is below p. Since p = -1 mod 2^64, the factor that clears each low
// limb is that limb itself. The loops have four fixed rounds; unrolled, the
// limbs stay in registers, which makes the product twice as fast.
constexpr Limbs multiply(const Limbs& a, const Limbs& b) {
    std::uint64_t t[6] = {};
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        Uint128 carry = 0;
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) {
            carry += Uint128{a[j]} * b[i] + t[j];
            t[j] = static_cast<std::uint64_t>(carry);
            carry >>= 64;
        }
        carry += t[4];
        t[4] = static_cast<std::uint64_t>(carry);
        t[5] = static_cast<std::uint64_t>(carry >> 64);

        const std::uint64_t m = t[0];
        carry = (Uint128{m} * kPrime[0] + t[0]) >> 64;
#pragma GCC unroll 3
        for (int j = 1; j < 4; ++j) {
            carry += Uint128{m} * kPrime[j] + t[j];
            t[j - 1] = static_cast<std::uint64_t>(carry);
            carry >>= 64;
        }
        carry += t[4];
        t[3] = static_cast<std::uint64_t>(carry);
        t[4] = t[5] + static_cast<std::uint64_t>(carry >> 64);
    }
    Limbs result = {t[0], t[1], t[2], t[3]};
    if (t[4] != 0 || !less_than(result, kPrime)) subtract(result, result, kPrime);
    return result;
}

// 2^512 mod p, which takes a value into Montgomery form, by doubling 1.
constexpr Limbs montgomery_square_of_radix() {
    Limbs value = {1, 0, 0, 0};
    for (int i = 0; i < 512; ++i) value = add_mod(value, value);
    return value;
}
constexpr Limbs kRadixSquared = montgomery_square_of_radix();
static_assert(kRadixSquared == Limbs{3, 0xFFFFFFFBFFFFFFFFu, 0xFFFFFFFFFFFFFFFEu, 0x00000004FFFFFFFDu});
constexpr Limbs kOne = {1, 0, 0, 0};

constexpr Limbs to_montgomery(const Limbs& a) { return multiply(a, kRadixSquared); }
constexpr Limbs from_montgomery(const Limbs& a) { return multiply(a, kOne); }

// (p + 1) / 4 = 2^254 - 2^222 + 2^190 + 2^94: since p = 3 mod 4, a square's
// root is its power by this.
constexpr Limbs kRootExponent = {0, 0x0000000040000000u, 0x4000000000000000u, 0x3FFFFFFFC0000000u};

// base^exponent in Montgomery form, left to right; exponent is public.
Limbs power(const Limbs& base, const Limbs& exponent) {
    Limbs result = to_montgomery(kOne);
    for (int bit = 255; bit >= 0; --bit) {
        result = multiply(result, result);
        if (((exponent[bit / 64] >> (bit % 64)) & 1) != 0) result = multiply(result, base);
    }
    return result;
}

Limbs from_big_endian(ByteView bytes) {
    Limbs value{};
    for (int i = 0; i < 4; ++i) {
        std::uint64_t limb = 0;
        for (int j = 0; j < 8; ++j) limb = (limb << 8) | bytes[static_cast<std::size_t>(8 * (3 - i) + j)];
        value[static_cast<std::size_t>(i)] = limb;
    }
    return value;
}

std::array<std::uint8_t, kScalarSize> to_big_endian(const Limbs& value) {
    std::array<std::uint8_t, kScalarSize> bytes{};
    for (std::size_t i = 0; i < kScalarSize; ++i) {
        bytes[i] = static_cast<std::uint8_t>(value[3 - i / 8] >> (56 - 8 * (i % 8)));
    }
    return bytes;
}

}  // namespace

std::optional<std::array<std::uint8_t, kScalarSize>> decompress_y(ByteView x_bytes, bool odd) {
    if (x_bytes.size() != kScalarSize) return std::nullopt;
    const Limbs x = from_big_endian(x_bytes);
    if (!less_than(x, kPrime)) return std::nullopt;
    const Limbs xm = to_montgomery(x);
    // x^3 - 3x + b
    const Limbs three_x = add_mod(add_mod(xm, xm), xm);
    const Limbs rhs = add_mod(subtract_mod(multiply(multiply(xm, xm), xm), three_x), to_montgomery(kB));
    const Limbs root = power(rhs, kRootExponent);
    if (multiply(root, root) != rhs) return std::nullopt;  // no point has this x
    Limbs y = from_montgomery(root);
    if (static_cast<bool>(y[0] & 1) != odd) {
        if (y == Limbs{}) return std::nullopt;  // zero has no other root; P-256 has no such point anyway
        subtract(y, kPrime, y);
    }
    return to_big_endian(y);
}

}  // namespace orvane::base::p256
