/*
 * Checks SpiffeTrustBundle, which holds an ordered list of Ed25519 and P-256 keys, each with an
 * optional kid, and writes and reads them as a JWKS document. Adding a key validates it first and
 * leaves the bundle unchanged on refusal. Export writes the members of each key in name order and
 * round-trips through from_jwks. Import skips entries of unknown kind, but one bad key of a known
 * kind fails the whole document.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <variant>

#include "base/base64.hpp"
#include "base/hex.hpp"
#include "base/p256.hpp"
#include "core/spiffe/spiffe_fixtures.hpp"
#include "core/spiffe/trust_bundle.hpp"
#include "support/core_fixtures.hpp"
#include "support/ed25519_defective_keys.hpp"

namespace orvane::core {
namespace {

using fixtures::ErrorIs;
using fixtures::Succeeds;
using fixtures::svid_error;

// The base64url x member expected for the kTest1PublicHex key: 43 unpadded characters carrying its
// 32 bytes.
constexpr std::string_view kRfc8037X = "11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo";

// A new compressed P-256 public key on each call. It throws instead of returning an error so that
// tests can call it inline.
base::Bytes fresh_p256_key() {
    auto pair = base::p256::generate();
    if (!pair) throw std::runtime_error("no entropy for a P-256 key");
    return pair->public_key;
}

// Each entry's key kind and kid, "-" for none.
std::string kinds_and_kids(const SpiffeTrustBundle& bundle) {
    std::string out;
    for (const jose::KeyEntry& entry : bundle.entries()) {
        // Any entry not holding a P256Key prints as Ed25519.
        out += std::holds_alternative<jose::P256Key>(entry.key) ? "P256" : "Ed25519";
        // An absent kid prints "(-)" and an empty kid prints "()", so the two cases stay distinct
        // in comparisons.
        out += entry.kid ? "(" + *entry.kid + ")" : "(-)";
        out += ' ';
    }
    return out;
}

// The exact text is compared: members in name order, no padding on x, no extra members.
TEST(SpiffeTrustBundle, ExportsTheRfc8037KeyExactly) {
    SpiffeTrustBundle bundle;
    ASSERT_THAT(bundle.add_ed25519_key("k1", *base::hex_decode(fixtures::kTest1PublicHex)), Succeeds());
    EXPECT_EQ(bundle.to_jwks(),
              R"({"keys":[{"crv":"Ed25519","kid":"k1","kty":"OKP","x":")" + std::string(kRfc8037X) + R"("}]})");
}

// An empty bundle exports an empty array instead of failing, and that text imports as a bundle
// with no entries.
TEST(SpiffeTrustBundle, EmptyBundleExportsAnEmptyKeyListAndReadsItBack) {
    EXPECT_EQ(SpiffeTrustBundle().to_jwks(), R"({"keys":[]})");
    const auto imported = SpiffeTrustBundle::from_jwks(R"({"keys":[]})");
    ASSERT_TRUE(imported.has_value());
    EXPECT_TRUE(imported->entries().empty());
}

TEST(SpiffeTrustBundle, CompressedP256KeyExportsBothCoordinatesAndRoundTrips) {
    const base::Bytes compressed = fresh_p256_key();
    ASSERT_EQ(compressed.size(), base::p256::kCompressedKeySize);
    SpiffeTrustBundle bundle;
    ASSERT_THAT(bundle.add_p256_key("k2", compressed), Succeeds());
    const auto jwks = bundle.to_jwks();
    ASSERT_TRUE(jwks.has_value());
    const auto document = nlohmann::json::parse(*jwks);
    const auto& jwk = document.at("keys").at(0);
    // Exactly five members are written: crv, kid, kty, x and y, with no alg or use.
    EXPECT_EQ(jwk.size(), 5U);
    EXPECT_EQ(jwk.at("crv"), "P-256");
    EXPECT_EQ(jwk.at("kty"), "EC");
    EXPECT_EQ(jwk.at("kid"), "k2");
    // A 32-byte coordinate is 256 bits, and base64url without padding needs ceil(256 / 6) = 43
    // characters.
    EXPECT_EQ(jwk.at("x").get<std::string>().size(), 43U);
    EXPECT_EQ(jwk.at("y").get<std::string>().size(), 43U);
    // The member order is the byte order of the names.
    EXPECT_TRUE(jwks->starts_with(R"({"keys":[{"crv":"P-256","kid":"k2","kty":"EC","x":")"));

    // x is the compressed key's coordinate, and y's parity its tag.
    const base::Bytes x = *base::base64url_decode(jwk.at("x").get<std::string>());
    const base::Bytes y = *base::base64url_decode(jwk.at("y").get<std::string>());
    // Dropping the one-byte tag leaves the 32 bytes of x.
    EXPECT_EQ(x, base::Bytes(compressed.begin() + 1, compressed.end()));
    // SEC1 tags a compressed point 0x02 for even y and 0x03 for odd y, so an odd last byte of y
    // must pair with tag 0x03.
    EXPECT_EQ(compressed[0], 0x02 + (y.back() & 1));

    const auto again = SpiffeTrustBundle::from_jwks(*jwks);
    ASSERT_TRUE(again.has_value());
    // Re-exporting the imported bundle gives the same text, so importing x and y keeps the key and
    // kid unchanged.
    EXPECT_EQ(again->to_jwks(), *jwks);
}

// Duplicate kids, one kid shared by two key kinds, an absent kid and an empty kid are all
// accepted, and entries stay in insertion order through export and import.
TEST(SpiffeTrustBundle, ExportAndImportKeepEveryEntryInOrder) {
    SpiffeTrustBundle bundle;
    const base::Bytes ed = *base::hex_decode(fixtures::kTest1PublicHex);
    ASSERT_THAT(bundle.add_ed25519_key("same", ed), Succeeds());
    ASSERT_THAT(bundle.add_p256_key("same", fresh_p256_key()), Succeeds());
    ASSERT_THAT(bundle.add_ed25519_key(std::nullopt, ed), Succeeds());
    ASSERT_THAT(bundle.add_ed25519_key("", ed), Succeeds());
    // The quote, backslash, tab and UTF-8 bytes exercise JSON escaping on export and unescaping on
    // import.
    ASSERT_THAT(bundle.add_ed25519_key("quote\" back\\ tab\t \xc3\xa9", ed), Succeeds());
    EXPECT_EQ(kinds_and_kids(bundle),
              "Ed25519(same) P256(same) Ed25519(-) Ed25519() Ed25519(quote\" back\\ tab\t \xc3\xa9) ");

    const auto jwks = bundle.to_jwks();
    ASSERT_TRUE(jwks.has_value());
    EXPECT_NE(jwks->find(R"("kid":"quote\" back\\ tab\t )"
                         "\xc3\xa9\""),
              std::string::npos);
    const auto again = SpiffeTrustBundle::from_jwks(*jwks);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(kinds_and_kids(*again), kinds_and_kids(bundle));
    EXPECT_EQ(again->to_jwks(), *jwks);
}

// Every refused add is checked against an empty bundle, so a failed add appends nothing.
TEST(SpiffeTrustBundle, RefusedKeysLeaveTheBundleAsItWas) {
    SpiffeTrustBundle bundle;
    base::Bytes off_curve = fresh_p256_key();
    off_curve[0] = 0x04;  // a compressed key's bytes under the uncompressed tag
    base::Bytes not_a_point(32, 0);
    // y = 2 has no x on edwards25519.
    not_a_point[0] = 2;
    // Ed25519 length is checked before the point is decoded and has its own message. Every P-256
    // refusal shares one message, whatever the cause.
    const struct {
        const char* what;
        bool p256;
        base::Bytes key;
        std::string_view message;
    } cases[] = {
        {"31 bytes", false, base::Bytes(31, 1), "Ed25519 public key must be 32 bytes"},
        {"33 bytes", false, base::Bytes(33, 1), "Ed25519 public key must be 32 bytes"},
        {"no point", false, not_a_point, "invalid Ed25519 key: signature error: Cannot decompress Edwards point"},
        {"empty", true, base::Bytes(), "invalid P-256 key: signature error"},
        {"wrong tag", true, off_curve, "invalid P-256 key: signature error"},
        {"identity", true, base::Bytes{0x00}, "invalid P-256 key: signature error"},
        {"Ed25519 bytes", true, *base::hex_decode(fixtures::kTest1PublicHex), "invalid P-256 key: signature error"},
    };
    // One bundle is reused across all cases, so each check also confirms that no earlier refusal
    // left an entry behind.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto added = c.p256 ? bundle.add_p256_key("k", c.key) : bundle.add_ed25519_key("k", c.key);
        EXPECT_THAT(added, ErrorIs(ErrorKind::SvidValidation, svid_error(c.message)));
        EXPECT_TRUE(bundle.entries().empty());
    }
    // Each key in the shared defective-key list must be refused with the text key_defect_text
    // gives for its defect.
    for (const auto& defective : fixtures::kDefectiveEd25519Keys) {
        SCOPED_TRACE(defective.name);
        EXPECT_THAT(bundle.add_ed25519_key("k", *base::hex_decode(defective.hex)),
                    ErrorIs(ErrorKind::SvidValidation, svid_error(base::ed25519::key_defect_text(defective.defect))));
        EXPECT_TRUE(bundle.entries().empty());
    }
}

// Unknown, mistyped or missing kty values are skipped silently, and so are entries that are not
// objects. A recognised kty with a bad x or y fails the whole import, even when a good entry comes
// before it.
TEST(SpiffeTrustBundle, ImportSkipsWhatItCannotUseAndFailsWholeOnABadKey) {
    const std::string x = std::string(kRfc8037X);
    const std::string ok = R"({"kty":"OKP","x":")" + x + R"("})";
    const std::string coordinate48(64, 'A');  // 48 bytes: a P-384-sized coordinate
    // kty matching is case-sensitive, since "ec" is skipped. crv is not read, so an X25519 crv
    // still imports as Ed25519. A kid that is not a string reads as absent. EC entries are decoded
    // as P-256, so a P-384-sized key fails the import instead of being skipped.
    const struct {
        const char* what;
        std::string jwks;
        std::string_view outcome;  // the entries, or the error's payload
        bool fails;
    } cases[] = {
        {"RSA only", R"({"keys":[{"kty":"RSA","n":"AQAB","e":"AQAB"}]})", "", false},
        {"no kty", R"({"keys":[{"x":")" + x + R"("},{"kty":7},{},3,null]})", "", false},
        {"other kty", R"({"keys":[{"kty":"oct","k":"AA"},{"kty":"ec","x":"A"},)" + ok + "]}", "Ed25519(-) ", false},
        {"crv unread", R"({"keys":[{"kty":"OKP","crv":"X25519","kid":"k","x":")" + x + R"("}]})", "Ed25519(k) ", false},
        {"number kid", R"({"keys":[{"kty":"OKP","kid":5,"x":")" + x + R"("}]})", "Ed25519(-) ", false},
        {"other members", R"({"keys":[{"kty":"OKP","use":"enc","alg":"RS256","x":")" + x + R"("}],"n":1})",
         "Ed25519(-) ", false},
        {"48-byte EC",
         R"({"keys":[)" + ok + R"(,{"kty":"EC","crv":"P-384","x":")" + coordinate48 + R"(","y":")" + coordinate48 +
             R"("}]})",
         "invalid P-256 key: signature error", true},
        {"OKP without x", R"({"keys":[{"kty":"OKP"}]})", "JWK missing 'x'", true},
        {"EC without y", R"({"keys":[{"kty":"EC","x":"AAAA"}]})", "JWK missing 'y'", true},
        {"EC numeric x", R"({"keys":[{"kty":"EC","x":5,"y":"AAAA"}]})", "JWK missing 'x'", true},
        {"padded x", R"({"keys":[{"kty":"OKP","x":")" + x + R"(="}]})", "JWK 'x' base64url: invalid Base64 encoding",
         true},
        {"short x", R"({"keys":[{"kty":"OKP","x":"A"}]})", "JWK 'x' base64url: invalid Base64 length", true},
        {"short OKP", R"({"keys":[{"kty":"OKP","x":"AAAA"}]})", "Ed25519 public key must be 32 bytes", true},
        {"array", "[]", "JWKS missing 'keys' array", true},
        {"keys object", R"({"keys":{}})", "JWKS missing 'keys' array", true},
        {"no keys", R"({"Keys":[]})", "JWKS missing 'keys' array", true},
        {"keys null", R"({"keys":null})", "JWKS missing 'keys' array", true},
    };
    // An empty outcome in a passing case means the import succeeded but found no usable entry.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto imported = SpiffeTrustBundle::from_jwks(c.jwks);
        if (c.fails) {
            EXPECT_THAT(imported, ErrorIs(ErrorKind::SvidValidation, svid_error(c.outcome)));
        } else {
            ASSERT_TRUE(imported.has_value()) << imported.error().message();
            EXPECT_EQ(kinds_and_kids(*imported), c.outcome);
        }
    }
}

// Empty text, an unclosed object, trailing text, 200-deep nesting and a repeated "keys" member all
// fail as JSON errors.
TEST(SpiffeTrustBundle, ImportRefusesTextThatIsNotOneJsonDocument) {
    // Each bracket pair on its own is valid JSON, so only the nesting depth causes this refusal.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    for (const std::string& text : {std::string(), std::string("{"), std::string(R"({"keys":[]} x)"), deep,
                                    std::string(R"({"keys":[],"keys":[]})")}) {
        // Only the first 20 characters are traced, which keeps the 400-character nested text short
        // in failure output.
        SCOPED_TRACE(text.substr(0, 20));
        EXPECT_THAT(SpiffeTrustBundle::from_jwks(text),
                    ErrorIs(ErrorKind::SvidValidation, ::testing::StartsWith("SVID validation failed: JWKS JSON: ")));
    }
}

// The kid's bytes are not checked when the key is added, but JSON text must be valid UTF-8, so a
// lone 0xFF byte makes export fail with a Json error.
TEST(SpiffeTrustBundle, KidThatIsNotUtf8CannotBeExported) {
    SpiffeTrustBundle bundle;
    ASSERT_THAT(bundle.add_ed25519_key("\xff", *base::hex_decode(fixtures::kTest1PublicHex)), Succeeds());
    EXPECT_THAT(bundle.to_jwks(), ErrorIs(ErrorKind::Json));
}

}  // namespace
}  // namespace orvane::core
