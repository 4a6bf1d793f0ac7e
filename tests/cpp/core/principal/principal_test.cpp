#include <gtest/gtest.h>

#include <expected>
#include <string>

#include "core/principal/principal.hpp"
#include "support/core_matchers.hpp"

namespace orvane::core {
namespace {

using namespace std::string_literals;
using fixtures::ErrorIs;
using fixtures::Succeeds;

// Expected fingerprints were computed outside this code base, with Python's
// hashlib and a plain base58 encoder.
TEST(PrincipalFingerprint, KnownValues) {
    struct Case {
        std::string a;
        std::string b;
        const char* expected;
    };
    const Case cases[] = {
        {"https://accounts.example.com", "user-1", "zUCuMCJv8EqrXffqQ3v51ZE"},
        {"spiffe://example.org/ns/prod/sa/api", "ns/prod/sa/api", "zKzHJn1PonaJxDL6A4BzaYQ"},
        {"", "", "zTxgVzo56PnZ7rsAyiBkpfo"},
        // The digest starts with a zero byte, which base58 writes as "1".
        {"https://idp.example", "user-363", "z1xHA2FNc1gbf22enQDbJk"},
    };
    for (const auto& c : cases) EXPECT_EQ(principal_fingerprint(c.a, c.b), c.expected) << c.a << " / " << c.b;
}

TEST(HumanIdentity, FromIdpDerivesHostAndFingerprint) {
    struct Case {
        const char* label;
        std::string issuer;
        std::string subject;
        std::string did;
        std::string stored_issuer;
        std::string stored_subject;
    };
    const Case cases[] = {
        {"plain issuer", "https://accounts.example.com", "user-1",
         "did:web:accounts.example.com:u:zUCuMCJv8EqrXffqQ3v51ZE", "https://accounts.example.com", "user-1"},
        {"host lower-cased, port, path, query and fragment dropped, fingerprint keeps case",
         "https://Accounts.Example.COM:8443/path?x#y", "user", "did:web:accounts.example.com:u:zA8dzGusogMWa5QKnNTUXqc",
         "https://Accounts.Example.COM:8443/path?x#y", "user"},
        {"surrounding Unicode white space trimmed", "\u3000 https://accounts.example.com\t\n", "\u00a0user-1\u2028",
         "did:web:accounts.example.com:u:zUCuMCJv8EqrXffqQ3v51ZE", "https://accounts.example.com", "user-1"},
        // Full lower-casing: U+0130 becomes "i" followed by U+0307, not a bare "i".
        {"full Unicode lower-casing", "https://\u0130DP.example/", "s",
         "did:web:i\u0307dp.example:u:zBBb7yyGUDN8NtuoCubZbR4", "https://\u0130DP.example/", "s"},
    };
    for (const auto& c : cases) {
        const auto identity = HumanIdentity::from_idp(c.issuer, c.subject);
        ASSERT_THAT(identity, Succeeds()) << c.label;
        EXPECT_EQ(identity->did(), c.did) << c.label;
        EXPECT_EQ(identity->issuer(), c.stored_issuer) << c.label;
        EXPECT_EQ(identity->subject(), c.stored_subject) << c.label;
        EXPECT_EQ(identity->kind(), PrincipalKind::Human) << c.label;
    }
}

TEST(HumanIdentity, FromIdpHostRules) {
    struct Case {
        const char* issuer;
        const char* host;
    };
    const Case cases[] = {
        {"login.example.org/tenant/v2", "login.example.org"},
        {"login.example.org?x=1", "login.example.org"},
        {"login.example.org#frag", "login.example.org"},
        {"https://user:secret@idp.example.com:443/", "idp.example.com"},
        {"https://a@b@idp.example.com", "idp.example.com"},
        {"https://idp.example.com/p://q", "idp.example.com"},
        // Final sigma at the end of the host; before ".example" it is not word-final.
        {"HTTPS://\u039F\u0394\u039F\u03A3:443", "\u03BF\u03B4\u03BF\u03C2"},
        {"HTTPS://\u039F\u0394\u039F\u03A3.example", "\u03BF\u03B4\u03BF\u03C3.example"},
    };
    for (const auto& c : cases) {
        const auto identity = HumanIdentity::from_idp(c.issuer, "s");
        ASSERT_TRUE(identity.has_value()) << c.issuer;
        const std::string prefix = "did:web:"s + c.host + ":u:z";
        EXPECT_EQ(identity->did().substr(0, prefix.size()), prefix) << c.issuer;
    }
}

TEST(HumanIdentity, FromIdpErrors) {
    struct Case {
        std::string issuer;
        std::string subject;
        std::string message;
    };
    const std::string prefix_issuer = "value out of bounds for field 'issuer': ";
    const std::string empty_subject = "value out of bounds for field 'subject': IdP subject (sub) must not be empty";
    const Case cases[] = {
        {"https://idp.example", "", empty_subject},
        // The subject is examined before the issuer.
        {"", " \u3000\u0085", empty_subject},
        {"https:///path", "s", prefix_issuer + "cannot derive a host from IdP issuer \"https:///path\""},
        {"  ", "s", prefix_issuer + "cannot derive a host from IdP issuer \"\""},
        {"https://user@:8080/x", "s", prefix_issuer + "cannot derive a host from IdP issuer \"https://user@:8080/x\""},
        {"https://@/\"q\"\\\x01\u200b", "s",
         prefix_issuer + "cannot derive a host from IdP issuer \"https://@/\\\"q\\\"\\\\\\u{1}\\u{200b}\""},
        {"https://h/p\0q"s, "s", prefix_issuer + "IdP issuer must not contain a NUL character"},
    };
    for (const auto& c : cases) {
        EXPECT_THAT(HumanIdentity::from_idp(c.issuer, c.subject), ErrorIs(ErrorKind::OutOfBounds, c.message));
    }
}

TEST(HumanIdentity, DistinctPrincipalsGetDistinctDids) {
    const auto did = [](std::string_view issuer, std::string_view subject) {
        const auto identity = HumanIdentity::from_idp(issuer, subject);
        return identity ? identity->did() : "error: " + identity.error().message();
    };
    // Same host, different letter case: same host part, different fingerprint.
    const std::string lower = did("https://idp.example", "alice");
    const std::string upper = did("https://IDP.example", "alice");
    EXPECT_NE(lower, upper);
    EXPECT_EQ(lower.substr(0, 23), upper.substr(0, 23));
    EXPECT_EQ(lower.substr(0, 23), "did:web:idp.example:u:z");
    EXPECT_NE(did("https://idp.example", "alice"), did("https://idp.example", "bob"));
    // A zero byte moved between issuer and subject would hash alike; the
    // issuer side is refused, so the pair cannot collide.
    EXPECT_NE(did("https://h/p\0q"s, "s"), did("https://h/p", "q\0s"s));
    EXPECT_EQ(did("https://h/p", "q\0s"s).substr(0, 13), "did:web:h:u:z");
}

TEST(HumanIdentity, FromSpiffe) {
    const auto identity = HumanIdentity::from_spiffe("  spiffe://example.org/ns/prod/sa/api\u3000");
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(identity->did(), "did:web:example.org:w:zKzHJn1PonaJxDL6A4BzaYQ");
    EXPECT_EQ(identity->issuer(), "example.org");
    EXPECT_EQ(identity->subject(), "spiffe://example.org/ns/prod/sa/api");
    EXPECT_EQ(identity->kind(), PrincipalKind::Workload);

    struct Case {
        const char* spiffe_id;
        const char* did_prefix;  // or, on failure, the detail
        bool ok;
    };
    const Case cases[] = {
        {"spiffe://Example.ORG/A/b", "did:web:Example.ORG:w:z", true},  // no case change
        {"spiffe://td/a/b", "did:web:td:w:z", true},
        {"spiffe://td/a?b#c", "did:web:td:w:z", true},
        {"spiffe://td", "SPIFFE ID must have a trust domain and a workload path", false},
        {"spiffe://td/", "SPIFFE ID trust domain and path must both be non-empty", false},
        {"spiffe:///a", "SPIFFE ID trust domain and path must both be non-empty", false},
        {"SPIFFE://td/a", "SPIFFE ID must start with spiffe://", false},
        {"spiffe:/td/a", "SPIFFE ID must start with spiffe://", false},
        {"", "SPIFFE ID must start with spiffe://", false},
    };
    for (const auto& c : cases) {
        const auto result = HumanIdentity::from_spiffe(c.spiffe_id);
        if (c.ok) {
            ASSERT_THAT(result, Succeeds()) << c.spiffe_id;
            EXPECT_EQ(result->did().rfind(c.did_prefix, 0), 0u) << result->did();
        } else {
            EXPECT_THAT(result,
                        ErrorIs(ErrorKind::OutOfBounds, "value out of bounds for field 'spiffe_id': "s + c.did_prefix))
                << c.spiffe_id;
        }
    }
    // The path alone goes into the fingerprint beside the whole ID.
    EXPECT_EQ(HumanIdentity::from_spiffe("spiffe://td/a/b")->did(),
              "did:web:td:w:" + principal_fingerprint("spiffe://td/a/b", "a/b"));
}

TEST(HumanIdentity, HumansAndWorkloadsNeverShareADid) {
    const auto workload = HumanIdentity::from_spiffe("spiffe://example.org/x");
    const auto human = HumanIdentity::from_idp("spiffe://example.org/x", "x");
    ASSERT_TRUE(workload && human);
    EXPECT_EQ(workload->did().substr(0, 22), "did:web:example.org:w:");
    EXPECT_EQ(human->did().substr(0, 22), "did:web:example.org:u:");
    // Same fingerprint input, different infix.
    EXPECT_EQ(workload->did().substr(22), human->did().substr(22));
}

TEST(HumanIdentity, AuthorizeCopiesTheIdentityAndTakesTheRestAsGiven) {
    const base::Instant granted{1'700'000'000, 5};
    const base::Instant expires{1'600'000'000, 0};  // before the grant: not refused here
    struct Case {
        const char* label;
        std::expected<HumanIdentity, Error> identity;
        AuthoritySource source;
    };
    const Case cases[] = {
        {"human", HumanIdentity::from_idp(" https://idp.example ", "alice"), AuthoritySource::Asserted},
        {"workload", HumanIdentity::from_spiffe("spiffe://td/api"), AuthoritySource::Attested},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.identity.has_value()) << c.label;
        const PrincipalAuthorization grant =
            c.identity->authorize(granted, expires, {"search", "a", "search"}, {"db/*", ""}, c.source);
        const PrincipalAuthorization expected{
            .principal_did = c.identity->did(),
            .kind = c.identity->kind(),
            .entitlement_source = c.source,
            .issuer = c.identity->issuer(),
            .subject = c.identity->subject(),
            .authorized_at = granted,
            .expires_at = expires,
            .scope_consented = {"search", "a", "search"},
            .resource_authority = {"db/*", ""},
        };
        EXPECT_EQ(grant, expected) << c.label;
    }
}

TEST(HumanIdentity, AuthorizeNowReadsTheClock) {
    const auto identity = HumanIdentity::from_idp("https://idp.example", "alice");
    ASSERT_TRUE(identity.has_value());
    const base::Instant before = base::now_utc();
    const PrincipalAuthorization grant =
        identity->authorize_now({before.unix_seconds + 60, 0}, {}, {}, AuthoritySource::Policy);
    const base::Instant after = base::now_utc();
    EXPECT_LE(before, grant.authorized_at);
    EXPECT_LE(grant.authorized_at, after);
    EXPECT_EQ(grant.expires_at, (base::Instant{before.unix_seconds + 60, 0}));
    EXPECT_EQ(grant.entitlement_source, AuthoritySource::Policy);
    EXPECT_TRUE(grant.scope_consented.empty() && grant.resource_authority.empty());
}

}  // namespace
}  // namespace orvane::core
