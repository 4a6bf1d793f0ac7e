/*
 * Checks issue_from_svid, which turns a validated SVID into a capability credential for an agent
 * DID, signed by an organisation's anchor. The credential records the SPIFFE ID as authorized_by,
 * and its lifetime is the requested number of seconds, not the SVID's remaining time. Its claims
 * go through the same checks as ordinary issuance, and an anchor built from a did:key alone is
 * refused.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/credential/credential_issue.hpp"
#include "core/spiffe/svid_issuance.hpp"
#include "support/core_fixtures.hpp"

namespace orvane::core {
namespace {

using fixtures::ErrorIs;
using fixtures::Succeeds;

constexpr char kAgent[] = "did:web:agents.example:a1";

// The SVID expires the given number of seconds from now, with audience "api" and a fixed workload
// ID that the first test expects to see back in authorized_by.
ValidatedSvid svid_expiring_in(std::int64_t seconds) {
    return ValidatedSvid{*SpiffeId::parse("spiffe://td1/ns/prod/sa/web"),
                         base::Instant{base::now_utc().unix_seconds + seconds, 0},
                         {"api"}};
}

TEST(IssueFromSvid, CredentialNamesTheWorkloadAndLivesItsOwnLifetime) {
    const TrustAnchor org = fixtures::web_anchor();
    // The SVID has 60 seconds left while the credential asks for a day, and the duplicate "search"
    // is passed through unchanged.
    const auto credential =
        issue_from_svid(org, kAgent, svid_expiring_in(60), {"search", "fetch", "search"}, 3, 86'400);
    ASSERT_TRUE(credential.has_value()) << credential.error().message();
    EXPECT_THAT(verify_credential(*credential, org, true), Succeeds());
    EXPECT_EQ(credential->issuer, org.did());
    EXPECT_EQ(credential->credential_subject.id, kAgent);
    EXPECT_FALSE(credential->credential_status.has_value());
    // The lifetime is exactly the requested 86,400 seconds, so the SVID's expiry does not cap it.
    EXPECT_EQ(credential->expiration_date.unix_seconds - credential->issuance_date.unix_seconds, 86'400);

    CapabilityClaims expected;
    expected.tools = {"search", "fetch", "search"};
    expected.max_delegation_depth = 3;
    expected.valid_for_secs = 86'400;
    expected.authorized_by = "spiffe://td1/ns/prod/sa/web";
    // The expected claims are default-constructed, so every field not set here, budget included,
    // must stay at its default.
    EXPECT_EQ(credential->credential_subject.claims, expected);
}

// Each limit is exceeded by exactly one, or tools is left empty, and each case must give the same
// ErrorKind that plain issuance gives.
TEST(IssueFromSvid, RefusesAsIssuanceDoes) {
    const TrustAnchor org = fixtures::web_anchor();
    const struct {
        const char* what;
        std::vector<std::string> tools;
        std::uint32_t depth;
        std::uint64_t lifetime;
        ErrorKind kind;
    } cases[] = {
        {"no tools", {}, 1, 60, ErrorKind::MissingField},
        {"zero lifetime", {"t"}, 1, 0, ErrorKind::OutOfBounds},
        {"lifetime past the limit", {"t"}, 1, kMaxValidForSecs + 1, ErrorKind::OutOfBounds},
        {"depth past the limit", {"t"}, kMaxDelegationDepth + 1, 60, ErrorKind::OutOfBounds},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THAT(issue_from_svid(org, kAgent, svid_expiring_in(60), c.tools, c.depth, c.lifetime), ErrorIs(c.kind));
    }
    // A did:key carries only a public key, so this anchor cannot sign, and issuance fails with a
    // Crypto error even though the claims are valid.
    const auto verify_only = TrustAnchor::from_did_key(fixtures::kTest1Did);
    ASSERT_TRUE(verify_only.has_value());
    EXPECT_THAT(issue_from_svid(*verify_only, kAgent, svid_expiring_in(60), {"t"}, 1, 60), ErrorIs(ErrorKind::Crypto));
}

}  // namespace
}  // namespace orvane::core
