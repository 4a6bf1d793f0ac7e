/*
 * Checks the P-256 signing API end to end. The RFC 6979 vectors pin key derivation and
 * deterministic signatures. Generated keys must sign and verify, and scalars outside 1..n-1 are
 * refused. der_to_fixed must keep to strict DER, and malformed keys must fail with InvalidKey.
 * sign returns 64 bytes, r then s; fixed_to_der turns these into DER for verify, while
 * verify_fixed takes the raw form.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/hex.hpp"
#include "base/p256.hpp"

namespace orvane::base::p256 {
namespace {

Bytes unhex(std::string_view text) { return *hex_decode(text); }

// RFC 6979 appendix A.2.5.
constexpr const char* kRfcScalar = "c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721";
constexpr const char* kRfcX = "60fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6";
constexpr const char* kRfcY = "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299";

TEST(P256, Rfc6979DeterministicSignatures) {
    const Bytes scalar = unhex(kRfcScalar);
    const auto public_key = public_key_from_scalar(scalar);
    ASSERT_TRUE(public_key);
    // kRfcY ends in 0x99, an odd byte, which is why the compressed key carries the 0x03 tag.
    EXPECT_EQ(hex_encode(*public_key), std::string("03") + kRfcX);  // y is odd

    struct Case {
        const char* message;
        const char* r;
        const char* s;
    };
    const Case cases[] = {
        {"sample", "efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716",
         "f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8"},
        {"test", "f1abb023518351cd71d881567b1ea663ed3efcf6c5132b354f28d3b0b7d38367",
         "019f4113742a2b14bd25926b49c649155f267e60d3814b4c0cc84250e46f0083"},
    };
    const Bytes uncompressed = unhex(std::string("04") + kRfcX + kRfcY);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const auto signature = sign(scalar, as_bytes(c.message));
        ASSERT_TRUE(signature);
        // r is the first 32 bytes of the fixed signature and s the last 32.
        EXPECT_EQ(hex_encode(ByteView(*signature).first(32)), c.r);
        EXPECT_EQ(hex_encode(ByteView(*signature).subspan(32)), c.s);
        const Bytes der = fixed_to_der(*signature);
        EXPECT_TRUE(verify(*public_key, as_bytes(c.message), der));
        // verify accepts both the compressed key and the uncompressed 0x04 || x || y form of the
        // same point.
        EXPECT_TRUE(verify(uncompressed, as_bytes(c.message), der));
        EXPECT_TRUE(verify_fixed(*public_key, as_bytes(c.message), *signature));
        // A wrong message reports InvalidSignature rather than InvalidKey, so the key itself was
        // still accepted.
        EXPECT_EQ(verify(*public_key, as_bytes("other"), der).error(), VerifyFailure::InvalidSignature);
        // The raw r||s form is not DER.
        EXPECT_EQ(verify(*public_key, as_bytes(c.message), *signature).error(), VerifyFailure::InvalidSignature);
    }
}

TEST(P256, GeneratedKeysSignAndVerify) {
    for (int round = 0; round < 10; ++round) {
        auto pair = generate();
        ASSERT_TRUE(pair);
        ASSERT_EQ(pair->public_key.size(), kCompressedKeySize);
        EXPECT_TRUE(pair->public_key[0] == 0x02 || pair->public_key[0] == 0x03);
        EXPECT_EQ(*public_key_from_scalar(pair->scalar.view()), pair->public_key);
        // Round 0 signs an empty message, and each later round adds 13 bytes.
        const Bytes message(static_cast<std::size_t>(round * 13), 0x5a);
        const auto first = sign(pair->scalar.view(), message);
        const auto second = sign(pair->scalar.view(), message);
        ASSERT_TRUE(first && second);
        // Two signatures of one message under one key are byte-identical, so the nonce is derived
        // rather than drawn at random.
        EXPECT_EQ(*first, *second);
        EXPECT_TRUE(verify(pair->public_key, message, fixed_to_der(*first)));
    }
}

TEST(P256, ScalarsOutsideTheGroupAreRefused) {
    const Bytes order = unhex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");
    // Zero, the order n, a value above n, and the two wrong lengths must each fail the same way in
    // both sign and public_key_from_scalar.
    const Bytes cases[] = {Bytes(32, 0), order, Bytes(32, 0xff), Bytes(31, 1), Bytes(33, 1)};
    for (const auto& scalar : cases) {
        SCOPED_TRACE(hex_encode(scalar));
        EXPECT_EQ(sign(scalar, as_bytes("m")).error(), SignFailure::InvalidScalar);
        EXPECT_FALSE(public_key_from_scalar(scalar));
    }
}

TEST(P256, StrictDer) {
    struct Case {
        const char* name;
        const char* der;
        const char* fixed_r_s_tail;  // the last byte of r and of s when accepted, else null
    };
    const Case cases[] = {
        {"r = 1, s = 0x80 with its sign byte",
         "30070201010202"
         "0080",
         "0180"},
        {"s = 0 parses (verify refuses the range)", "3006020101020100", "0100"},
        {"empty", "", nullptr},
        {"tag only", "30", nullptr},
        {"trailing byte", "30070201010202008000", nullptr},
        {"sequence length too long",
         "30080201010202008"
         "0",
         nullptr},
        {"long-form length",
         "3081070201010202008"
         "0",
         nullptr},
        {"not a SEQUENCE",
         "31070201010202008"
         "0",
         nullptr},
        {"second item not an INTEGER",
         "30070201010302008"
         "0",
         nullptr},
        {"needless zero byte", "30080202000102020080", nullptr},
        {"negative r", "30060201ff020101", nullptr},
        {"s without its sign byte", "3006020101020180", nullptr},
        {"one INTEGER", "3003020101", nullptr},
        {"empty INTEGER",
         "300502000201"
         "01",
         nullptr},
        {"34-byte value",
         "30280223"
         "0080"
         "0000000000000000000000000000000000000000000000000000000000000000"
         "020101",
         nullptr},
    };
    // Accepted cases check only the last byte of r and of s in the 64-byte form. Values are
    // right-aligned, so a one-byte INTEGER lands at byte 31 or byte 63.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes der = unhex(c.der);
        const auto fixed = der_to_fixed(der);
        if (c.fixed_r_s_tail == nullptr) {
            EXPECT_FALSE(fixed);
            continue;
        }
        ASSERT_TRUE(fixed);
        const Bytes tails = unhex(c.fixed_r_s_tail);
        EXPECT_EQ((*fixed)[31], tails[0]);
        EXPECT_EQ((*fixed)[63], tails[1]);
        // Re-encoding an accepted input must give back the very same bytes, so every input the
        // parser takes is already in the form fixed_to_der writes.
        EXPECT_EQ(hex_encode(fixed_to_der(*fixed)), c.der);
    }
}

TEST(P256, MalformedKeysAreRefused) {
    const std::string x = kRfcX;
    const std::string y = kRfcY;
    const std::string p = "ffffffff00000001000000000000000000000000ffffffffffffffffffffffff";
    const std::string cases[] = {
        "",
        "00",
        "02" + x.substr(2),  // 32 bytes
        "04" + x,            // uncompressed tag, compressed length
        "03" + x + y,        // compressed tag, uncompressed length
        "07" + x + y,        // hybrid form
        "05" + x,            // compact form
        "02" + p,            // x = p
        "04" + x + p,        // y = p
        "04" + x + x,        // off the curve
        "03" + x + "00",     // 34 bytes
    };
    // A valid signature for the RFC key on "m" is used, so each case can only fail because of its
    // key, and InvalidKey rather than InvalidSignature shows the key was refused.
    const Bytes signature = fixed_to_der(*sign(unhex(kRfcScalar), as_bytes("m")));
    for (const auto& hex : cases) {
        SCOPED_TRACE(hex);
        EXPECT_EQ(verify(unhex(hex), as_bytes("m"), signature).error(), VerifyFailure::InvalidKey);
    }
}

}  // namespace
}  // namespace orvane::base::p256
