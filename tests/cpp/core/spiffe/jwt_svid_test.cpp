#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/base64.hpp"
#include "base/p256.hpp"
#include "core/spiffe/spiffe_fixtures.hpp"
#include "core/spiffe/trust_bundle.hpp"
#include "support/core_fixtures.hpp"

namespace orvane::core {
namespace {

using fixtures::base64url_text;
using fixtures::ErrorIs;
using fixtures::kBeforeExpiry;
using fixtures::kSvidExpiry;
using fixtures::signed_compact_jws;
using fixtures::svid_claims;
using fixtures::svid_error;
using fixtures::svid_header;

constexpr std::string_view kWeb = "spiffe://td1/ns/prod/sa/web";

// A domain with an Ed25519 key "ed" and a P-256 key "ec".
class JwtSvid : public ::testing::Test {
protected:
    JwtSvid() {
        fixtures::add_anchor_key(bundle, ed, "ed");
        fixtures::add_anchor_key(bundle, ec, "ec");
    }

    std::expected<ValidatedSvid, Error> validate(std::string_view token,
                                                 std::optional<std::string> audience = std::nullopt,
                                                 base::Instant now = kBeforeExpiry) const {
        return bundle.validate_jwt_svid_at(token, audience, now);
    }

    TrustAnchor ed = fixtures::did_key_anchor(KeyAlgorithm::Ed25519);
    TrustAnchor ec = fixtures::did_key_anchor(KeyAlgorithm::P256);
    SpiffeTrustBundle bundle;
};

TEST_F(JwtSvid, ValidTokensOfEitherAlgorithmGiveTheirIdentity) {
    for (const TrustAnchor* anchor : {&ed, &ec}) {
        SCOPED_TRACE(key_algorithm_text(anchor->algorithm()));
        for (const std::string_view kid : {"", "ed", "ec"}) {
            if (!kid.empty() && (kid == "ec") != (anchor->algorithm() == KeyAlgorithm::P256)) continue;
            const std::string token =
                signed_compact_jws(*anchor, svid_header(*anchor, kid), svid_claims(kWeb, R"(,"aud":["api","other"])"));
            const auto svid = validate(token, "api");
            ASSERT_TRUE(svid.has_value()) << svid.error().message();
            EXPECT_EQ(svid->spiffe_id.uri(), kWeb);
            EXPECT_EQ(svid->spiffe_id.trust_domain, "td1");
            EXPECT_EQ(svid->expires_at, (base::Instant{kSvidExpiry, 0}));
            EXPECT_EQ(svid->audiences, (std::vector<std::string>{"api", "other"}));
        }
    }
}

TEST_F(JwtSvid, EachStepRefusesWithItsOwnText) {
    const auto token = [&](std::string_view header, std::string_view claims) {
        return signed_compact_jws(ed, header, claims);
    };
    const std::string header = svid_header(ed);
    const std::string good = token(header, svid_claims(kWeb));
    const std::string signing_input = good.substr(0, good.rfind('.'));
    const std::string signature = good.substr(good.rfind('.') + 1);
    const std::string claims_segment = base64url_text(svid_claims(kWeb));

    const struct {
        const char* what;
        std::string token;
        std::string_view payload;
    } cases[] = {
        {"empty text", "", "JWT-SVID must have three dot-separated parts"},
        {"two parts", signing_input, "JWT-SVID must have three dot-separated parts"},
        {"four parts", good + ".", "JWT-SVID must have three dot-separated parts"},
        {"three empty parts", "..", "invalid JSON segment: "},
        {"header not base64url", "e+." + claims_segment + "." + signature,
         "invalid base64url segment: invalid Base64 encoding"},
        {"header length", "e." + claims_segment + "." + signature, "invalid base64url segment: invalid Base64 length"},
        {"claims not JSON", base64url_text(header) + "." + base64url_text("{x") + "." + signature,
         "invalid JSON segment: "},
        {"signature not base64url", signing_input + ".A", "invalid base64url signature: invalid Base64 length"},
        {"signature padded", signing_input + "." + signature + "=",
         "invalid base64url signature: invalid Base64 encoding"},
        {"no alg", token(R"({"typ":"JWT"})", svid_claims(kWeb)), "JWT header missing 'alg'"},
        {"alg not text", token(R"({"alg":1})", svid_claims(kWeb)), "JWT header missing 'alg'"},
        {"header an array", token(R"(["EdDSA"])", svid_claims(kWeb)), "JWT header missing 'alg'"},
        {"alg none", token(R"({"alg":"none"})", svid_claims(kWeb)), "no trusted key validated the SVID signature"},
        {"alg RS256", token(R"({"alg":"RS256"})", svid_claims(kWeb)), "no trusted key validated the SVID signature"},
        {"alg of the other key", token(R"({"alg":"ES256"})", svid_claims(kWeb)),
         "no trusted key validated the SVID signature"},
        {"alg in lower case", token(R"({"alg":"eddsa"})", svid_claims(kWeb)),
         "no trusted key validated the SVID signature"},
        {"kid of no entry", token(R"({"alg":"EdDSA","kid":"other"})", svid_claims(kWeb)),
         "no trusted key validated the SVID signature"},
        {"kid of the other key", token(R"({"alg":"EdDSA","kid":"ec"})", svid_claims(kWeb)),
         "no trusted key validated the SVID signature"},
        {"no signature", signing_input + ".", "no trusted key validated the SVID signature"},
        // The signature is checked before any claim is read.
        {"unsigned bad sub",
         base64url_text(header) + "." + base64url_text(svid_claims("https://td1/x")) + "." + signature,
         "no trusted key validated the SVID signature"},
        {"no sub", token(header, R"({"exp":1893456000})"), "JWT-SVID missing 'sub'"},
        {"sub a number", token(header, R"({"sub":5,"exp":1893456000})"), "JWT-SVID missing 'sub'"},
        {"claims an array", token(header, R"(["spiffe://td1"])"), "JWT-SVID missing 'sub'"},
        {"sub no SPIFFE ID", token(header, svid_claims("https://td1/x")), "not a SPIFFE ID: https://td1/x"},
        {"sub without domain", token(header, svid_claims("spiffe:///x")), "SPIFFE ID has an empty trust domain"},
        {"no exp", token(header, R"({"sub":"spiffe://td1"})"), "JWT-SVID missing numeric 'exp'"},
        {"exp text", token(header, R"({"sub":"spiffe://td1","exp":"1893456000"})"), "JWT-SVID missing numeric 'exp'"},
        {"exp float", token(header, R"({"sub":"spiffe://td1","exp":1893456000.0})"), "JWT-SVID missing numeric 'exp'"},
        {"exp exponent", token(header, R"({"sub":"spiffe://td1","exp":2e9})"), "JWT-SVID missing numeric 'exp'"},
        {"exp past i64", token(header, R"({"sub":"spiffe://td1","exp":9223372036854775808})"),
         "JWT-SVID missing numeric 'exp'"},
        {"exp i64 max", token(header, R"({"sub":"spiffe://td1","exp":9223372036854775807})"),
         "JWT-SVID 'exp' is not a valid timestamp"},
        {"exp negative", token(header, R"({"sub":"spiffe://td1","exp":-5})"), "JWT-SVID has expired"},
        {"exp in the year 10000", token(header, R"({"sub":"spiffe://td1","exp":253402300800})"),
         "JWT-SVID 'exp' is not a valid timestamp"},
        {"exp before the year 1", token(header, R"({"sub":"spiffe://td1","exp":-62135596801})"),
         "JWT-SVID 'exp' is not a valid timestamp"},
        {"wrong audience", token(header, svid_claims(kWeb, R"(,"aud":"API")")),
         "JWT-SVID audience does not include 'api'"},
        {"no audience", token(header, svid_claims(kWeb, "")), "JWT-SVID audience does not include 'api'"},
        {"numeric audience", token(header, svid_claims(kWeb, R"(,"aud":7)")),
         "JWT-SVID audience does not include 'api'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THAT(validate(c.token, "api"),
                    ErrorIs(ErrorKind::SvidValidation, ::testing::StartsWith(svid_error(c.payload))));
    }
}

TEST_F(JwtSvid, ExpiryHasNoLeeway) {
    const std::string token = signed_compact_jws(ed, svid_header(ed), svid_claims(kWeb));
    EXPECT_TRUE(validate(token, std::nullopt, base::Instant{kSvidExpiry - 1, 999'999'999}).has_value());
    for (const base::Instant now :
         {base::Instant{kSvidExpiry, 0}, base::Instant{kSvidExpiry, 1}, base::Instant{kSvidExpiry + 1, 0}}) {
        EXPECT_THAT(validate(token, std::nullopt, now),
                    ErrorIs(ErrorKind::SvidValidation, svid_error("JWT-SVID has expired")));
    }
    // The system clock is read when no instant is given.
    const std::string old = signed_compact_jws(ed, svid_header(ed), R"({"sub":"spiffe://td1","exp":1000})");
    EXPECT_THAT(bundle.validate_jwt_svid(old, std::nullopt),
                ErrorIs(ErrorKind::SvidValidation, svid_error("JWT-SVID has expired")));
}

TEST_F(JwtSvid, ClaimsItDoesNotReadNeverRefuse) {
    // "nbf" in the future, no "iss", no "iat", an unknown header member: all pass.
    const std::string token =
        signed_compact_jws(ed, R"({"alg":"EdDSA","x5u":["x"],"kid":7})", svid_claims(kWeb, R"(,"nbf":1893455000)"));
    EXPECT_TRUE(validate(token, std::nullopt, base::Instant{1'000, 0}).has_value());
}

// A header naming critical extensions is refused whatever it names, none
// being understood; only once the signature holds, so a token no bundle key
// signed still reads as a signature failure.
TEST_F(JwtSvid, CriticalExtensionsAreRefusedAfterTheSignature) {
    const TrustAnchor stranger = fixtures::did_key_anchor(KeyAlgorithm::Ed25519);
    const std::string critical = svid_error("JWT-SVID header names critical extensions ('crit'); none is understood");
    const std::string forged = svid_error("no trusted key validated the SVID signature");
    for (const std::string_view crit : {R"(["exp"])", "[]", R"("b64")", "null"}) {
        SCOPED_TRACE(crit);
        const std::string header = R"({"alg":"EdDSA","crit":)" + std::string(crit) + "}";
        EXPECT_THAT(validate(signed_compact_jws(ed, header, svid_claims(kWeb))),
                    ErrorIs(ErrorKind::SvidValidation, critical));
        EXPECT_THAT(validate(signed_compact_jws(stranger, header, svid_claims(kWeb))),
                    ErrorIs(ErrorKind::SvidValidation, forged));
    }
}

TEST_F(JwtSvid, AudiencesKeepTextsInOrderAndTheCheckIsExact) {
    const std::string token =
        signed_compact_jws(ed, svid_header(ed), svid_claims(kWeb, R"(,"aud":["a",1,"b",null,"a",["c"]])"));
    const auto svid = validate(token);
    ASSERT_TRUE(svid.has_value());
    EXPECT_EQ(svid->audiences, (std::vector<std::string>{"a", "b", "a"}));
    EXPECT_TRUE(validate(token, "b").has_value());
    EXPECT_FALSE(validate(token, "B").has_value());
    EXPECT_FALSE(validate(token, "c").has_value());
    EXPECT_FALSE(validate(token, "").has_value());

    const std::string numeric = signed_compact_jws(ed, svid_header(ed), svid_claims(kWeb, R"(,"aud":5)"));
    const auto without = validate(numeric);
    ASSERT_TRUE(without.has_value());
    EXPECT_TRUE(without->audiences.empty());
}

TEST_F(JwtSvid, Es256TakesOnlyTheFixedForm) {
    const std::string der = signed_compact_jws(ec, svid_header(ec), svid_claims(kWeb), fixtures::JwsSignature::Native);
    EXPECT_THAT(validate(der),
                ErrorIs(ErrorKind::SvidValidation, svid_error("no trusted key validated the SVID signature")));

    // r and s outside 1..n-1: zero, and the order n itself.
    const std::string good = signed_compact_jws(ec, svid_header(ec), svid_claims(kWeb));
    const std::string input = good.substr(0, good.rfind('.'));
    base::Bytes zero(64, 0);
    const base::Bytes order = *base::base64url_decode("_____wAAAAD__________7zm-q2nF56E87nKwvxjJVE");
    base::Bytes r_is_n = order;
    r_is_n.insert(r_is_n.end(), order.begin(), order.end());
    for (const base::Bytes& signature : {zero, r_is_n}) {
        EXPECT_FALSE(validate(input + "." + base::base64url_encode(signature)).has_value());
    }
}

TEST_F(JwtSvid, WithoutAKidEveryKeyOfTheAlgorithmIsTriedInOrder) {
    SpiffeTrustBundle many;
    const TrustAnchor other = fixtures::did_key_anchor(KeyAlgorithm::Ed25519);
    fixtures::add_anchor_key(many, other, "a");
    fixtures::add_anchor_key(many, ec, "a");
    fixtures::add_anchor_key(many, ed);  // no kid: only a token without a kid reaches it
    const std::string plain = signed_compact_jws(ed, svid_header(ed), svid_claims(kWeb));
    EXPECT_TRUE(many.validate_jwt_svid_at(plain, std::nullopt, kBeforeExpiry).has_value());
    const std::string named = signed_compact_jws(ed, svid_header(ed, "a"), svid_claims(kWeb));
    EXPECT_FALSE(many.validate_jwt_svid_at(named, std::nullopt, kBeforeExpiry).has_value());
    EXPECT_FALSE(SpiffeTrustBundle().validate_jwt_svid_at(plain, std::nullopt, kBeforeExpiry).has_value());
}

TEST_F(JwtSvid, EverySingleCharacterChangeFails) {
    for (const TrustAnchor* anchor : {&ed, &ec}) {
        const std::string token = signed_compact_jws(*anchor, svid_header(*anchor), svid_claims(kWeb));
        ASSERT_TRUE(validate(token).has_value());
        constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.";
        for (std::size_t i = 0; i < token.size(); ++i) {
            for (const char replacement : {kAlphabet[(kAlphabet.find(token[i]) + 1) % kAlphabet.size()], '='}) {
                std::string changed = token;
                changed[i] = replacement;
                EXPECT_FALSE(validate(changed).has_value()) << "position " << i << " as " << replacement;
            }
        }
    }
}

}  // namespace
}  // namespace orvane::core
