/*
 * Checks inverse_mod_order against OpenSSL's BN_mod_inverse over the P-256 group order n. It also
 * checks that a PublicPoint parsed once verifies signatures exactly as its raw key bytes do. The
 * inverse test mixes labelled boundary values with seeded random ones shaped to land below, near
 * and above n. Values at or above n must be refused, and values below n must match OpenSSL's
 * answer. The point test signs with several generated keys and crosses every key with every
 * signature.
 */
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <algorithm>
#include <array>
#include <memory>
#include <random>
#include <vector>

#include "base/hex.hpp"
#include "base/p256.hpp"

namespace orvane::base::p256 {
namespace {

using Scalar = std::array<std::uint8_t, kScalarSize>;

// The reference: OpenSSL's BIGNUM inversion modulo the curve order.
Scalar reference_inverse(const Scalar& value) {
    // BN_bin2bn reads the 32 bytes as a big-endian number, and BN_bn2binpad writes the result back
    // left-padded to 32 bytes, so the arrays compare directly with inverse_mod_order's output.
    const std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1),
                                                                    EC_GROUP_free);
    const std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
    const std::unique_ptr<BIGNUM, decltype(&BN_free)> in(BN_bin2bn(value.data(), 32, nullptr), BN_free);
    const std::unique_ptr<BIGNUM, decltype(&BN_free)> out(BN_new(), BN_free);
    EXPECT_NE(BN_mod_inverse(out.get(), in.get(), EC_GROUP_get0_order(group.get()), ctx.get()), nullptr);
    Scalar bytes{};
    EXPECT_EQ(BN_bn2binpad(out.get(), bytes.data(), 32), 32);
    return bytes;
}

Scalar from_hex(const char* text) {
    const auto bytes = hex_decode(text);
    Scalar out{};
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return out;
}

TEST(P256InverseModOrder, AgreesWithOpenSsl) {
    std::vector<Scalar> values = {
        from_hex("0000000000000000000000000000000000000000000000000000000000000001"),
        from_hex("0000000000000000000000000000000000000000000000000000000000000002"),
        from_hex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632550"),  // n - 1
        from_hex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc63254f"),  // n - 2
        from_hex("8000000000000000000000000000000000000000000000000000000000000000"),
        from_hex("ffffffff00000000000000000000000000000000000000000000000000000000"),
        from_hex("0000000000000001000000000000000000000000000000000000000000000000"),
        from_hex("7fffffff800000007fffffffffffffffde737d56d38bcf4279dce5617e3192a8"),  // (n - 1) / 2
    };
    // A fixed seed gives the same values on every run, so a failing value can be reproduced.
    std::mt19937_64 rng(6979);
    for (int i = 0; i < 4000; ++i) {
        Scalar value{};
        for (auto& byte : value) byte = static_cast<std::uint8_t>(rng());
        // Clearing the top bit keeps the value below 2^255, under n, so these even draws are
        // always expected to be accepted.
        if (i % 2 == 0) value[0] &= 0x7f;                                   // below n
        // n starts with four 0xff bytes, so matching them leaves the remaining bytes to decide
        // whether the value falls just under n or above it. These draws never overlap the even
        // ones, since i % 4 == 1 means i is odd.
        if (i % 4 == 1) std::fill(value.begin(), value.begin() + 4, 0xff);  // close to n, or above it
        // Only the last 8 bytes stay random, giving values below 2^64.
        if (i % 8 == 3) std::fill(value.begin(), value.begin() + 24, 0);    // short values
        // std::array compares bytes lexicographically, which for equal-length big-endian values is
        // numeric order, so this tests value >= n, with the bound equal to the n labelled in the
        // next test.
        if (value >= from_hex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551")) {
            EXPECT_FALSE(inverse_mod_order(value).has_value()) << hex_encode(value);
            continue;
        }
        values.push_back(value);
    }
    for (const Scalar& value : values) {
        const auto inverse = inverse_mod_order(value);
        ASSERT_TRUE(inverse.has_value()) << hex_encode(value);
        EXPECT_EQ(*inverse, reference_inverse(value)) << hex_encode(value);
    }
}

TEST(P256InverseModOrder, RefusesValuesOutsideTheGroup) {
    // Zero has no inverse, n and above are not reduced first, and 1 or 33 bytes are the wrong
    // length.
    const std::vector<Bytes> refused = {
        *hex_decode("0000000000000000000000000000000000000000000000000000000000000000"),
        *hex_decode("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551"),  // n
        *hex_decode("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632552"),
        *hex_decode("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"),
        *hex_decode("01"),
        Bytes(33, 0x01),
    };
    for (const Bytes& value : refused) EXPECT_FALSE(inverse_mod_order(value).has_value()) << hex_encode(value);
}

// A parsed point verifies exactly what its bytes verify, and only that.
TEST(P256PublicPoint, VerifiesAsItsBytes) {
    const Bytes message = {'m', 's', 'g'};
    std::vector<KeyPair> keys;
    std::vector<Bytes> signatures;
    for (int i = 0; i < 8; ++i) {
        keys.push_back(*generate());
        signatures.push_back(fixed_to_der(*sign(keys.back().scalar.view(), message)));
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto point = PublicPoint::parse(keys[i].public_key);
        ASSERT_TRUE(point);
        for (std::size_t j = 0; j < keys.size(); ++j) {
            // Only the diagonal, each key with its own signature, may verify, on both the DER path
            // and the fixed-width path.
            EXPECT_EQ(verify(*point, message, signatures[j]).has_value(), i == j);
            EXPECT_EQ(verify_fixed(*point, message, *der_to_fixed(signatures[j])).has_value(), i == j);
        }
    }
    Bytes near = keys[0].public_key;
    near[0] ^= 0x01;  // the other y parity: a valid key, but another one
    EXPECT_FALSE(verify(near, message, signatures[0]).has_value());
    // Changing the last byte of x gives either a point off the curve or simply another key, and
    // the signature must fail in both cases.
    near.back() ^= 0x01;
    EXPECT_FALSE(verify(near, message, signatures[0]).has_value());
    Bytes beyond_field(33, 0xff);  // x = 2^256 - 1 lies beyond the field
    beyond_field[0] = 0x02;
    EXPECT_FALSE(PublicPoint::parse(beyond_field));
}

}  // namespace
}  // namespace orvane::base::p256
