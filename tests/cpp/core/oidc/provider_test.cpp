#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "base/hex.hpp"
#include "core/oidc/idp_keys.hpp"
#include "core/oidc/provider.hpp"
#include "support/core_matchers.hpp"
#include "support/ed25519_defective_keys.hpp"

namespace orvane::core {
namespace {

using base::Bytes;
using fixtures::ErrorIs;
using fixtures::Succeeds;
using nlohmann::json;
using oidc_test::IdpKeys;

constexpr char kPrefix[] = "OIDC token validation failed: ";

std::string oidc(std::string_view payload) { return kPrefix + std::string(payload); }

OidcProvider provider() { return OidcProvider{"https://idp.example", "client-1", {}, 60}; }

std::string b64(const Bytes& bytes) { return base::base64url_encode(bytes); }

// An odd modulus of `bits` bits, as a JWK "n".
std::string odd_modulus(int bits) {
    Bytes bytes(static_cast<std::size_t>((bits + 7) / 8), 0xff);
    bytes[0] = static_cast<std::uint8_t>((1u << ((bits - 1) % 8 + 1)) - 1);
    return b64(bytes);
}

json ec_jwk(const core::TrustAnchor& anchor) {
    OidcProvider scratch = provider();
    EXPECT_THAT(scratch.add_p256_key(std::nullopt, anchor.public_key().bytes), Succeeds());
    const auto& point = std::get<jose::P256Key>(scratch.keys[0].key).point.uncompressed();
    return json{{"kty", "EC"},
                {"crv", "P-256"},
                {"x", b64(Bytes(point.begin() + 1, point.begin() + 33))},
                {"y", b64(Bytes(point.begin() + 33, point.end()))}};
}

json okp_jwk(const core::TrustAnchor& anchor) {
    return json{{"kty", "OKP"}, {"crv", "Ed25519"}, {"x", b64(anchor.public_key().bytes)}};
}

json rsa_jwk() {
    const auto& keys = IdpKeys::shared();
    return json{{"kty", "RSA"}, {"n", keys.rsa.n()}, {"e", keys.rsa.e()}, {"use", "enc"}};
}

std::string jwks(const json& keys) { return json{{"keys", keys}}.dump(); }

TEST(OidcProviderTest, SingleKeysAndTheirRefusals) {
    const auto& keys = IdpKeys::shared();
    OidcProvider p = provider();
    ASSERT_THAT(p.add_ed25519_key("ed", keys.ed25519.public_key().bytes), Succeeds());
    ASSERT_THAT(p.add_p256_key(std::nullopt, keys.p256.public_key().bytes), Succeeds());
    ASSERT_THAT(p.add_rsa_key("rsa", keys.rsa.n(), keys.rsa.e()), Succeeds());
    ASSERT_EQ(p.keys.size(), 3u);
    EXPECT_EQ(p.keys[0].kid, "ed");
    EXPECT_EQ(p.keys[1].kid, std::nullopt);
    EXPECT_TRUE(std::holds_alternative<jose::RsaPublicKey>(p.keys[2].key));

    Bytes off_curve(32, 0);
    off_curve[0] = 2;  // y = 2 has no x on edwards25519
    const std::string n = keys.rsa.n();
    struct Case {
        const char* name;
        std::function<std::expected<void, Error>(OidcProvider&)> add;
        const char* payload;
    };
    const Case cases[] = {
        {"ed25519 31 bytes", [](OidcProvider& q) { return q.add_ed25519_key(std::nullopt, Bytes(31, 1)); },
         "Ed25519 public key must be 32 bytes"},
        {"ed25519 off the curve", [&](OidcProvider& q) { return q.add_ed25519_key(std::nullopt, off_curve); },
         "invalid Ed25519 key: signature error: Cannot decompress Edwards point"},
        {"p256 zero point", [](OidcProvider& q) { return q.add_p256_key(std::nullopt, Bytes(65, 0)); },
         "invalid P-256 key: signature error"},
        {"rsa n padded", [&](OidcProvider& q) { return q.add_rsa_key(std::nullopt, n + "=", "AQAB"); },
         "RSA 'n' base64url: invalid Base64 encoding"},
        {"rsa e too long", [&](OidcProvider& q) { return q.add_rsa_key(std::nullopt, n, "AQABA"); },
         "RSA 'e' base64url: invalid Base64 length"},
        {"rsa 4097 bits", [](OidcProvider& q) { return q.add_rsa_key(std::nullopt, odd_modulus(4097), "AQAB"); },
         "invalid RSA public key: modulus too large"},
        {"rsa exponent 1", [&](OidcProvider& q) { return q.add_rsa_key(std::nullopt, n, "AQ"); },
         "invalid RSA public key: public exponent too small"},
        {"rsa even exponent", [&](OidcProvider& q) { return q.add_rsa_key(std::nullopt, n, "AQAA"); },
         "invalid RSA public key: invalid exponent"},
        {"rsa even modulus",
         [](OidcProvider& q) {
             std::string even = odd_modulus(2048);
             even.back() = 'g';  // the last character holds the last byte's two low bits: 10
             return q.add_rsa_key(std::nullopt, even, "AQAB");
         },
         "invalid RSA public key: invalid modulus"},
        {"rsa 1024 bits", [](OidcProvider& q) { return q.add_rsa_key(std::nullopt, odd_modulus(1024), "AQAB"); },
         "invalid RSA public key: modulus too small"},
        {"rsa 2047 bits", [](OidcProvider& q) { return q.add_rsa_key(std::nullopt, odd_modulus(2047), "AQAB"); },
         "invalid RSA public key: modulus too small"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(c.add(p), ErrorIs(ErrorKind::OidcValidation, oidc(c.payload)));
        EXPECT_EQ(p.keys.size(), 3u);
    }
    for (const auto& defective : fixtures::kDefectiveEd25519Keys) {
        SCOPED_TRACE(defective.name);
        EXPECT_THAT(p.add_ed25519_key("forged", *base::hex_decode(defective.hex)),
                    ErrorIs(ErrorKind::OidcValidation, oidc(base::ed25519::key_defect_text(defective.defect))));
        EXPECT_EQ(p.keys.size(), 3u);
    }
    EXPECT_THAT(p.add_rsa_key(std::nullopt, odd_modulus(2048), "AQAB"), Succeeds());
}

TEST(OidcProviderTest, SameKeyTwiceAndBothSec1Forms) {
    const auto& keys = IdpKeys::shared();
    OidcProvider p = provider();
    ASSERT_THAT(p.add_ed25519_key("k", keys.ed25519.public_key().bytes), Succeeds());
    ASSERT_THAT(p.add_ed25519_key("k", keys.ed25519.public_key().bytes), Succeeds());
    ASSERT_THAT(p.add_p256_key("c", keys.p256.public_key().bytes), Succeeds());
    const auto& uncompressed = std::get<jose::P256Key>(p.keys[2].key).point.uncompressed();
    ASSERT_THAT(p.add_p256_key("u", Bytes(uncompressed.begin(), uncompressed.end())), Succeeds());
    ASSERT_EQ(p.keys.size(), 4u);
    EXPECT_EQ(std::get<jose::P256Key>(p.keys[3].key).point.uncompressed(), uncompressed);
}

TEST(OidcProviderTest, JwksImportsWhatItCanUse) {
    const auto& keys = IdpKeys::shared();
    json ec = ec_jwk(keys.p256);
    ec["kid"] = 7;  // a number is no kid
    json p384 = ec;
    p384["crv"] = "P-384";
    json x25519 = okp_jwk(keys.ed25519);
    x25519["crv"] = "X25519";
    json lower_rsa = rsa_jwk();
    lower_rsa["kty"] = "rsa";
    json lower_ec = ec;
    lower_ec["kty"] = "ec";

    OidcProvider skipped = provider();
    const json nothing = json::array({p384, x25519, json{{"kty", "oct"}, {"k", "c2VjcmV0"}}, json{{"n", "AQAB"}},
                                      lower_rsa, lower_ec, "key", json::array()});
    EXPECT_THAT(skipped.add_keys_from_jwks(jwks(nothing)), Succeeds());
    EXPECT_TRUE(skipped.keys.empty());
    EXPECT_THAT(skipped.add_keys_from_jwks(jwks(json::array())), Succeeds());

    OidcProvider p = provider();
    json okp = okp_jwk(keys.ed25519);
    okp["kid"] = "ed";
    ASSERT_THAT(p.add_keys_from_jwks(jwks(json::array({okp, ec, rsa_jwk()}))), Succeeds());
    ASSERT_EQ(p.keys.size(), 3u);
    EXPECT_EQ(p.keys[0].kid, "ed");
    EXPECT_EQ(p.keys[1].kid, std::nullopt);
    EXPECT_TRUE(std::holds_alternative<jose::P256Key>(p.keys[1].key));
}

TEST(OidcProviderTest, JwksFailuresKeepWhatCameBefore) {
    const auto& keys = IdpKeys::shared();
    json ec_without_y = ec_jwk(keys.p256);
    ec_without_y.erase("y");
    json ec_padded_x = ec_jwk(keys.p256);
    ec_padded_x["x"] = ec_padded_x["x"].get<std::string>() + "=";
    json okp_short = okp_jwk(keys.ed25519);
    okp_short["x"] = b64(Bytes(31, 7));
    json rsa_without_n = rsa_jwk();
    rsa_without_n.erase("n");
    json rsa_numeric_e = rsa_jwk();
    rsa_numeric_e["e"] = 65537;
    json rsa_short = rsa_jwk();
    rsa_short["n"] = odd_modulus(1024);
    struct Case {
        json element;
        const char* payload;
    };
    const Case cases[] = {
        {ec_without_y, "JWK missing 'y'"},
        {ec_padded_x, "JWK 'x' base64url: invalid Base64 encoding"},
        {okp_short, "Ed25519 public key must be 32 bytes"},
        {rsa_without_n, "JWK missing 'n'"},
        {rsa_numeric_e, "JWK missing 'e'"},
        {rsa_short, "invalid RSA public key: modulus too small"},
    };
    for (const Case& c : cases) {
        OidcProvider p = provider();
        EXPECT_THAT(p.add_keys_from_jwks(jwks(json::array({rsa_jwk(), c.element, okp_jwk(keys.ed25519)}))),
                    ErrorIs(ErrorKind::OidcValidation, oidc(c.payload)))
            << c.element.dump();
        ASSERT_EQ(p.keys.size(), 1u);
        EXPECT_TRUE(std::holds_alternative<jose::RsaPublicKey>(p.keys[0].key));
    }

    OidcProvider p = provider();
    EXPECT_THAT(p.add_keys_from_jwks("{\"keys\":"),
                ErrorIs(ErrorKind::OidcValidation, testing::StartsWith(oidc("JWKS JSON: "))));
    EXPECT_THAT(p.add_keys_from_jwks("[]"), ErrorIs(ErrorKind::OidcValidation, oidc("JWKS missing 'keys' array")));
    EXPECT_THAT(p.add_keys_from_jwks(R"({"keys":{}})"),
                ErrorIs(ErrorKind::OidcValidation, oidc("JWKS missing 'keys' array")));
    const std::string deep = R"({"keys":[)" + std::string(200, '[') + std::string(200, ']') + "]}";
    EXPECT_THAT(p.add_keys_from_jwks(deep),
                ErrorIs(ErrorKind::OidcValidation, testing::StartsWith(oidc("JWKS JSON: "))));
    EXPECT_TRUE(p.keys.empty());
}

}  // namespace
}  // namespace orvane::core
