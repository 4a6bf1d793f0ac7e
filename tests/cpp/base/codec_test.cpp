#include <gtest/gtest.h>

#include <string>

#include "base/base64.hpp"
#include "base/hex.hpp"
#include "base/random.hpp"
#include "base/secret.hpp"
#include "base/sha256.hpp"

namespace orvane::base {
namespace {

std::string text_of(const Bytes& bytes) { return std::string(as_text(bytes)); }

TEST(Hex, EncodesLowercaseAndDecodesEitherCase) {
    const Bytes bytes = {0x00, 0x9f, 0xAB, 0xff};
    EXPECT_EQ(hex_encode(bytes), "009fabff");
    EXPECT_EQ(hex_decode("009FabFF"), bytes);
    EXPECT_EQ(hex_decode(""), Bytes{});
    for (const char* bad : {"0", "0g", "zz", " 00", "00 "}) EXPECT_FALSE(hex_decode(bad)) << bad;
}

// RFC 4648 section 10.
TEST(Base64, Rfc4648Vectors) {
    struct Case {
        const char* plain;
        const char* padded;
        const char* unpadded;
    };
    const Case cases[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg"},
        {"fooba", "Zm9vYmE=", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64_std_encode(as_bytes(c.plain)), c.padded);
        EXPECT_EQ(base64url_encode(as_bytes(c.plain)), c.unpadded);
        EXPECT_EQ(text_of(*base64_std_decode(c.padded)), c.plain);
        EXPECT_EQ(text_of(*base64url_decode(c.unpadded)), c.plain);
    }
}

TEST(Base64, AlphabetsDifferInTheLastTwoCharacters) {
    const Bytes bytes = {0xfb, 0xff, 0xbf};
    EXPECT_EQ(base64_std_encode(bytes), "+/+/");
    EXPECT_EQ(base64url_encode(bytes), "-_-_");
    EXPECT_EQ(base64_encode(bytes, Base64Alphabet::UrlSafe, Base64Padding::Padded), "-_-_");
    EXPECT_EQ(*base64_decode("+/+/", Base64Alphabet::Standard, Base64Padding::Unpadded), bytes);
}

TEST(Base64, StrictDecodingRefusals) {
    struct Case {
        const char* text;
        Base64Alphabet alphabet;
        Base64Padding padding;
        Base64Error error;
    };
    using A = Base64Alphabet;
    using P = Base64Padding;
    using E = Base64Error;
    const Case cases[] = {
        {"Zm9vY", A::Standard, P::Padded, E::InvalidEncoding},  // length not a multiple of four
        {"Zg", A::Standard, P::Padded, E::InvalidEncoding},     // padding missing
        {"Zg=", A::Standard, P::Padded, E::InvalidEncoding},
        {"Z===", A::Standard, P::Padded, E::InvalidEncoding},  // too much padding
        {"====", A::Standard, P::Padded, E::InvalidEncoding},
        {"Zg=a", A::Standard, P::Padded, E::InvalidEncoding},  // padding inside
        {"Zh==", A::Standard, P::Padded, E::InvalidEncoding},  // non-zero unused bits
        {"Zm9=", A::Standard, P::Padded, E::InvalidEncoding},
        {"Zm 9v", A::Standard, P::Padded, E::InvalidEncoding},  // whitespace
        {"Zm9v\n", A::Standard, P::Padded, E::InvalidEncoding},
        {"-_-_", A::Standard, P::Padded, E::InvalidEncoding},   // URL-safe characters
        {"+/+/", A::UrlSafe, P::Unpadded, E::InvalidEncoding},  // standard characters
        {"Zg==", A::UrlSafe, P::Unpadded, E::InvalidEncoding},  // padding where none belongs
        {"Zm9vY", A::UrlSafe, P::Unpadded, E::InvalidLength},   // one character over
        {"Z", A::UrlSafe, P::Unpadded, E::InvalidLength},
        {"Zh", A::UrlSafe, P::Unpadded, E::InvalidEncoding},
    };
    for (const auto& c : cases) {
        const auto result = base64_decode(c.text, c.alphabet, c.padding);
        ASSERT_FALSE(result) << c.text;
        EXPECT_EQ(result.error(), c.error) << c.text;
    }
    EXPECT_EQ(base64_error_text(E::InvalidEncoding), "invalid Base64 encoding");
    EXPECT_EQ(base64_error_text(E::InvalidLength), "invalid Base64 length");
}

TEST(Base64, RoundTripsEveryLengthAndByte) {
    Bytes bytes;
    for (int i = 0; i < 300; ++i) {
        for (const auto alphabet : {Base64Alphabet::Standard, Base64Alphabet::UrlSafe}) {
            for (const auto padding : {Base64Padding::Padded, Base64Padding::Unpadded}) {
                const auto decoded = base64_decode(base64_encode(bytes, alphabet, padding), alphabet, padding);
                ASSERT_TRUE(decoded);
                ASSERT_EQ(*decoded, bytes);
            }
        }
        bytes.push_back(static_cast<std::uint8_t>(i * 37 + 11));
    }
}

TEST(Sha256, PublishedVectors) {
    EXPECT_EQ(hex_encode(sha256(as_bytes("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hex_encode(sha256(as_bytes(""))), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hex_encode(sha256(as_bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Sha256, IncrementalMatchesOneShotAndResets) {
    Sha256 hasher;
    hasher.update(as_bytes("ab")).update(as_bytes("c"));
    EXPECT_EQ(hasher.finish(), sha256(as_bytes("abc")));
    EXPECT_EQ(hasher.finish(), sha256(as_bytes("")));
}

TEST(Random, FillsTheWholeBuffer) {
    // 64 bytes all zero after a successful fill has probability 2^-512.
    std::uint8_t buffer[64] = {};
    ASSERT_TRUE(fill_random(buffer));
    bool any_set = false;
    for (const auto b : buffer) any_set |= b != 0;
    EXPECT_TRUE(any_set);
    EXPECT_TRUE(fill_random(std::span<std::uint8_t>()));
}

TEST(SecretBytes, CopiesAndMovesOwnTheirBytes) {
    const Bytes key = {1, 2, 3, 4};
    SecretBytes a(key);
    SecretBytes b = a;
    EXPECT_NE(a.data(), b.data());
    EXPECT_TRUE(std::equal(b.view().begin(), b.view().end(), key.begin(), key.end()));

    SecretBytes c = std::move(a);
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(a.data(), nullptr);
    EXPECT_EQ(c.size(), 4u);

    c = SecretBytes(2);
    EXPECT_EQ(c.size(), 2u);
    EXPECT_EQ(c.data()[0], 0);
}

TEST(SecretBytes, SecureWipeZeroes) {
    std::uint8_t buffer[16];
    std::fill(std::begin(buffer), std::end(buffer), 0xAA);
    secure_wipe(buffer, sizeof buffer);
    for (const auto b : buffer) EXPECT_EQ(b, 0);
}

}  // namespace
}  // namespace orvane::base
