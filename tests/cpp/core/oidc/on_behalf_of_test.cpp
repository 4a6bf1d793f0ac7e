/*
 * Tests issue_on_behalf_of_at, which turns a verified human principal into a capability credential
 * for an agent, signed by a trust anchor and recording the person's authorization under
 * on_behalf_of. The issue helper fixes the clock at kNow, the delegation depth at 2 and the
 * lifetime at 600 seconds unless told otherwise. The tests cover the fields written, how the
 * recorded entitlement source is chosen, the cap at the token's expiry, the refusal texts and that
 * the actor binding is checked before the tools.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/credential/credential_issue.hpp"
#include "core/oidc/on_behalf_of.hpp"
#include "support/core_fixtures.hpp"
#include "support/core_matchers.hpp"

namespace orvane::core {
namespace {

using fixtures::ErrorIs;
using fixtures::Succeeds;

constexpr std::int64_t kNow = 1'700'000'000;
constexpr char kAgent[] = "did:key:z6MkAgentOne";

// Built directly rather than from a token: expires an hour after kNow, consents to read and write
// unless told otherwise, and has no actor by default.
VerifiedHumanPrincipal principal(std::vector<std::string> scope = {"read", "write"},
                                 std::optional<std::string> acted_by = std::nullopt) {
    return VerifiedHumanPrincipal{"https://idp.example",         "alice",          "alice@example.com",
                                  base::Instant{kNow + 3600, 0}, std::move(scope), std::move(acted_by)};
}

std::expected<CapabilityCredential, Error> issue(const TrustAnchor& anchor, const VerifiedHumanPrincipal& who,
                                                 std::vector<std::string> tools,
                                                 std::vector<std::string> resource_authority = {},
                                                 AuthoritySource source = AuthoritySource::Asserted,
                                                 std::uint64_t valid_for = 600, std::string agent = kAgent) {
    // The 2 is read back as max_delegation_depth; issue time is kNow with no nanoseconds.
    return issue_on_behalf_of_at(anchor, std::move(agent), who, std::move(tools), std::move(resource_authority), source,
                                 2, valid_for, base::Instant{kNow, 0});
}

TEST(OnBehalfOfTest, TheCredentialNamesThePerson) {
    const TrustAnchor anchor = fixtures::did_key_anchor();
    const auto credential = issue(anchor, principal(), {"read"}, {"repo:a"}, AuthoritySource::Policy);
    ASSERT_THAT(credential, Succeeds());
    EXPECT_EQ(credential->issuer, anchor.did());
    EXPECT_EQ(credential->credential_subject.id, kAgent);
    EXPECT_EQ(credential->issuance_date, (base::Instant{kNow, 0}));
    // 600 seconds asked ends before the token's kNow + 3600, so the requested lifetime stands.
    EXPECT_EQ(credential->expiration_date, (base::Instant{kNow + 600, 0}));
    EXPECT_EQ(credential->credential_status, std::nullopt);
    const CapabilityClaims& claims = credential->credential_subject.claims;
    EXPECT_EQ(claims.tools, std::vector<std::string>{"read"});
    EXPECT_EQ(claims.max_delegation_depth, 2u);
    // Fields the call takes no input for come out as zero, empty or absent.
    EXPECT_EQ(claims.autonomy_level, 0);
    EXPECT_EQ(claims.budget_usd, std::nullopt);
    EXPECT_EQ(claims.resources, std::nullopt);
    EXPECT_EQ(claims.authorized_by, std::nullopt);
    EXPECT_TRUE(claims.required_gates.empty());
    ASSERT_TRUE(claims.on_behalf_of);
    const PrincipalAuthorization& on_behalf_of = *claims.on_behalf_of;
    // principal_did is the DID HumanIdentity::from_idp derives from the same issuer and subject.
    const auto identity = HumanIdentity::from_idp("https://idp.example", "alice").value();
    EXPECT_EQ(on_behalf_of.principal_did, identity.did());
    EXPECT_EQ(on_behalf_of.kind, PrincipalKind::Human);
    EXPECT_EQ(on_behalf_of.entitlement_source, AuthoritySource::Policy);
    EXPECT_EQ(on_behalf_of.authorized_at, (base::Instant{kNow, 0}));
    EXPECT_EQ(on_behalf_of.expires_at, (base::Instant{kNow + 3600, 0}));
    // scope_consented copies the token's scopes, not the tools granted.
    EXPECT_EQ(on_behalf_of.scope_consented, (std::vector<std::string>{"read", "write"}));
    EXPECT_EQ(on_behalf_of.resource_authority, std::vector<std::string>{"repo:a"});
    // The credential verifies against the anchor that signed it one second after issue.
    EXPECT_THAT(verify_credential_at(*credential, anchor, true, base::Instant{kNow + 1, 0}), Succeeds());
}

TEST(OnBehalfOfTest, EntitlementSource) {
    const TrustAnchor anchor = fixtures::did_key_anchor();
    struct Case {
        std::vector<std::string> scope;
        std::vector<std::string> resources;
        AuthoritySource given;
        AuthoritySource recorded;
    };
    // With consented scopes and no resources the source is recorded as Attested whatever was
    // given; with resources, or with no scopes, the given source is kept.
    const Case cases[] = {
        {{"read"}, {}, AuthoritySource::Asserted, AuthoritySource::Attested},
        {{"read"}, {}, AuthoritySource::Policy, AuthoritySource::Attested},
        {{"read"}, {"r"}, AuthoritySource::Policy, AuthoritySource::Policy},
        {{"read"}, {"r"}, AuthoritySource::Asserted, AuthoritySource::Asserted},
        {{}, {}, AuthoritySource::Asserted, AuthoritySource::Asserted},
        {{}, {}, AuthoritySource::Policy, AuthoritySource::Policy},
    };
    for (const Case& c : cases) {
        const auto credential = issue(anchor, principal(c.scope), {"read"}, c.resources, c.given);
        ASSERT_THAT(credential, Succeeds());
        EXPECT_EQ(credential->credential_subject.claims.on_behalf_of->entitlement_source, c.recorded);
    }
}

TEST(OnBehalfOfTest, BoundsAndRefusals) {
    const TrustAnchor anchor = fixtures::did_key_anchor();
    // One day asked, the token ends in an hour: the credential ends with it.
    auto credential = issue(anchor, principal(), {"read"}, {}, AuthoritySource::Asserted, 86400);
    ASSERT_THAT(credential, Succeeds());
    EXPECT_EQ(credential->expiration_date, (base::Instant{kNow + 3600, 0}));
    // Without consented scopes any tool may be granted.
    EXPECT_THAT(issue(anchor, principal({}), {"delete"}), Succeeds());

    VerifiedHumanPrincipal expired = principal();
    expired.expires_at = base::Instant{kNow - 30, 0};  // accepted within the leeway, past its exp
    VerifiedHumanPrincipal blank = principal();
    blank.subject = " ";
    // Rebuilt from the DID alone, so it holds only a public key.
    const TrustAnchor verify_only = TrustAnchor::from_did_key(anchor.did()).value();
    struct Case {
        const char* name;
        std::expected<CapabilityCredential, Error> result;
        ErrorKind kind;
        std::string message;
    };
    // Each case breaks one input: a tool outside the consented scopes, no tools, a token expiry
    // before the issue time, a zero lifetime, a blank subject and an anchor that cannot sign.
    const Case cases[] = {
        {"unconsented tool", issue(anchor, principal(), {"read", "delete"}), ErrorKind::ConsentViolation,
         "consent violation: 'delete' was not consented to by the authorizing principal"},
        {"no tools", issue(anchor, principal(), {}), ErrorKind::MissingField, "missing required field: tools"},
        {"expired token", issue(anchor, expired, {"read"}), ErrorKind::OutOfBounds,
         "value out of bounds for field 'on_behalf_of.expires_at': human authorization expires at or before it was "
         "granted"},
        {"zero lifetime", issue(anchor, principal(), {"read"}, {}, AuthoritySource::Asserted, 0),
         ErrorKind::OutOfBounds, "value out of bounds for field 'valid_for_secs': must be > 0"},
        {"blank subject", issue(anchor, blank, {"read"}), ErrorKind::OutOfBounds,
         "value out of bounds for field 'subject': IdP subject (sub) must not be empty"},
        {"verify-only anchor", issue(verify_only, principal(), {"read"}), ErrorKind::Crypto,
         "cryptographic operation failed: verify-only trust anchor has no private key and cannot sign"},
    };
    for (const Case& c : cases) {
        EXPECT_THAT(c.result, ErrorIs(c.kind, c.message)) << c.name;
    }
}

// A token the person granted to one agent backs no credential for another.
TEST(OnBehalfOfTest, TheActorMustBeTheAgent) {
    const TrustAnchor anchor = fixtures::did_key_anchor();
    // The principal's actor is kAgent, so only that agent may present it.
    const VerifiedHumanPrincipal granted = principal({"read"}, kAgent);
    EXPECT_THAT(issue(anchor, granted, {"read"}), Succeeds());
    // Another presenting agent gets the same OIDC error text the token validator uses for an actor
    // mismatch.
    EXPECT_THAT(issue(anchor, granted, {"read"}, {}, AuthoritySource::Asserted, 600, "did:key:z6MkAgentTwo"),
                ErrorIs(ErrorKind::OidcValidation,
                        "OIDC token validation failed: token actor 'did:key:z6MkAgentOne' does not match the "
                        "presenting agent 'did:key:z6MkAgentTwo'"));
    // Checked first: the mismatch is reported even when the tools would fail too.
    EXPECT_THAT(issue(anchor, granted, {}, {}, AuthoritySource::Asserted, 600, "did:key:z6MkAgentTwo"),
                ErrorIs(ErrorKind::OidcValidation));
}

}  // namespace
}  // namespace orvane::core
