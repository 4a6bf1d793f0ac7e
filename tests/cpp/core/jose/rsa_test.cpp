/*
 * Checks RsaPublicKey::from_components against artificial all-ones moduli and exponents, each
 * mapped to the RsaKeyFault it must raise, and checks the text for every fault. It then runs
 * verify_rs256 against the Wycheproof PKCS#1 v1.5 SHA-256 vectors and the cookbook RS256 example.
 * Each vector is run both on the key itself and through verify_with_keys, as a token's "alg" would
 * reach it.
 */
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "base/hex.hpp"
#include "core/jose/key_set.hpp"
#include "core/jose/rsa.hpp"
#include "support/vector_files.hpp"

namespace orvane::core::jose {
namespace {

using base::Bytes;
using fixtures::load_vector_json;
using nlohmann::json;

// Calling value() here means a malformed hex fixture stops the test instead of producing empty
// bytes.
Bytes hex(std::string_view text) { return base::hex_decode(text).value(); }

// An odd number of `bits` bits: a top bit, ones below it.
Bytes odd_number(int bits) {
    // The value is 2^bits - 1, so it is always odd. Example: bits = 2047 gives 256 bytes, top = 6,
    // and a first byte of 0x7f, leaving exactly 2047 significant bits. bits = 65 gives 9 bytes
    // with a first byte of 0x01.
    Bytes bytes(static_cast<std::size_t>((bits + 7) / 8), 0xff);
    const int top = (bits - 1) % 8;
    bytes[0] = static_cast<std::uint8_t>((1u << (top + 1)) - 1);
    return bytes;
}

TEST(RsaPublicKeyTest, ComponentsAreCheckedInOrder) {
    const Bytes f4 = {0x01, 0x00, 0x01};
    Bytes even_modulus = odd_number(2048);
    // Clearing the lowest bit makes a 2048-bit even modulus.
    even_modulus.back() = 0xfe;
    Bytes leading_zeros = {0x00, 0x00};
    const Bytes n2048 = odd_number(2048);
    leading_zeros.insert(leading_zeros.end(), n2048.begin(), n2048.end());
    struct Case {
        const char* name;
        Bytes n;
        Bytes e;
        std::optional<RsaKeyFault> fault;
    };
    // Leading zero bytes do not count toward size. Moduli from 2048 to 4096 bits pass. The
    // one-byte moduli 0 and 3 report InvalidModulus rather than ModulusTooSmall, so that check
    // wins over the size minimum. An empty exponent counts as zero. Exponent 2^33 - 1 passes and
    // 2^33 + 1 is too large.
    const Case cases[] = {
        {"2048 bits, 65537", n2048, f4, std::nullopt},
        {"4096 bits", odd_number(4096), f4, std::nullopt},
        {"leading zero bytes", leading_zeros, {0x00, 0x01, 0x00, 0x01}, std::nullopt},
        {"4097 bits", odd_number(4097), f4, RsaKeyFault::ModulusTooLarge},
        {"65-bit exponent", n2048, odd_number(65), RsaKeyFault::ExponentTooLarge},
        {"even modulus", even_modulus, f4, RsaKeyFault::InvalidModulus},
        {"zero modulus", {0x00}, {0x03}, RsaKeyFault::InvalidModulus},
        {"exponent not below the modulus", {0x03}, {0x03}, RsaKeyFault::InvalidModulus},
        {"even exponent", n2048, {0x01, 0x00, 0x00}, RsaKeyFault::InvalidExponent},
        {"zero exponent", n2048, {}, RsaKeyFault::InvalidExponent},
        {"exponent 1", n2048, {0x01}, RsaKeyFault::ExponentTooSmall},
        {"exponent 2^33 + 1", n2048, {0x02, 0x00, 0x00, 0x00, 0x01}, RsaKeyFault::ExponentTooLarge},
        {"exponent 2^33 - 1", n2048, {0x01, 0xff, 0xff, 0xff, 0xff}, std::nullopt},
        {"2047 bits", odd_number(2047), f4, RsaKeyFault::ModulusTooSmall},
        {"1024 bits", odd_number(1024), f4, RsaKeyFault::ModulusTooSmall},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto key = RsaPublicKey::from_components(c.n, c.e);
        if (c.fault) {
            ASSERT_FALSE(key);
            EXPECT_EQ(key.error(), *c.fault);
        } else {
            ASSERT_TRUE(key);
        }
    }
}

TEST(RsaPublicKeyTest, FaultTexts) {
    EXPECT_EQ(rsa_key_fault_text(RsaKeyFault::ModulusTooLarge), "modulus too large");
    EXPECT_EQ(rsa_key_fault_text(RsaKeyFault::ExponentTooLarge), "public exponent too large");
    EXPECT_EQ(rsa_key_fault_text(RsaKeyFault::InvalidModulus), "invalid modulus");
    EXPECT_EQ(rsa_key_fault_text(RsaKeyFault::InvalidExponent), "invalid exponent");
    EXPECT_EQ(rsa_key_fault_text(RsaKeyFault::ExponentTooSmall), "public exponent too small");
    EXPECT_EQ(rsa_key_fault_text(RsaKeyFault::ModulusTooSmall), "modulus too small");
}

// Every Wycheproof case through RS256, on the key and through a key list. "acceptable" (a DigestInfo without
// its NULL parameter) is refused: RFC 8017 encodes the NULL, and accepting
// a second encoding of one signature gains nothing.
TEST(RsaPublicKeyTest, WycheproofPkcs1Sha256) {
    const json vectors = load_vector_json("wycheproof/rsa_signature_2048_sha256_test.json");
    int checked = 0;
    for (const json& group : vectors.value("testGroups", json::array())) {
        const auto key = RsaPublicKey::from_components(hex(group["publicKey"]["modulus"].get<std::string>()),
                                                       hex(group["publicKey"]["publicExponent"].get<std::string>()));
        ASSERT_TRUE(key);
        // A 2048-bit modulus is 256 bytes.
        EXPECT_EQ(key->modulus_size(), 256u);
        for (const json& test : group["tests"]) {
            SCOPED_TRACE(test["tcId"].get<int>());
            const Bytes message = hex(test["msg"].get<std::string>());
            const Bytes signature = hex(test["sig"].get<std::string>());
            // Every result other than "valid", "acceptable" included, must be refused.
            const bool valid = test["result"] == "valid";
            EXPECT_EQ(key->verify_rs256(message, signature), valid);
            // The same through a key list, as a token's "RS256" reaches it.
            const KeyEntry entries[] = {{std::nullopt, *key}};
            EXPECT_EQ(verify_with_keys(entries, "RS256", std::nullopt, base::as_text(message), signature), valid);
            // The same signature under RS384 must fail, because the alg decides the hash.
            EXPECT_FALSE(verify_with_keys(entries, "RS384", std::nullopt, base::as_text(message), signature));
            ++checked;
        }
    }
    // This guards against a vector file that loads but yields few or no cases.
    EXPECT_GT(checked, 250);
}

TEST(RsaPublicKeyTest, SignatureMustBeAsLongAsTheModulus) {
    const json vectors = load_vector_json("wycheproof/rsa_signature_2048_sha256_test.json");
    const json& group = vectors["testGroups"][0];
    const auto key = RsaPublicKey::from_components(hex(group["publicKey"]["modulus"].get<std::string>()),
                                                   hex(group["publicKey"]["publicExponent"].get<std::string>()));
    ASSERT_TRUE(key);
    // A valid signature with a zero byte put in front, or its first byte
    // cut off, is another length and fails before any arithmetic.
    const json& test = group["tests"][0];
    const Bytes message = hex(test["msg"].get<std::string>());
    Bytes signature = hex(test["sig"].get<std::string>());
    // The unchanged signature must verify first, so the failures below come only from the length
    // change.
    ASSERT_TRUE(key->verify_rs256(message, signature));
    Bytes longer = {0x00};
    longer.insert(longer.end(), signature.begin(), signature.end());
    EXPECT_FALSE(key->verify_rs256(message, longer));
    EXPECT_FALSE(key->verify_rs256(message, Bytes(signature.begin() + 1, signature.end())));
    // An empty signature is the extreme case of a wrong length.
    EXPECT_FALSE(key->verify_rs256(message, {}));
}

// RFC 7520 section 4.1: the cookbook's RS256 signature over its own signing
// input, under its 2048-bit JWK.
TEST(RsaPublicKeyTest, CookbookRs256) {
    const json example = load_vector_json("jose-cookbook/jws/4_1.rsa_v15_signature.json");
    const json& jwk = example["input"]["key"];
    const auto key = RsaPublicKey::from_components(base::base64url_decode(jwk["n"].get<std::string>()).value(),
                                                   base::base64url_decode(jwk["e"].get<std::string>()).value());
    ASSERT_TRUE(key);
    const std::string input = example["signing"]["sig-input"].get<std::string>();
    const Bytes signature = base::base64url_decode(example["signing"]["sig"].get<std::string>()).value();
    EXPECT_TRUE(key->verify_rs256(base::as_bytes(input), signature));
    std::string altered = input;
    // Flipping the low bit of the last character changes the signed bytes.
    altered.back() ^= 1;
    EXPECT_FALSE(key->verify_rs256(base::as_bytes(altered), signature));
}

}  // namespace
}  // namespace orvane::core::jose
