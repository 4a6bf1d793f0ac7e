/*
 * Checks how JWK members, single keys and whole JWKS documents are decoded, and how
 * verify_with_keys picks a key from a list of KeyEntry by "alg" and "kid". Keys come from freshly
 * generated pairs, from vector files read with load_vector_json, and from the table of defective
 * Ed25519 keys. Failures are compared as exact text through failure(). read_jwks returns a failure
 * text together with the entries decoded so far. The KeySetTest fixture holds one Ed25519 key and
 * one P-256 key and signs with their private halves, so each verification case can change only the
 * algorithm, the kid or the signature.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "base/ed25519.hpp"
#include "base/hex.hpp"
#include "base/p256.hpp"
#include "core/jose/jwk.hpp"
#include "core/jose/key_set.hpp"
#include "support/ed25519_defective_keys.hpp"
#include "support/vector_files.hpp"

namespace orvane::core::jose {
namespace {

using base::Bytes;
using fixtures::load_vector_json;
using nlohmann::json;

// Keys built here are written with this, in the base64url form that read_jwks and jwk_coord
// decode.
std::string b64(base::ByteView bytes) { return base::base64url_encode(bytes); }

// The failure text, or "accepted": a test never reads the error of a success.
template <class T>
std::string failure(const std::expected<T, std::string>& result) {
    return result ? "accepted" : result.error();
}

// The cookbook's 2048-bit RSA key (RFC 7520 section 3.3).
json cookbook_rsa_jwk() { return load_vector_json("jose-cookbook/jwk/3_3.rsa_public_key.json"); }

json ec_jwk(const P256Key& key) {
    // uncompressed() is the SEC1 form 0x04 || x || y. Skipping the prefix byte, bytes 1 to 32 are
    // x and bytes 33 to the end are y, each 32 bytes as a P-256 JWK carries them.
    const Bytes x(key.point.uncompressed().begin() + 1, key.point.uncompressed().begin() + 33);
    const Bytes y(key.point.uncompressed().begin() + 33, key.point.uncompressed().end());
    return json{{"kty", "EC"}, {"crv", "P-256"}, {"x", b64(x)}, {"y", b64(y)}};
}

TEST(JwkCoordTest, MembersDecodeStrictly) {
    // "AQID" decodes to {1, 2, 3}. Each other member breaks one rule: a '=' pad, a '+' from the
    // standard alphabet, a single character (no whole byte), or a non-string value.
    const json jwk = {{"x", "AQID"}, {"padded", "AQI="}, {"plus", "+/8"}, {"short", "A"}, {"number", 5}};
    EXPECT_EQ(jwk_coord(jwk, "x").value(), (Bytes{1, 2, 3}));
    struct Case {
        const char* name;
        const char* text;
    };
    const Case cases[] = {
        {"absent", "JWK missing 'y'"},
        {"number", "JWK missing 'number'"},
        {"padded", "JWK 'padded' base64url: invalid Base64 encoding"},
        {"plus", "JWK 'plus' base64url: invalid Base64 encoding"},
        {"short", "JWK 'short' base64url: invalid Base64 length"},
    };
    for (const Case& c : cases) {
        // The "absent" case looks up "y", which the object lacks; every other case looks up its
        // own member.
        const std::string name = std::string(c.name) == "absent" ? "y" : c.name;
        // A member holding a number gets the same "missing" text as an absent one, so non-strings
        // are never decoded.
        EXPECT_EQ(failure(jwk_coord(jwk, name)), c.text) << c.name;
    }
    // A JWK that is not an object has no members, so even "x" is reported missing.
    EXPECT_EQ(failure(jwk_coord(json::array({"x"}), "x")), "JWK missing 'x'");
}

TEST(JwkKeyTest, Ed25519KeysMustBeCurvePoints) {
    const auto pair = base::ed25519::KeyPair::generate().value();
    EXPECT_TRUE(ed25519_key(pair.public_key()));
    // Only exactly 32 bytes pass; 31 and 33 fail before any point decoding.
    EXPECT_EQ(failure(ed25519_key(Bytes(31, 1))), "Ed25519 public key must be 32 bytes");
    EXPECT_EQ(failure(ed25519_key(Bytes(33, 1))), "Ed25519 public key must be 32 bytes");
    // y = 2 has no x on the curve.
    Bytes off_curve(32, 0);
    // Ed25519 encodes y little-endian, so byte 0 set to 2 with the rest zero makes y = 2.
    off_curve[0] = 2;
    EXPECT_EQ(failure(ed25519_key(off_curve)), "invalid Ed25519 key: signature error: Cannot decompress Edwards point");
}

// Registered directly or read from a JWKS, a defective key is refused for
// its defect, whether or not the reader looks at "crv".
TEST(JwkKeyTest, DefectiveEd25519KeysAreRefused) {
    for (const auto& defective : fixtures::kDefectiveEd25519Keys) {
        SCOPED_TRACE(defective.name);
        // Each table entry gives its name, its key in hex, and the defect whose text both paths
        // must report.
        const Bytes bytes = *base::hex_decode(defective.hex);
        const std::string text(base::ed25519::key_defect_text(defective.defect));
        EXPECT_EQ(failure(ed25519_key(bytes)), text);
        const json jwks = {{"keys", json::array({{{"kty", "OKP"}, {"crv", "Ed25519"}, {"x", b64(bytes)}}})}};
        // The curve option must not matter: a defect is caught while decoding "x", and the failed
        // element adds no entry.
        for (const JwkCurves curves : {JwkCurves::Checked, JwkCurves::Unread}) {
            const JwksRead read = read_jwks(jwks.dump(), {curves, JwkRsa::Import});
            EXPECT_EQ(read.failure, text);
            EXPECT_TRUE(read.entries.empty());
        }
    }
}

TEST(JwkKeyTest, P256KeysInBothFormsGiveOnePoint) {
    const auto pair = base::p256::generate().value();
    const auto compressed = p256_key(pair.public_key);
    ASSERT_TRUE(compressed);
    // Decoding again the uncompressed form of the first result must give back the same point.
    const auto uncompressed = p256_key(compressed->point.uncompressed());
    ASSERT_TRUE(uncompressed);
    EXPECT_EQ(compressed->point.uncompressed(), uncompressed->point.uncompressed());
    EXPECT_EQ(compressed->point.uncompressed()[0], 0x04);

    Bytes off_curve(compressed->point.uncompressed().begin(), compressed->point.uncompressed().end());
    // This flips the lowest bit of y; the test expects the altered pair to be off the curve.
    off_curve.back() ^= 1;
    Bytes over_p(33, 0xff);  // x = 2^256 - 1 is no field element
    over_p[0] = 0x02;
    // All five inputs get the same text: an off-curve point, 65 zero bytes, the single byte 0x00,
    // an x beyond the field, and no bytes at all.
    for (const Bytes& bad : {off_curve, Bytes(65, 0), Bytes{0x00}, over_p, Bytes{}}) {
        EXPECT_EQ(failure(p256_key(bad)), "invalid P-256 key: signature error");
    }
}

TEST(JwkKeyTest, RsaKeyTexts) {
    const json jwk = cookbook_rsa_jwk();
    const std::string n = jwk["n"], e = jwk["e"];
    EXPECT_TRUE(rsa_key(n, e));
    // A trailing '=' pad makes "n" invalid.
    EXPECT_EQ(failure(rsa_key(n + "=", e)), "RSA 'n' base64url: invalid Base64 encoding");
    // Five characters cannot be whole base64 bytes, so this is a length fault.
    EXPECT_EQ(failure(rsa_key(n, "AQABA")), "RSA 'e' base64url: invalid Base64 length");
    // "AQ" is a one-byte exponent; it decodes but is refused as too small.
    EXPECT_EQ(failure(rsa_key(n, "AQ")), "invalid RSA public key: public exponent too small");
    // 172 characters hold 129 bytes, about 1032 bits. The final 'x' has its low bit set, so the
    // modulus stays odd and the size limit is what refuses it.
    EXPECT_EQ(failure(rsa_key(n.substr(0, 171) + "x", e)), "invalid RSA public key: modulus too small");
}

TEST(ReadJwksTest, DocumentFailures) {
    struct Case {
        const char* text;
        const char* failure;
    };
    const Case cases[] = {
        {"[]", "JWKS missing 'keys' array"},
        {R"({"keys":{}})", "JWKS missing 'keys' array"},
        {R"({"key":[]})", "JWKS missing 'keys' array"},
        {"7", "JWKS missing 'keys' array"},
    };
    for (const Case& c : cases) {
        // Each case is valid JSON with no "keys" array: a top-level array, an object for "keys", a
        // misspelt member, or a bare number.
        const JwksRead read = read_jwks(c.text);
        EXPECT_EQ(read.failure, c.failure) << c.text;
        EXPECT_TRUE(read.entries.empty());
    }
    // Malformed text, trailing content and a duplicated "keys" member all fail in parsing, so
    // their text carries the "JWKS JSON: " prefix.
    for (const char* broken : {"", "{", R"({"keys":[]} x)", R"({"keys":[],"keys":[]})"}) {
        const JwksRead read = read_jwks(broken);
        ASSERT_TRUE(read.failure) << broken;
        EXPECT_TRUE(read.failure->starts_with("JWKS JSON: ")) << *read.failure;
    }
    // An empty "keys" array is no failure. It simply yields no entries.
    EXPECT_FALSE(read_jwks(R"({"keys":[]})").failure);
}

TEST(ReadJwksTest, NestingIsBounded) {
    const auto nested = [](int levels) {
        std::string text = R"({"keys":[],"x":)";
        // Opens and then closes `levels` arrays inside the object's "x" member.
        text += std::string(static_cast<std::size_t>(levels), '[') + std::string(static_cast<std::size_t>(levels), ']');
        return text + "}";
    };
    // Together with the enclosing object, 126 arrays make 127 nested containers, which are read;
    // one more array is refused in parsing.
    EXPECT_FALSE(read_jwks(nested(126)).failure);
    const JwksRead deep = read_jwks(nested(127));
    ASSERT_TRUE(deep.failure);
    EXPECT_TRUE(deep.failure->starts_with("JWKS JSON: ")) << *deep.failure;
    // A far deeper document is refused the same way instead of being read.
    EXPECT_TRUE(read_jwks(nested(100000)).failure);
}

TEST(ReadJwksTest, WhichElementsAreRead) {
    const auto ed = base::ed25519::KeyPair::generate().value();
    const auto p256 = p256_key(base::p256::generate().value().public_key).value();
    const json rsa = cookbook_rsa_jwk();
    json okp = {{"kty", "OKP"}, {"crv", "Ed25519"}, {"x", b64(ed.public_key())}, {"kid", "ed"}};
    json ec = ec_jwk(p256);
    ec["kid"] = 7;  // not a string: no kid
    json p384 = ec;
    p384["crv"] = "P-384";
    json x25519 = okp;
    x25519["crv"] = "X25519";
    json lower = rsa;
    lower["kty"] = "rsa";
    const json keys =
        json::array({okp, p384, x25519, json{{"kty", "oct"}, {"k", "AAAA"}}, json{{"x", "AAAA"}}, 5, ec, lower, rsa});

    // The default options check "crv" and import RSA, which is why the cookbook RSA key appears
    // third.
    const JwksRead checked = read_jwks(json{{"keys", keys}}.dump());
    ASSERT_FALSE(checked.failure) << *checked.failure;
    ASSERT_EQ(checked.entries.size(), 3u);
    EXPECT_EQ(checked.entries[0].kid, "ed");
    EXPECT_TRUE(std::holds_alternative<Ed25519Key>(checked.entries[0].key));
    EXPECT_EQ(checked.entries[1].kid, std::nullopt);
    EXPECT_EQ(std::get<P256Key>(checked.entries[1].key).point.uncompressed(), p256.point.uncompressed());
    // The kid is the one in the cookbook RSA JWK file.
    EXPECT_EQ(checked.entries[2].kid, "bilbo.baggins@hobbiton.example");
    EXPECT_TRUE(std::holds_alternative<RsaPublicKey>(checked.entries[2].key));

    // Without the curve check the X25519 element reads as an Ed25519 key
    // (its x is one), and the P-384 one as a P-256 point; no RSA.
    const json unread_keys = json::array({okp, x25519, rsa, ec});
    const JwksRead unread = read_jwks(json{{"keys", unread_keys}}.dump(), {JwkCurves::Unread, JwkRsa::Skip});
    ASSERT_FALSE(unread.failure) << *unread.failure;
    ASSERT_EQ(unread.entries.size(), 3u);
    // Index 2 is the EC element, because the RSA element before it was skipped under JwkRsa::Skip.
    EXPECT_TRUE(std::holds_alternative<P256Key>(unread.entries[2].key));
}

TEST(ReadJwksTest, EntriesBeforeAFailureAreReturned) {
    json ec_without_y = ec_jwk(p256_key(base::p256::generate().value().public_key).value());
    ec_without_y.erase("y");
    const json okp_short = {{"kty", "OKP"}, {"crv", "Ed25519"}, {"x", b64(Bytes(31, 9))}};
    json ec_padded = ec_jwk(p256_key(base::p256::generate().value().public_key).value());
    ec_padded["x"] = ec_padded["x"].get<std::string>() + "=";
    json rsa_without_e = cookbook_rsa_jwk();
    rsa_without_e.erase("e");
    json rsa_numeric_n = cookbook_rsa_jwk();
    // A numeric "n" is treated as absent, the same as for any coordinate member.
    rsa_numeric_n["n"] = 3;
    json ec_p384 = ec_jwk(p256_key(base::p256::generate().value().public_key).value());
    // The coordinates are 48 bytes while "crv" still says P-256.
    ec_p384["x"] = b64(Bytes(48, 1));
    ec_p384["y"] = b64(Bytes(48, 2));
    struct Case {
        json element;
        const char* failure;
    };
    const Case cases[] = {
        {ec_without_y, "JWK missing 'y'"},
        {okp_short, "Ed25519 public key must be 32 bytes"},
        {ec_padded, "JWK 'x' base64url: invalid Base64 encoding"},
        {rsa_without_e, "JWK missing 'e'"},
        {rsa_numeric_n, "JWK missing 'n'"},
        // Named P-256, coordinates of another size are refused as such.
        {ec_p384, "invalid P-256 key: JWK coordinates must be 32 bytes each, leading zero bytes kept; 'x' has 48, "
                  "'y' has 48"},
    };
    for (const Case& c : cases) {
        // Each failing element sits between two good RSA keys. Reading stops at it, so only the
        // first key is returned and the one after is never decoded.
        const json keys = json::array({cookbook_rsa_jwk(), c.element, cookbook_rsa_jwk()});
        const JwksRead read = read_jwks(json{{"keys", keys}}.dump());
        EXPECT_EQ(read.failure, c.failure) << c.element.dump();
        EXPECT_EQ(read.entries.size(), 1u);
    }
    // Where "crv" is not read, they may be another curve's: the point
    // decoder's failure stands.
    const JwksRead unread = read_jwks(json{{"keys", json::array({ec_p384})}}.dump(), {JwkCurves::Unread, JwkRsa::Skip});
    EXPECT_EQ(unread.failure, "invalid P-256 key: signature error");
}

// A key set holding one key of every kind, and signatures made by each.
class KeySetTest : public ::testing::Test {
protected:
    // ed_ is already generated by its initializer. Here both public keys pass through the same
    // decoders that read_jwks uses, so the entries hold the same types a JWKS would give.
    void SetUp() override {
        ed_key_ = ed25519_key(ed_.public_key()).value();
        p256_ = base::p256::generate().value();
        p256_key_ = p256_key(p256_.public_key).value();
    }

    Bytes ed_sign(std::string_view input) const {
        const auto signature = ed_.sign(base::as_bytes(input));
        return Bytes(signature.begin(), signature.end());
    }
    // The result is the fixed 64-byte r || s form, with r in bytes 0 to 31 and s in bytes 32 to
    // 63, as Es256ReadsOnlyRAndS relies on.
    Bytes es_sign(std::string_view input) const {
        const auto signature = base::p256::sign(p256_.scalar.view(), base::as_bytes(input)).value();
        return Bytes(signature.begin(), signature.end());
    }

    base::ed25519::KeyPair ed_ = base::ed25519::KeyPair::generate().value();
    Ed25519Key ed_key_;
    base::p256::KeyPair p256_;
    std::optional<P256Key> p256_key_;
};

TEST_F(KeySetTest, AlgorithmPicksTheKeyKind) {
    const std::string input = "header.payload";
    const std::vector<KeyEntry> keys = {{"e", ed_key_}, {"p", *p256_key_}};
    EXPECT_TRUE(verify_with_keys(keys, "EdDSA", std::nullopt, input, ed_sign(input)));
    EXPECT_TRUE(verify_with_keys(keys, "ES256", std::nullopt, input, es_sign(input)));
    // A kid that names the P-256 entry leads to the same key the search would find without one.
    EXPECT_TRUE(verify_with_keys(keys, "ES256", "p", input, es_sign(input)));
    struct Case {
        const char* alg;
        std::optional<std::string> kid;
        Bytes signature;
    };
    // Refusals: the signature of the other kind, RS256 with no RSA entry, "none", HS256, a
    // lowercase alg name, a kid naming the P-256 entry, a kid differing only in case, and an empty
    // kid.
    const Case refused[] = {
        {"ES256", std::nullopt, ed_sign(input)}, {"EdDSA", std::nullopt, es_sign(input)},
        {"RS256", std::nullopt, ed_sign(input)}, {"none", std::nullopt, {}},
        {"HS256", std::nullopt, ed_sign(input)}, {"eddsa", std::nullopt, ed_sign(input)},
        {"EdDSA", "p", ed_sign(input)},          {"EdDSA", "E", ed_sign(input)},
        {"EdDSA", "", ed_sign(input)},
    };
    for (const Case& c : refused) {
        EXPECT_FALSE(verify_with_keys(keys, c.alg, c.kid, input, c.signature)) << c.alg << " " << c.kid.value_or("-");
    }
    // An empty key list verifies nothing.
    EXPECT_FALSE(verify_with_keys({}, "EdDSA", std::nullopt, input, ed_sign(input)));
    EXPECT_FALSE(verify_with_keys(keys, "EdDSA", std::nullopt, input + "x", ed_sign(input)));
}

// A key set filled without the reader still refuses the signature a
// defective key would let anyone make: the verification refuses the key too.
TEST(KeySetDefectiveKeys, TheForgeryFailsEvenWhereTheReaderWasBypassed) {
    // R encodes y = 1 little-endian, the neutral point, and S is all zeros. Several inputs are
    // tried to show none of them verifies.
    Bytes neutral_r_zero_s(64, 0);
    neutral_r_zero_s[0] = 1;
    for (const auto& defective : fixtures::kDefectiveEd25519Keys) {
        SCOPED_TRACE(defective.name);
        Ed25519Key key;
        const Bytes bytes = *base::hex_decode(defective.hex);
        // The bytes are copied straight into the key, bypassing ed25519_key and its defect check.
        std::copy(bytes.begin(), bytes.end(), key.bytes.begin());
        const std::vector<KeyEntry> keys = {{std::nullopt, key}};
        for (const std::string input : {"h.p", "h.q", "other.input", "x.y"}) {
            EXPECT_FALSE(verify_with_keys(keys, "EdDSA", std::nullopt, input, neutral_r_zero_s)) << input;
        }
    }
}

TEST_F(KeySetTest, Es256ReadsOnlyRAndS) {
    const std::string input = "h.p";
    const std::vector<KeyEntry> keys = {{std::nullopt, *p256_key_}};
    const Bytes fixed = es_sign(input);
    base::p256::FixedSignature as_array{};
    std::copy(fixed.begin(), fixed.end(), as_array.begin());
    // A DER encoding of a valid signature is refused; ES256 takes only the 64-byte r || s form.
    EXPECT_FALSE(verify_with_keys(keys, "ES256", std::nullopt, input, base::p256::fixed_to_der(as_array)));
    Bytes zero_r = fixed;
    // r = 0 is outside the valid range 1 to n - 1.
    std::fill(zero_r.begin(), zero_r.begin() + 32, 0);
    EXPECT_FALSE(verify_with_keys(keys, "ES256", std::nullopt, input, zero_r));
    Bytes big_s = fixed;
    // s = 2^256 - 1 is above the group order, so it is refused before any curve arithmetic.
    std::fill(big_s.begin() + 32, big_s.end(), 0xff);
    EXPECT_FALSE(verify_with_keys(keys, "ES256", std::nullopt, input, big_s));
}

TEST_F(KeySetTest, AFailingEntryDoesNotEndTheSearch) {
    const std::string input = "h.p";
    const auto other = base::ed25519::KeyPair::generate().value();
    const std::vector<KeyEntry> keys = {
        {"k", ed25519_key(other.public_key()).value()}, {"k", *p256_key_}, {std::nullopt, ed_key_}, {"k", ed_key_}};
    EXPECT_TRUE(verify_with_keys(keys, "EdDSA", "k", input, ed_sign(input)));
    // With no kid every entry is tried, and the unnamed third entry verifies.
    EXPECT_TRUE(verify_with_keys(keys, "EdDSA", std::nullopt, input, ed_sign(input)));
    const std::vector<KeyEntry> unnamed = {{std::nullopt, ed_key_}};
    // A kid in the token never matches an entry that has none.
    EXPECT_FALSE(verify_with_keys(unnamed, "EdDSA", "k", input, ed_sign(input)));
}

// RFC 8037 appendix A.4 and RFC 7520 section 4.1: the examples' keys read
// as JWKs verify the examples' signatures over their own signing input.
TEST(KeySetVectorsTest, CookbookExamples) {
    const json ed_example = load_vector_json("jose-cookbook/curve25519/jws.json");
    const json rsa_example = load_vector_json("jose-cookbook/jws/4_1.rsa_v15_signature.json");
    json ed_jwk = ed_example["input"]["key"];
    // The private member "d" is dropped so that only the public JWK is read.
    ed_jwk.erase("d");
    json rsa_jwk = cookbook_rsa_jwk();
    const JwksRead read = read_jwks(json{{"keys", json::array({ed_jwk, rsa_jwk})}}.dump());
    ASSERT_FALSE(read.failure) << *read.failure;
    ASSERT_EQ(read.entries.size(), 2u);
    for (const json* example : {&ed_example, &rsa_example}) {
        const std::string compact = (*example)["output"]["compact"];
        // In the compact form the signing input is everything before the last dot, and the
        // base64url signature follows it.
        const auto last = compact.rfind('.');
        const std::string input = compact.substr(0, last);
        const Bytes signature = base::base64url_decode(compact.substr(last + 1)).value();
        const std::string alg = (*example)["signing"]["protected"]["alg"];
        EXPECT_TRUE(verify_with_keys(read.entries, alg, std::nullopt, input, signature)) << alg;
        // Appending a character to the signing input must make the same signature fail.
        EXPECT_FALSE(verify_with_keys(read.entries, alg, std::nullopt, input + "A", signature)) << alg;
    }
}

}  // namespace
}  // namespace orvane::core::jose
