/*
 * Checks decompress_y, which recovers a P-256 y coordinate from x and a parity bit, against
 * OpenSSL. reference_y gets the expected answer by giving OpenSSL a compressed key and reading y
 * back out of the uncompressed encoding. expect_agrees runs both for each parity and demands the
 * same refusal or the same bytes. The tests feed in random x, labelled edge values around zero and
 * the field prime, wrong lengths, and the x of freshly generated keys.
 */
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "base/hex.hpp"
#include "base/p256.hpp"
#include "base/random.hpp"

namespace orvane::base::p256 {
namespace {

using Coordinate = std::array<std::uint8_t, kScalarSize>;

// The reference: OpenSSL's own decompression through BN_mod_sqrt.
std::optional<Coordinate> reference_y(const Coordinate& x, bool odd) {
    // The group and point are built on each call, and the unique_ptr deleters release them on
    // every return path, the early refusal included.
    const std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1),
                                                                    EC_GROUP_free);
    const std::unique_ptr<EC_POINT, decltype(&EC_POINT_free)> point(EC_POINT_new(group.get()), EC_POINT_free);
    std::array<std::uint8_t, kCompressedKeySize> key{};
    // The tag byte picks the parity the way a compressed key does: 0x02 for even y, 0x03 for odd,
    // followed by the 32 bytes of x.
    key[0] = odd ? 0x03 : 0x02;
    std::copy(x.begin(), x.end(), key.begin() + 1);
    // Any refusal by OpenSSL, whether x has no point or the encoding is rejected, becomes nullopt,
    // and decompress_y must then refuse too.
    if (EC_POINT_oct2point(group.get(), point.get(), key.data(), key.size(), nullptr) != 1) return std::nullopt;
    std::array<std::uint8_t, kUncompressedKeySize> full{};
    EXPECT_EQ(EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, full.data(), full.size(),
                                 nullptr),
              full.size());
    Coordinate y{};
    // The uncompressed form is one tag byte, then x, then y, so y starts at offset 1 + kScalarSize
    // and runs to the end.
    std::copy(full.begin() + 1 + kScalarSize, full.end(), y.begin());
    return y;
}

Coordinate coordinate(const std::string& hex) {
    const auto bytes = hex_decode(hex);
    Coordinate out{};
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return out;
}

void expect_agrees(const Coordinate& x) {
    for (const bool odd : {false, true}) {
        SCOPED_TRACE(hex_encode(x) + (odd ? " odd" : " even"));
        const auto ours = decompress_y(x, odd);
        const auto theirs = reference_y(x, odd);
        // An ASSERT inside this helper only returns from expect_agrees, so the calling loop goes
        // on to the next x. SCOPED_TRACE names the x and parity in any failure.
        ASSERT_EQ(ours.has_value(), theirs.has_value());
        if (ours) {
            EXPECT_EQ(hex_encode(*ours), hex_encode(*theirs));
        }
    }
}

// Random x are on the curve about half the time, so both the roots found and
// the refusals of x without a point are compared.
TEST(P256Decompress, AgreesWithOpenSslOnRandomX) {
    for (int i = 0; i < 200; ++i) {
        Coordinate x{};
        ASSERT_TRUE(fill_random(x));
        expect_agrees(x);
    }
}

TEST(P256Decompress, AgreesWithOpenSslAtTheEdges) {
    const std::string p = "ffffffff00000001000000000000000000000000ffffffffffffffffffffffff";
    const std::string edges[] = {
        std::string(64, '0'),                                                // x = 0
        std::string(63, '0') + "1",                                          // x = 1
        "ffffffff00000001000000000000000000000000fffffffffffffffffffffffe",  // x = p - 1
        "ffffffff00000001000000000000000000000000fffffffffffffffffffffffd",  // x = p - 2
        "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296",  // the generator's x
        p,                                                                   // x = p: beyond the field
        "ffffffff00000001000000000000000000000001000000000000000000000000",  // x = p + 1
        std::string(64, 'f'),                                                // x = 2^256 - 1
    };
    for (const auto& hex : edges) expect_agrees(coordinate(hex));
}

TEST(P256Decompress, RefusesWrongLengths) {
    // Only 32-byte views are coordinates. Sizes 0, 31 and 33 are refused whatever their content,
    // and the size is appended to any failure.
    for (const std::size_t size : {0u, 31u, 33u}) EXPECT_FALSE(decompress_y(Bytes(size, 1), false)) << size;
}

// Every generated key, compressed, parses to the point its scalar gives.
TEST(P256Decompress, GeneratedKeysParse) {
    for (int i = 0; i < 20; ++i) {
        const auto pair = generate();
        ASSERT_TRUE(pair);
        // A generated key is compressed: subspan(1) drops the tag to leave x, and a 0x03 tag asks
        // for the odd root.
        const auto y = decompress_y(ByteView(pair->public_key).subspan(1), pair->public_key[0] == 0x03);
        ASSERT_TRUE(y);
        Coordinate x{};
        std::copy(pair->public_key.begin() + 1, pair->public_key.end(), x.begin());
        EXPECT_EQ(y, reference_y(x, pair->public_key[0] == 0x03));
        EXPECT_TRUE(PublicPoint::parse(pair->public_key));
    }
}

}  // namespace
}  // namespace orvane::base::p256
