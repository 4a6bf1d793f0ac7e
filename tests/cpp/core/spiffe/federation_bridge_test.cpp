#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "core/credential/credential_issue.hpp"
#include "core/spiffe/federation_bridge.hpp"
#include "core/spiffe/spiffe_fixtures.hpp"
#include "support/core_fixtures.hpp"

namespace orvane::core {
namespace {

using fixtures::base64url_text;
using fixtures::ErrorIs;
using fixtures::kBeforeExpiry;
using fixtures::signed_compact_jws;
using fixtures::Succeeds;
using fixtures::svid_claims;
using fixtures::svid_error;
using fixtures::svid_header;

std::string jwks_of(const TrustAnchor& anchor, std::optional<std::string> kid = std::nullopt) {
    SpiffeTrustBundle bundle;
    fixtures::add_anchor_key(bundle, anchor, std::move(kid));
    return *bundle.to_jwks();
}

// Two federated domains: a.example (Ed25519, verified) and b.example (P-256, authoritative).
class Bridge : public ::testing::Test {
protected:
    Bridge() {
        EXPECT_THAT(bridge.add_domain_from_jwks("a.example", jwks_of(a), TrustLevel::Verified), Succeeds());
        EXPECT_THAT(bridge.add_domain_from_jwks("b.example", jwks_of(b), TrustLevel::Authoritative), Succeeds());
    }

    std::expected<FederatedIdentity, Error> validate(std::string_view token,
                                                     std::optional<std::string> audience = "api") const {
        return bridge.validate_at(token, audience, kBeforeExpiry);
    }

    TrustAnchor a = fixtures::did_key_anchor(KeyAlgorithm::Ed25519);
    TrustAnchor b = fixtures::did_key_anchor(KeyAlgorithm::P256);
    FederationBridge bridge;
};

TEST_F(Bridge, RoutesEachTokenToItsDomainAndCarriesTheLevel) {
    const struct {
        const TrustAnchor* signer;
        std::string_view sub;
        std::string_view domain;
        TrustLevel level;
    } cases[] = {
        {&a, "spiffe://a.example/web", "a.example", TrustLevel::Verified},
        {&b, "spiffe://b.example", "b.example", TrustLevel::Authoritative},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sub);
        const auto identity = validate(signed_compact_jws(*c.signer, svid_header(*c.signer), svid_claims(c.sub)));
        ASSERT_TRUE(identity.has_value()) << identity.error().message();
        EXPECT_EQ(identity->spiffe_id.uri(), c.sub);
        EXPECT_EQ(identity->trust_domain, c.domain);
        EXPECT_EQ(identity->trust_level, c.level);
        EXPECT_EQ(identity->expires_at, (base::Instant{fixtures::kSvidExpiry, 0}));
        EXPECT_EQ(identity->audiences, std::vector<std::string>{"api"});
    }
}

TEST_F(Bridge, RefusesWithTheRoutingTextsThenTheBundles) {
    const std::string header = base64url_text(svid_header(a));
    const struct {
        const char* what;
        std::string token;
        std::string_view payload;
    } cases[] = {
        {"no dot", "abc", "malformed JWT"},
        {"payload not base64url", header + ".**.x", "JWT payload base64url: invalid Base64 encoding"},
        {"payload length", header + ".A", "JWT payload base64url: invalid Base64 length"},
        {"payload not JSON", header + "." + base64url_text("{"), "JWT payload JSON: "},
        {"empty payload", header + "..sig", "JWT payload JSON: "},
        {"no sub", header + "." + base64url_text(R"({"exp":1})") + ".x", "JWT missing sub"},
        {"payload an array", header + "." + base64url_text(R"(["spiffe://a.example"])") + ".x", "JWT missing sub"},
        {"sub no SPIFFE ID", header + "." + base64url_text(svid_claims("a.example")), "not a SPIFFE ID: a.example"},
        {"sub without domain", header + "." + base64url_text(svid_claims("spiffe:///x")),
         "SPIFFE ID has an empty trust domain"},
        {"unknown domain", header + "." + base64url_text(svid_claims("spiffe://c.example/x")) + ".x",
         "trust domain 'c.example' is not federated"},
        {"domain in other case", signed_compact_jws(a, svid_header(a), svid_claims("spiffe://A.example/x")),
         "trust domain 'A.example' is not federated"},
        // Routing passed; the domain's validation speaks from here on.
        {"two parts", header + "." + base64url_text(svid_claims("spiffe://a.example")),
         "JWT-SVID must have three dot-separated parts"},
        {"signed by the other domain", signed_compact_jws(b, svid_header(b), svid_claims("spiffe://a.example/x")),
         "no trusted key validated the SVID signature"},
        {"unsigned", header + "." + base64url_text(svid_claims("spiffe://a.example/x")) + ".",
         "no trusted key validated the SVID signature"},
        {"other audience", signed_compact_jws(a, svid_header(a), svid_claims("spiffe://a.example", R"(,"aud":"x")")),
         "JWT-SVID audience does not include 'api'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THAT(validate(c.token),
                    ErrorIs(ErrorKind::SvidValidation, ::testing::StartsWith(svid_error(c.payload))));
    }
}

// The domain's bundle refuses a header naming critical extensions once its
// key has verified the token; a key of another domain still fails the
// signature.
TEST_F(Bridge, CriticalExtensionsAreRefusedAfterTheSignature) {
    const std::string critical = svid_error("JWT-SVID header names critical extensions ('crit'); none is understood");
    const std::string forged = svid_error("no trusted key validated the SVID signature");
    for (const std::string_view crit : {R"(["exp"])", "[]", R"("b64")", "null"}) {
        SCOPED_TRACE(crit);
        const std::string header = R"({"alg":"ES256","crit":)" + std::string(crit) + "}";
        const std::string claims = svid_claims("spiffe://b.example/x");
        EXPECT_THAT(validate(signed_compact_jws(b, header, claims)), ErrorIs(ErrorKind::SvidValidation, critical));
        const TrustAnchor stranger = fixtures::did_key_anchor(KeyAlgorithm::P256);
        EXPECT_THAT(validate(signed_compact_jws(stranger, header, claims)), ErrorIs(ErrorKind::SvidValidation, forged));
    }
}

TEST_F(Bridge, AnEmptyBridgeFederatesNothing) {
    const FederationBridge empty;
    EXPECT_TRUE(empty.trusted_domains().empty());
    const std::string token = signed_compact_jws(a, svid_header(a), svid_claims("spiffe://a.example"));
    EXPECT_THAT(empty.validate(token, std::nullopt),
                ErrorIs(ErrorKind::SvidValidation, svid_error("trust domain 'a.example' is not federated")));
    EXPECT_THAT(empty.validate("no-dot", std::nullopt),
                ErrorIs(ErrorKind::SvidValidation, svid_error("malformed JWT")));
}

TEST_F(Bridge, DomainTextsAreStoredAsGivenAndMatchedExactly) {
    const TrustAnchor c = fixtures::did_key_anchor(KeyAlgorithm::Ed25519);
    for (const std::string_view name : {"spiffe://c.example", "C.example", "", "c.example/x"}) {
        ASSERT_THAT(bridge.add_domain_from_jwks(std::string(name), jwks_of(c), TrustLevel::Verified), Succeeds());
    }
    auto domains = bridge.trusted_domains();
    std::sort(domains.begin(), domains.end());
    EXPECT_EQ(domains, (std::vector<std::string>{"", "C.example", "a.example", "b.example", "c.example/x",
                                                 "spiffe://c.example"}));
    const std::string token = signed_compact_jws(c, svid_header(c), svid_claims("spiffe://c.example/x"));
    EXPECT_THAT(validate(token),
                ErrorIs(ErrorKind::SvidValidation, svid_error("trust domain 'c.example' is not federated")));
}

TEST_F(Bridge, AddingADomainAgainReplacesItWholeAndAFailedImportChangesNothing) {
    const std::string token = signed_compact_jws(a, svid_header(a), svid_claims("spiffe://a.example/x"));
    const auto before = validate(token);
    ASSERT_TRUE(before.has_value());

    EXPECT_THAT(bridge.add_domain_from_jwks("a.example", "{", TrustLevel::Unverified),
                ErrorIs(ErrorKind::SvidValidation, ::testing::StartsWith(svid_error("JWKS JSON: "))));
    EXPECT_THAT(bridge.add_domain_from_jwks("a.example", R"({"keys":[{"kty":"OKP"}]})", TrustLevel::Unverified),
                ErrorIs(ErrorKind::SvidValidation, svid_error("JWK missing 'x'")));
    ASSERT_TRUE(validate(token).has_value());
    EXPECT_EQ(validate(token)->trust_level, TrustLevel::Verified);

    const TrustAnchor next = fixtures::did_key_anchor(KeyAlgorithm::Ed25519);
    ASSERT_THAT(bridge.add_domain_from_jwks("a.example", jwks_of(next), TrustLevel::SelfAsserted), Succeeds());
    EXPECT_THAT(validate(token),
                ErrorIs(ErrorKind::SvidValidation, svid_error("no trusted key validated the SVID signature")));
    const auto after = validate(signed_compact_jws(next, svid_header(next), svid_claims("spiffe://a.example/x")));
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->trust_level, TrustLevel::SelfAsserted);
    // An identity keeps the level it was validated at.
    EXPECT_EQ(before->trust_level, TrustLevel::Verified);
    EXPECT_EQ(bridge.trusted_domains().size(), 2U);
}

TEST_F(Bridge, IdentitiesIssueWhateverTheirLevel) {
    ASSERT_THAT(bridge.add_domain_from_jwks("a.example", jwks_of(a), TrustLevel::Unverified), Succeeds());
    const auto identity = validate(signed_compact_jws(a, svid_header(a), svid_claims("spiffe://a.example/web")));
    ASSERT_TRUE(identity.has_value());
    const TrustAnchor org = fixtures::web_anchor();
    const auto credential = identity->issue_credential(org, "did:web:agents.example:a1", {"search"}, 2, 86'400);
    ASSERT_TRUE(credential.has_value()) << credential.error().message();
    EXPECT_EQ(credential->credential_subject.claims.authorized_by, "spiffe://a.example/web");
    EXPECT_THAT(verify_credential(*credential, org, true), Succeeds());
}

}  // namespace
}  // namespace orvane::core
