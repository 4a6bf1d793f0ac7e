/*
 * Tests validate_id_token_at against a provider trusting one Ed25519, one P-256 and one RSA key
 * from the shared IdpKeys, with the clock fixed at kNow so every time boundary is exact. Each case
 * changes one claim, header member, key set or character of a minted token and expects either
 * success or an OidcValidation error whose text is a fixed prefix plus a payload. The tests cover
 * claim rules, leeway arithmetic that overflows, nonce and actor binding, scope parsing, algorithm
 * and kid selection, the order in which shape failures are reported, and the human identity built
 * from a verified principal.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "core/oidc/id_token.hpp"
#include "core/oidc/idp_keys.hpp"
#include "support/core_matchers.hpp"

namespace orvane::core {
namespace {

using fixtures::ErrorIs;
using fixtures::Succeeds;
using nlohmann::json;
using oidc_test::IdpKeys;

// Validation time in seconds; every claim and expectation is written relative to it, and validate
// passes it instead of a clock reading.
constexpr std::int64_t kNow = 1'700'000'000;
constexpr char kIssuer[] = "https://idp.example";
constexpr char kAudience[] = "client-1";
constexpr char kAgent[] = "did:key:z6MkAgentOne";

// Every OIDC validation error carries this prefix, so cases list only the payload after it.
std::string oidc(std::string_view payload) { return "OIDC token validation failed: " + std::string(payload); }

// A claim set the trusting provider accepts: issuer and audience match it, sub is non-empty, exp
// is an hour after kNow and scope holds two space-separated names.
json claims() {
    return json{{"iss", kIssuer},       {"aud", kAudience}, {"sub", "alice"},
                {"exp", kNow + 3600},   {"iat", kNow},      {"email", "alice@example.com"},
                {"scope", "read write"}};
}

json header(std::string_view alg) { return json{{"alg", alg}, {"typ", "JWT"}}; }

// A provider trusting every key of the shared IdP, without kids.
OidcProvider trusting_all() {
    const auto& keys = IdpKeys::shared();
    // The 60 is the leeway: ClaimRules shows exp at kNow - 60 passing and kNow - 61 failing.
    OidcProvider provider{kIssuer, kAudience, {}, 60};
    // EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions returning
    // void. With no kid, these keys are tried only for tokens that name no string kid, as
    // KidPicksTheEntries shows.
    EXPECT_THAT(provider.add_ed25519_key(std::nullopt, keys.ed25519.public_key().bytes), Succeeds());
    EXPECT_THAT(provider.add_p256_key(std::nullopt, keys.p256.public_key().bytes), Succeeds());
    EXPECT_THAT(provider.add_rsa_key(std::nullopt, keys.rsa.n(), keys.rsa.e()), Succeeds());
    return provider;
}

// The signing key follows the alg argument while the header is dumped as given, so a token can
// name one algorithm and be signed with another.
std::string mint(std::string_view alg, const json& body, const json& head) {
    return IdpKeys::shared().token(alg, head.dump(), body.dump());
}
std::string mint(std::string_view alg, const json& body) { return mint(alg, body, header(alg)); }

std::expected<VerifiedHumanPrincipal, Error> validate(const OidcProvider& provider, std::string_view token,
                                                      std::optional<std::string> agent = std::nullopt,
                                                      std::optional<std::string> nonce = std::nullopt) {
    return validate_id_token_at(provider, token, agent, nonce, kNow);
}

TEST(IdTokenTest, EveryAlgorithmValidates) {
    const OidcProvider provider = trusting_all();
    for (const char* alg : {"EdDSA", "ES256", "RS256"}) {
        SCOPED_TRACE(alg);
        // The same provider accepts all three, each checked against its own key kind.
        const auto principal = validate(provider, mint(alg, claims()));
        ASSERT_THAT(principal, Succeeds());
        EXPECT_EQ(principal->issuer, kIssuer);
        EXPECT_EQ(principal->subject, "alice");
        EXPECT_EQ(principal->email, "alice@example.com");
        EXPECT_EQ(principal->expires_at, (base::Instant{kNow + 3600, 0}));
        // "read write" splits on its single space into two entries.
        EXPECT_EQ(principal->scope, (std::vector<std::string>{"read", "write"}));
        EXPECT_EQ(principal->acted_by, std::nullopt);
    }
}

// Claims changed one at a time, each with the payload it fails with or
// nothing when it passes.
TEST(IdTokenTest, ClaimRules) {
    const OidcProvider provider = trusting_all();
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    struct Case {
        const char* name;
        json changes;  // merged into the claims; null removes a member
        std::optional<std::string> payload;
    };
    // With leeway 60, exp passes while kNow <= exp + 60 and nbf while nbf <= kNow + 60. exp must
    // be a JSON integer within int64, so whole floats fail, and must fall no later than the last
    // second of year 9999; exp at int64 max fails as expired, not as a bad timestamp, because exp
    // + 60 overflows and that is refused first. nbf takes any JSON number, fractions and
    // out-of-range values included, but refuses strings, booleans, arrays and objects. iss and aud
    // compare case-sensitively.
    const Case cases[] = {
        {"no iss", {{"iss", nullptr}}, "token missing 'iss'"},
        {"numeric iss", {{"iss", 5}}, "token missing 'iss'"},
        {"other iss",
         {{"iss", "https://IDP.example"}},
         "token issuer 'https://IDP.example' does not match provider 'https://idp.example'"},
        {"aud array with a number", {{"aud", json::array({7, kAudience})}}, std::nullopt},
        {"no aud", {{"aud", nullptr}}, "token audience does not include 'client-1'"},
        {"aud of others",
         {{"aud", json::array({"client-2", "Client-1"})}},
         "token audience does not include 'client-1'"},
        {"aud object", {{"aud", {{"client-1", true}}}}, "token audience does not include 'client-1'"},
        {"exp now - 60", {{"exp", kNow - 60}}, std::nullopt},
        {"exp now - 61", {{"exp", kNow - 61}}, "token has expired"},
        {"exp with a fraction", {{"exp", static_cast<double>(kNow + 3600) + 0.5}}, "token missing numeric 'exp'"},
        {"exp as float", {{"exp", static_cast<double>(kNow + 3600)}}, "token missing numeric 'exp'"},
        {"exp as text", {{"exp", std::to_string(kNow + 3600)}}, "token missing numeric 'exp'"},
        {"no exp", {{"exp", nullptr}}, "token missing numeric 'exp'"},
        {"exp above i64", {{"exp", static_cast<std::uint64_t>(kMax) + 1}}, "token missing numeric 'exp'"},
        {"exp at i64 max", {{"exp", kMax}}, "token has expired"},
        {"exp far beyond any calendar", {{"exp", kMax - 1000}}, "token 'exp' is not a valid timestamp"},
        {"exp at the end of the year 9999", {{"exp", 253'402'300'799}}, std::nullopt},
        {"exp in the year 10000", {{"exp", 253'402'300'800}}, "token 'exp' is not a valid timestamp"},
        {"nbf now + 60", {{"nbf", kNow + 60}}, std::nullopt},
        {"nbf now + 61", {{"nbf", kNow + 61}}, "token is not yet valid (nbf)"},
        // "nbf" is a NumericDate: a fraction is compared, not skipped, and
        // the first second it is reached is the one after its whole part.
        {"nbf now + 60.5", {{"nbf", static_cast<double>(kNow + 60) + 0.5}}, "token is not yet valid (nbf)"},
        {"nbf now + 59.5", {{"nbf", static_cast<double>(kNow + 59) + 0.5}}, std::nullopt},
        {"nbf now + 60 written as a float", {{"nbf", static_cast<double>(kNow + 60)}}, std::nullopt},
        {"nbf a day ahead with a fraction",
         {{"nbf", static_cast<double>(kNow) + 86400.25}},
         "token is not yet valid (nbf)"},
        {"nbf with an exponent", {{"nbf", 1.8e9}}, "token is not yet valid (nbf)"},
        {"nbf long past with a fraction", {{"nbf", 0.5}}, std::nullopt},
        {"nbf negative", {{"nbf", -1}}, std::nullopt},
        {"nbf at i64 max", {{"nbf", kMax}}, "token is not yet valid (nbf)"},
        {"nbf above i64", {{"nbf", static_cast<std::uint64_t>(kMax) + 1}}, "token is not yet valid (nbf)"},
        {"nbf beyond any instant", {{"nbf", 1e300}}, "token is not yet valid (nbf)"},
        {"nbf before any instant", {{"nbf", -1e300}}, std::nullopt},
        {"nbf as text", {{"nbf", std::to_string(kNow + 1000)}}, "token 'nbf' is not a number"},
        {"nbf as past text", {{"nbf", std::to_string(kNow - 1000)}}, "token 'nbf' is not a number"},
        {"nbf true", {{"nbf", true}}, "token 'nbf' is not a number"},
        {"nbf an array", {{"nbf", json::array({kNow + 1000})}}, "token 'nbf' is not a number"},
        {"nbf an object", {{"nbf", {{"at", kNow + 1000}}}}, "token 'nbf' is not a number"},
        {"empty sub", {{"sub", ""}}, "token missing non-empty 'sub'"},
        {"no sub", {{"sub", nullptr}}, "token missing non-empty 'sub'"},
        {"blank sub", {{"sub", " "}}, std::nullopt},
        {"numeric sub", {{"sub", 42}}, "token missing non-empty 'sub'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json body = claims();
        // merge_patch replaces members named in the change and removes those set to null, so each
        // case is the valid claims with one edit.
        body.merge_patch(c.changes);
        // Always EdDSA, so only the claims differ between cases.
        const auto result = validate(provider, mint("EdDSA", body));
        if (c.payload) {
            EXPECT_THAT(result, ErrorIs(ErrorKind::OidcValidation, oidc(*c.payload)));
        } else {
            EXPECT_THAT(result, Succeeds());
        }
    }
    // A null member is present, and no number (merging null removes one).
    json body = claims();
    body["nbf"] = nullptr;
    EXPECT_THAT(validate(provider, mint("EdDSA", body)),
                ErrorIs(ErrorKind::OidcValidation, oidc("token 'nbf' is not a number")));
}

TEST(IdTokenTest, LeewaySumsThatOverflowRefuse) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    OidcProvider provider = trusting_all();
    // exp is kNow + 3600, but exp + leeway overflows int64 and is refused as expired rather than
    // wrapping to a passing value.
    provider.leeway_secs = kMax;
    EXPECT_THAT(validate(provider, mint("EdDSA", claims())),
                ErrorIs(ErrorKind::OidcValidation, oidc("token has expired")));
    provider.leeway_secs = kMin;
    json body = claims();
    // -5 plus int64 min overflows below the range and is refused the same way.
    body["exp"] = -5;
    EXPECT_THAT(validate(provider, mint("EdDSA", body)), ErrorIs(ErrorKind::OidcValidation, oidc("token has expired")));
    // A negative leeway narrows the window: exp kNow + 3600 still passes, but exp kNow + 99 gives
    // kNow + 99 - 100 = kNow - 1, before now, so it expires.
    provider.leeway_secs = -100;
    EXPECT_THAT(validate(provider, mint("EdDSA", claims())), Succeeds());
    body = claims();
    body["exp"] = kNow + 99;
    EXPECT_THAT(validate(provider, mint("EdDSA", body)), ErrorIs(ErrorKind::OidcValidation, oidc("token has expired")));
    // The now + leeway sum overflows only through the leeway, so a clock near
    // the end of time does it too.
    provider.leeway_secs = 60;
    body = claims();
    body["exp"] = kMax - 60;
    // At a clock of int64 max - 10 the exp check passes, since exp + 60 is exactly int64 max, but
    // now + 60 overflows; the nbf step refuses even though these claims carry no nbf.
    EXPECT_THAT(validate_id_token_at(provider, mint("EdDSA", body), std::nullopt, std::nullopt, kMax - 10),
                ErrorIs(ErrorKind::OidcValidation, oidc("token is not yet valid (nbf)")));
}

TEST(IdTokenTest, NonceAndActor) {
    const OidcProvider provider = trusting_all();
    json body = claims();
    const std::string without_nonce = mint("EdDSA", body);
    body["nonce"] = "n-1";
    const std::string with_nonce = mint("EdDSA", body);
    body["nonce"] = 5;
    const std::string numeric_nonce = mint("EdDSA", body);
    const std::string mismatch = oidc("token nonce does not match the expected value");
    // An expected nonce must equal a string nonce in the token; with no expected nonce the check
    // is skipped even if the token carries one; a missing nonce does not equal the empty string,
    // and the number 5 does not equal "5".
    EXPECT_THAT(validate(provider, with_nonce, std::nullopt, "n-1"), Succeeds());
    EXPECT_THAT(validate(provider, with_nonce), Succeeds());
    EXPECT_THAT(validate(provider, without_nonce), Succeeds());
    EXPECT_THAT(validate(provider, with_nonce, std::nullopt, "n-2"), ErrorIs(ErrorKind::OidcValidation, mismatch));
    EXPECT_THAT(validate(provider, without_nonce, std::nullopt, ""), ErrorIs(ErrorKind::OidcValidation, mismatch));
    EXPECT_THAT(validate(provider, numeric_nonce, std::nullopt, "5"), ErrorIs(ErrorKind::OidcValidation, mismatch));

    body = claims();
    // Only the outer act's sub names the actor; the nested act naming a further party is not used.
    body["act"] = {{"sub", kAgent}, {"act", {{"sub", "did:key:zOuter"}}}};
    const std::string acting = mint("EdDSA", body);
    auto principal = validate(provider, acting);
    ASSERT_THAT(principal, Succeeds());
    EXPECT_EQ(principal->acted_by, kAgent);
    // A matching presenting agent passes; a different one fails with both DIDs in the text.
    EXPECT_THAT(validate(provider, acting, kAgent), Succeeds());
    EXPECT_THAT(validate(provider, acting, "did:key:z6MkAgentTwo"),
                ErrorIs(ErrorKind::OidcValidation,
                        oidc("token actor 'did:key:z6MkAgentOne' does not match the presenting agent "
                             "'did:key:z6MkAgentTwo'")));
    // A token without act passes with any presenting agent; the binding applies only when act is
    // present.
    EXPECT_THAT(validate(provider, without_nonce, "did:key:z6MkAgentTwo"), Succeeds());

    // An "act" that is present must name its actor: read as no actor, it
    // would pass any expected agent.
    const std::string malformed = oidc("token 'act' is not an object with a string 'sub'");
    // Each shape fails whether or not an agent is expected: a bare string, a sub that is an array,
    // null, number or object, an array of either form, null, an empty object, and an object naming
    // the actor under another member.
    const json malformed_acts[] = {
        json(kAgent),
        json{{"sub", json::array({kAgent})}},
        json{{"sub", nullptr}},
        json{{"sub", 5}},
        json{{"sub", {{"sub", kAgent}}}},
        json::array({kAgent}),
        json::array({{{"sub", kAgent}}}),
        json(nullptr),
        json::object(),
        json{{"client_id", kAgent}},
    };
    for (const json& act : malformed_acts) {
        body["act"] = act;
        const std::string token = mint("EdDSA", body);
        EXPECT_THAT(validate(provider, token, kAgent), ErrorIs(ErrorKind::OidcValidation, malformed)) << act.dump();
        EXPECT_THAT(validate(provider, token), ErrorIs(ErrorKind::OidcValidation, malformed)) << act.dump();
    }
    // Its other members are the actor's business.
    body["act"] = {{"sub", kAgent}, {"iss", "https://agents.example"}, {"act", "anything"}};
    EXPECT_THAT(validate(provider, mint("EdDSA", body), kAgent), Succeeds());
    // An empty string sub passes the shape check and then fails the comparison, so the text shows
    // empty quotes.
    body["act"] = {{"sub", ""}};
    EXPECT_THAT(validate(provider, mint("EdDSA", body), kAgent),
                ErrorIs(ErrorKind::OidcValidation,
                        oidc("token actor '' does not match the presenting agent 'did:key:z6MkAgentOne'")));
}

TEST(IdTokenTest, Scopes) {
    struct Case {
        json changes;
        std::vector<std::string> scopes;
    };
    // Only a string "scope" is read, even when empty, and only the space character splits it, so
    // runs of spaces give no empty entries while tabs, newlines and multi-byte characters stay
    // inside a token. When "scope" is absent or not a string, an array "scp" is used, keeping
    // string members in order with duplicates; a string "scp" gives nothing.
    const Case cases[] = {
        // RFC 6749 section 3.3: the space character separates scope tokens,
        // and nothing else does.
        {{{"scope", "openid  email profile "}}, {"openid", "email", "profile"}},
        {{{"scope", " openid"}}, {"openid"}},
        {{{"scope", "   "}}, {}},
        {{{"scope", "openid  email\tprofile "}}, {"openid", "email\tprofile"}},
        {{{"scope", "read\nwrite\r\fadmin\v"}}, {"read\nwrite\r\fadmin\v"}},
        {{{"scope", "read\xe3\x80\x80write"}}, {"read\xe3\x80\x80write"}},
        {{{"scope",
           "\xe3\x80\x80openid\xc2\xa0"
           "email\xe2\x80\x83 profile"}},
         {"\xe3\x80\x80openid\xc2\xa0"
          "email\xe2\x80\x83",
          "profile"}},
        {{{"scope", "caf\xc3\xa9 na\xc3\xafve"}}, {"caf\xc3\xa9", "na\xc3\xafve"}},
        {{{"scope", ""}, {"scp", json::array({"a"})}}, {}},
        {{{"scope", json::array({"x"})}, {"scp", json::array({"a", 1, "b", "a"})}}, {"a", "b", "a"}},
        {{{"scope", nullptr}, {"scp", "a b"}}, {}},
        {{{"scope", nullptr}}, {}},
    };
    for (const Case& c : cases) {
        json body = claims();
        body.merge_patch(c.changes);
        EXPECT_EQ(extract_scopes(body), c.scopes) << c.changes.dump();
    }
    // Claims that are not an object give no scopes.
    EXPECT_TRUE(extract_scopes(json::array()).empty());
}

TEST(IdTokenTest, SignatureRules) {
    const auto& keys = IdpKeys::shared();
    const OidcProvider provider = trusting_all();
    const std::string refused = oidc("no trusted key validated the token signature");

    // A provider holding only the Ed25519 key, used below to show which check refuses first.
    OidcProvider ed_only{kIssuer, kAudience, {}, 60};
    ASSERT_THAT(ed_only.add_ed25519_key(std::nullopt, keys.ed25519.public_key().bytes), Succeeds());
    // Signed by the Ed25519 key but naming RS256: the key kind decides.
    EXPECT_THAT(validate(ed_only, mint("EdDSA", claims(), header("RS256"))),
                ErrorIs(ErrorKind::OidcValidation, refused));

    json crit = header("EdDSA");
    crit["crit"] = json::array({"exp"});
    // An alg of none with an empty third segment, which no trusted key signs.
    json unsigned_header = header("none");
    const std::string unsigned_token =
        fixtures::base64url_text(unsigned_header.dump()) + "." + fixtures::base64url_text(claims().dump()) + ".";
    struct Case {
        const char* name;
        std::string token;
    };
    // An unsigned token, HS256, a lowercase eddsa and an ES256 header over an Ed25519 signature
    // all get the bad-signature refusal; unknown algorithms have no text of their own.
    const Case cases[] = {
        {"none", unsigned_token},
        {"HS256", mint("EdDSA", claims(), header("HS256"))},
        {"eddsa", mint("EdDSA", claims(), header("eddsa"))},
        {"ES256 signed as EdDSA", mint("EdDSA", claims(), header("ES256"))},
    };
    for (const Case& c : cases) {
        EXPECT_THAT(validate(provider, c.token), ErrorIs(ErrorKind::OidcValidation, refused)) << c.name;
    }
    // A provider with no keys refuses even a correctly signed token.
    EXPECT_THAT(validate(OidcProvider{kIssuer, kAudience, {}, 60}, mint("EdDSA", claims())),
                ErrorIs(ErrorKind::OidcValidation, refused));

    // A token its provider signed is refused for a critical extension with
    // a text that says so; one no key signed is refused for its signature.
    const std::string critical = oidc("token header names critical extensions ('crit'); none is understood");
    // Any crit member triggers the refusal, whatever its value: a list, an empty list, a string or
    // null.
    for (const json& names : {json::array({"exp"}), json::array(), json("b64"), json(nullptr)}) {
        crit["crit"] = names;
        EXPECT_THAT(validate(provider, mint("EdDSA", claims(), crit)), ErrorIs(ErrorKind::OidcValidation, critical))
            << names.dump();
        // The ES256 token has no key in ed_only, so the signature failure is reported instead of
        // crit, showing the signature is checked first.
        EXPECT_THAT(validate(ed_only, mint("ES256", claims(), crit)), ErrorIs(ErrorKind::OidcValidation, refused))
            << names.dump();
    }

    // The signing input is the token's own text: the same header encoded
    // another way (white space added) no longer matches the signature.
    const std::string token = mint("EdDSA", claims());
    // The same members with a space after the colon, followed by the original claims and signature
    // from the first dot on.
    const std::string reencoded =
        fixtures::base64url_text("{\"alg\": \"EdDSA\",\"typ\":\"JWT\"}") + token.substr(token.find('.'));
    EXPECT_THAT(validate(provider, reencoded), ErrorIs(ErrorKind::OidcValidation, refused));
}

TEST(IdTokenTest, KidPicksTheEntries) {
    const auto& keys = IdpKeys::shared();
    // One Ed25519 key with no kid and one RSA key under kid r1.
    OidcProvider provider{kIssuer, kAudience, {}, 60};
    ASSERT_THAT(provider.add_ed25519_key(std::nullopt, keys.ed25519.public_key().bytes), Succeeds());
    ASSERT_THAT(provider.add_rsa_key("r1", keys.rsa.n(), keys.rsa.e()), Succeeds());
    json named = header("EdDSA");
    named["kid"] = "k1";
    // A string kid no entry carries leaves nothing to try: the unnamed Ed25519 key that signed it
    // is not used.
    EXPECT_THAT(validate(provider, mint("EdDSA", claims(), named)),
                ErrorIs(ErrorKind::OidcValidation, oidc("no trusted key validated the token signature")));
    named["kid"] = 5;  // not a string: ignored
    // With the kid ignored, the unnamed keys are tried and the token passes.
    EXPECT_THAT(validate(provider, mint("EdDSA", claims(), named)), Succeeds());
    json rsa = header("RS256");
    rsa["kid"] = "r1";
    EXPECT_THAT(validate(provider, mint("RS256", claims(), rsa)), Succeeds());
    // With no kid, entries that have one are tried too.
    EXPECT_THAT(validate(provider, mint("RS256", claims())), Succeeds());
}

TEST(IdTokenTest, ShapeFailuresComeFirst) {
    const OidcProvider provider = trusting_all();
    const std::string token = mint("EdDSA", claims());
    // Split the valid token at its two dots to rebuild damaged variants from its parts.
    const auto first = token.find('.');
    const auto second = token.find('.', first + 1);
    const std::string head = token.substr(0, first);
    const std::string body = token.substr(first + 1, second - first - 1);
    const std::string signature = token.substr(second + 1);
    const std::string three_parts = oidc("ID token must have three dot-separated parts");
    struct Case {
        std::string token;
        ::testing::Matcher<const std::string&> message;
    };
    // Three empty parts pass the count and the empty header then fails as JSON; a trailing '=' on
    // the signature is bad encoding; a header that is an array or has a numeric alg reads as
    // missing alg; 200 nested arrays in the claims fail as JSON. Each is reported instead of a
    // signature failure, though most of these tokens no longer match their signature.
    const Case cases[] = {
        {head + "." + body, three_parts},
        {token + ".", three_parts},
        {"", three_parts},
        {"..", ::testing::StartsWith(oidc("invalid JSON segment: "))},
        {"+" + head.substr(1) + "." + body + "." + signature,
         oidc("invalid base64url segment: invalid Base64 encoding")},
        {head + ".A." + signature, oidc("invalid base64url segment: invalid Base64 length")},
        {head + "." + body + ".A", oidc("invalid base64url signature: invalid Base64 length")},
        {fixtures::base64url_text("{") + "." + body + "." + signature,
         ::testing::StartsWith(oidc("invalid JSON segment: "))},
        {head + "." + body + "." + signature + "=", oidc("invalid base64url signature: invalid Base64 encoding")},
        {fixtures::base64url_text("[]") + "." + body + "." + signature, oidc("JWT header missing 'alg'")},
        {fixtures::base64url_text(R"({"alg":1})") + "." + body + "." + signature, oidc("JWT header missing 'alg'")},
        {head + "." + fixtures::base64url_text(std::string(200, '[') + std::string(200, ']')) + "." + signature,
         ::testing::StartsWith(oidc("invalid JSON segment: "))},
    };
    for (const Case& c : cases) {
        EXPECT_THAT(validate(provider, c.token), ErrorIs(ErrorKind::OidcValidation, c.message)) << c.token;
    }
    // Claims that are no object pass the signature and fail at "iss".
    EXPECT_THAT(validate(provider, mint("EdDSA", json::array({1}))),
                ErrorIs(ErrorKind::OidcValidation, oidc("token missing 'iss'")));
}

// Every single-character change of a valid token is refused, whichever
// step notices it.
TEST(IdTokenTest, EveryCharacterChangeFails) {
    const OidcProvider provider = trusting_all();
    for (const char* alg : {"EdDSA", "ES256", "RS256"}) {
        const std::string token = mint(alg, claims());
        ASSERT_THAT(validate(provider, token), Succeeds());
        for (std::size_t at = 0; at < token.size(); ++at) {
            std::string changed = token;
            // Each character becomes 'A', or 'B' if it already was 'A', so every position really
            // changes.
            changed[at] = token[at] == 'A' ? 'B' : 'A';
            // Only failure is checked, since the step that notices varies with the position
            // changed.
            EXPECT_FALSE(validate(provider, changed).has_value()) << alg << " at " << at;
        }
    }
}

TEST(IdTokenTest, HumanIdentity) {
    const OidcProvider provider = trusting_all();
    auto principal = validate(provider, mint("EdDSA", claims()));
    ASSERT_THAT(principal, Succeeds());
    const auto identity = principal->human_identity();
    ASSERT_THAT(identity, Succeeds());
    // The DID is a did:web under the issuer's host with a u segment; only that prefix is checked.
    EXPECT_TRUE(identity->did().starts_with("did:web:idp.example:u:")) << identity->did();
    // A blank subject passes token validation, as ClaimRules shows, but human_identity refuses it.
    principal->subject = " ";
    EXPECT_THAT(principal->human_identity(), ErrorIs(ErrorKind::OutOfBounds));
}

}  // namespace
}  // namespace orvane::core
