// Verification, rooted and unrooted: each step's failure with its exact text
// and in its order, the chain's binding of hop records to blocks, expiry at
// the second, the principal rules, and enforcement of the verified root
// grant whatever checks the minting agent wrote.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/delegation/pop_fixture.hpp"

namespace {

using namespace orvane;
using core::CapabilityClaims;
using core::DelegationToken;
using core::ErrorKind;
using core::Gate;
using core::Scope;
using fixtures::action_for;
using fixtures::attenuated;
using fixtures::DelegationSetup;
using fixtures::ErrorIs;
using fixtures::seconds_after;
using fixtures::Succeeds;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Two distinct principals: tokens and credentials are bound to one and requests assert the other,
// or the same one, to reach the mismatch and consent refusals.
constexpr char kP[] = "did:web:idp.example:u:p";
constexpr char kQ[] = "did:web:idp.example:u:q";

// Exact BiscuitSignature text: the fixed prefix followed by the detail of the failing step. Cases
// compare the whole message, so a change to either part shows up.
std::string signature_failure(const std::string& detail) { return "biscuit signature invalid: " + detail; }

std::string principal_mismatch(const std::string& token, const std::string& credential) {
    return "principal mismatch: token bound to '" + token + "', credential authorizes '" + credential + "'";
}

// Read, write and delete claims. With a principal, the credential acts for it with the given
// resource authority. An empty authority list restricts nothing, as
// RootResourcesStayWithinTheResourceAuthority and ConsentBoundsEveryRequest show.
CapabilityClaims claims_for(std::optional<std::string> principal, std::vector<std::string> authority = {}) {
    CapabilityClaims claims = fixtures::capability_claims({"read", "write", "delete"});
    if (principal) claims.on_behalf_of = fixtures::live_principal(std::move(authority), *principal);
    return claims;
}

// Mints from any credential, not only the fixture's own, with a 600-second lifetime and the
// fixture's root agent. A refused mint throws, so a test fails at once instead of going on with an
// empty token.
DelegationToken mint_from(const DelegationSetup& s, const core::CapabilityCredential& vc, Scope scope) {
    auto token = DelegationToken::mint(vc, std::move(scope), 600, s.root);
    if (!token) throw std::runtime_error("mint: " + token.error().message());
    return std::move(*token);
}

// Read and write with no budget. The default depth of 2 allows two attenuations; read_write(0)
// gives a token that admits no further hop.
Scope read_write(std::uint32_t depth = 2) {
    return Scope::with_budget_and_depth({"read", "write"}, std::nullopt, depth);
}

// ---------------------------------------------------------------- the credential and the token's binding to it

TEST(DelegationVerification, CredentialIsVerifiedFirst) {
    DelegationSetup s;
    const DelegationToken token = s.mint(read_write());
    // One instant for every later call, so each result depends only on the credential and the
    // anchor passed in.
    const base::Instant now = base::now_utc();
    // Expired at the instant asked about, whatever else is wrong.
    EXPECT_THAT(DelegationToken{}.verify_rooted_at(action_for("launch"), s.vc, s.anchor,
                                                   seconds_after(s.vc.expiration_date, 1)),
                ErrorIs(ErrorKind::CredentialExpired));
    // An anchor that did not issue s.vc. The credential step refuses with IssuerMismatch although
    // the token itself is valid.
    const core::TrustAnchor other = fixtures::did_key_anchor();
    EXPECT_THAT(token.verify_rooted_at(action_for("read"), s.vc, other, now), ErrorIs(ErrorKind::IssuerMismatch));
    // Adding a tool after issuance breaks the credential's proof, giving VcProof, even though read
    // was granted before the change.
    core::CapabilityCredential tampered = s.vc;
    tampered.credential_subject.claims.tools.push_back("launch");
    EXPECT_THAT(token.verify_rooted_at(action_for("read"), tampered, s.anchor, now), ErrorIs(ErrorKind::VcProof));
    // The same call with the untouched credential and anchor succeeds, so each refusal above comes
    // from its one change.
    EXPECT_THAT(token.verify_rooted_at(action_for("read"), s.vc, s.anchor, now), Succeeds());
}

// The vc_id comparison runs before the scope and principal steps, so a credential that would fail
// those steps too is reported only for its identifier.
TEST(DelegationVerification, AnotherCredentialFailsOnItsIdentifierBeforeScopeOrPrincipal) {
    const DelegationSetup s;
    const DelegationToken token = s.mint(read_write());
    // Fewer tools and a principal: both would fail later steps.
    CapabilityClaims narrower = claims_for(kP);
    narrower.tools = {"read"};
    const core::CapabilityCredential other = s.issue(narrower);
    // Credentials issued at different instants get different identifiers. If they matched, a later
    // step would refuse instead and the expected text would not be reached.
    ASSERT_NE(other.id, s.vc.id);
    EXPECT_THAT(
        token.verify_rooted(action_for("read"), other, s.anchor),
        ErrorIs(ErrorKind::BiscuitSignature, signature_failure("token vc_id does not match the supplied credential")));
}

// Forged authority blocks carry the right vc_id but a wrong issuer, a wrong subject, or both. The
// third case still reports the issuer, so the issuer is compared before the subject.
TEST(DelegationVerification, TokenMustNameTheCredentialsIssuerAndSubject) {
    const DelegationSetup s;
    struct Case {
        std::string issuer;
        std::string subject;
        std::string detail;
    };
    const std::vector<Case> cases = {
        {"did:key:z6MkOther", s.vc.credential_subject.id, "token issuer does not match the credential issuer"},
        {s.vc.issuer, s.second.did(), "token subject does not match the credential subject"},
        {"did:key:z6MkOther", s.second.did(), "token issuer does not match the credential issuer"},
    };
    for (const Case& c : cases) {
        // The root facts a minted authority block holds, with issuer and subject set per case; the
        // vc_id always matches, so the identifier step passes.
        auto block = biscuit::parse_block(
            "vc_id({v}); issuer({i}); subject({s}); max_depth(1); root_tool(\"read\");",
            {{"v", biscuit::string(s.vc.id)}, {"i", biscuit::string(c.issuer)}, {"s", biscuit::string(c.subject)}});
        ASSERT_TRUE(block.has_value());
        const auto token = core::hydrate(s.forged(*block));
        // Reading the forged token succeeds, so the refusal comes from comparing its facts with
        // the credential, not from parsing.
        ASSERT_THAT(token, Succeeds());
        EXPECT_THAT(token->verify_rooted(action_for("read"), s.vc, s.anchor),
                    ErrorIs(ErrorKind::BiscuitSignature, signature_failure(c.detail)))
            << c.detail;
    }
}

TEST(DelegationVerification, RootGrantStaysWithinTheClaims) {
    // Credentials issued at one instant to one subject share an identifier:
    // the token minted from the wide one is held against narrower claims.
    DelegationSetup s;
    // Ten seconds in the past. Every credential in the loop is issued at this instant to the same
    // subject, so all share the identifier the tokens record.
    const base::Instant at = seconds_after(base::now_utc(), -10);
    CapabilityClaims wide = claims_for(std::nullopt);
    wide.budget_usd = 500;
    wide.max_delegation_depth = 3;
    // s.vc is replaced by the wide credential before minting, so both tokens are minted within
    // budget 500 and depth 3.
    s.vc = s.issue_at(wide, at);
    // Root grant: read and write, budget 200, depth 3 and an action cost of 150. Each case lowers
    // one claim below one of these fields.
    Scope root = Scope::with_budget_and_depth({"read", "write"}, 200, 3);
    root.max_action_cost = 150;
    const DelegationToken token = s.mint(root);
    // No budget in the grant but an action cost of 150, so a claim budget of 149 is held against
    // the cost alone and refused.
    Scope costly = Scope::with_budget_and_depth({"read"}, std::nullopt, 1);
    costly.max_action_cost = 150;
    const DelegationToken unbudgeted = s.mint(costly);
    struct Case {
        std::string name;
        const DelegationToken* token;
        std::vector<std::string> tools;
        std::optional<std::uint32_t> budget;
        std::uint32_t depth;
        std::string widened;  // empty: passes
    };
    // The widened item is the first missing tool in byte order: with only delete left, read comes
    // before write. Budget and depth share one message. Claims without a budget bound nothing, so
    // budget 200 passes; equal values pass as well.
    const std::vector<Case> cases = {
        {"tool withdrawn", &token, {"read", "delete"}, 500, 3, "write"},
        {"tools withdrawn, first in byte order", &token, {"delete"}, 500, 3, "read"},
        {"budget lowered", &token, {"read", "write"}, 199, 3, "budget or depth"},
        {"depth lowered", &token, {"read", "write"}, 500, 2, "budget or depth"},
        {"cost above the budget", &unbudgeted, {"read"}, 149, 3, "budget or depth"},
        {"no budget in the claims", &token, {"read", "write"}, std::nullopt, 3, ""},
        {"equal", &token, {"read", "write"}, 200, 3, ""},
    };
    for (const Case& c : cases) {
        CapabilityClaims claims = claims_for(std::nullopt);
        claims.tools = c.tools;
        claims.budget_usd = c.budget;
        claims.max_delegation_depth = c.depth;
        const core::CapabilityCredential narrower = s.issue_at(claims, at);
        // Same instant and subject give the token's own vc_id, so the identifier step passes and
        // only the scope comparison decides.
        ASSERT_EQ(narrower.id, c.token->vc_id);
        // The action's cost is 1, within both tokens' limit of 150, so any refusal reflects the
        // narrower claims and not the action.
        const auto result =
            c.token->verify_rooted(action_for("read", std::nullopt, std::nullopt, 1), narrower, s.anchor);
        if (c.widened.empty()) {
            EXPECT_THAT(result, Succeeds()) << c.name;
        } else {
            EXPECT_THAT(result, ErrorIs(ErrorKind::ScopeWidening,
                                        "scope widening attempt: '" + c.widened + "' is not present in parent token"))
                << c.name;
        }
    }
}

// ---------------------------------------------------------------- principal and consent

TEST(DelegationVerification, TokenPrincipalMustBeTheCredentials) {
    DelegationSetup s;
    // Three credentials at one instant for one subject: no principal, kP and kQ. All share an
    // identifier, so either token passes the vc_id step against each of them.
    const base::Instant at = seconds_after(base::now_utc(), -10);
    const core::CapabilityCredential none = s.issue_at(claims_for(std::nullopt), at);
    const core::CapabilityCredential p = s.issue_at(claims_for(kP), at);
    const core::CapabilityCredential q = s.issue_at(claims_for(kQ), at);
    ASSERT_EQ(none.id, p.id);
    ASSERT_EQ(p.id, q.id);
    const DelegationToken unbound = mint_from(s, none, read_write());
    const DelegationToken bound = mint_from(s, p, read_write());
    // Minting copies the credential's principal into the token, or leaves it empty when the
    // credential has none.
    EXPECT_EQ(unbound.principal, std::nullopt);
    EXPECT_EQ(bound.principal, kP);
    struct Case {
        const DelegationToken* token;
        const core::CapabilityCredential* credential;
        std::string mismatch;  // empty: passes
    };
    // The principals must match in both directions. An unbound token is refused under a credential
    // for kP, and a bound token under a credential with no principal or with another one.
    const std::vector<Case> cases = {
        {&unbound, &none, ""},
        {&unbound, &p, principal_mismatch("<none>", kP)},
        {&bound, &none, principal_mismatch(kP, "<none>")},
        {&bound, &q, principal_mismatch(kP, kQ)},
        {&bound, &p, ""},
    };
    for (const Case& c : cases) {
        // Every request asserts kP. The unbound token accepts that, since unbound tokens accept
        // any asserted principal, as ActingForMustBeTheTokensPrincipal shows.
        const auto result = c.token->verify_rooted(action_for("read", std::nullopt, kP), *c.credential, s.anchor);
        if (c.mismatch.empty()) {
            EXPECT_THAT(result, Succeeds());
        } else {
            EXPECT_THAT(result, ErrorIs(ErrorKind::PrincipalMismatch, c.mismatch));
        }
    }
}

TEST(DelegationVerification, RootResourcesStayWithinTheResourceAuthority) {
    DelegationSetup s;
    const base::Instant at = seconds_after(base::now_utc(), -10);
    // A credential for kP whose authority is empty. Minting under it accepts any resources the
    // scope names.
    const core::CapabilityCredential unrestricted = s.issue_at(claims_for(kP), at);
    // In byte order db/orders2 comes first; files/x is the first outside.
    const DelegationToken token = mint_from(s, unrestricted, read_write().with_resources({"files/x", "db/orders2"}));
    struct Case {
        std::vector<std::string> authority;
        std::string refused;  // empty: passes
    };
    const std::vector<Case> cases = {
        {{}, ""},    {{"db/orders"}, "files/x"},    {{"db/orders/*"}, "db/orders2"},
        {{"*"}, ""}, {{"db/orders", "files/"}, ""}, {{"files/*"}, "db/orders2"},
    };
    for (const Case& c : cases) {
        const core::CapabilityCredential restricted = s.issue_at(claims_for(kP, c.authority), at);
        ASSERT_EQ(restricted.id, token.vc_id);
        // The request itself names db/orders2. The db/orders case still refuses files/x, so every
        // root resource is held to the consent, not only the one requested.
        const auto result = token.verify_rooted(action_for("read", "db/orders2", kP), restricted, s.anchor);
        if (c.refused.empty()) {
            EXPECT_THAT(result, Succeeds()) << c.authority.size();
        } else {
            EXPECT_THAT(result, ErrorIs(ErrorKind::ConsentViolation,
                                        "consent violation: '" + c.refused +
                                            "' was not consented to by the authorizing principal"));
        }
    }
}

TEST(DelegationVerification, ClaimedResourcesBoundEveryRequest) {
    // Tokens minted without resources, which minting allows under any
    // resource list: the credential's list still bounds the request.
    struct Case {
        std::optional<std::vector<std::string>> claimed;
        std::optional<std::string> resource;
        std::string refusal;  // empty: allowed
    };
    // The two reasons the credential's own resource list gives. Both follow the common
    // ActionDenied prefix.
    const std::string outside = "the resource is outside the credential's resources";
    const std::string unnamed = "the action names no resource, and the credential grants only its own";
    // docs/ covers docs/a but not docs itself. A non-empty list refuses an action that names no
    // resource, while an empty list refuses every named resource yet allows an unnamed action.
    // With no list at all every request passes.
    const std::vector<Case> cases = {
        {std::vector<std::string>{"docs/"}, "docs/a", ""},
        {std::vector<std::string>{"docs/"}, "hr/salaries", outside},
        {std::vector<std::string>{"docs/"}, "docs", outside},
        {std::vector<std::string>{"docs/"}, std::nullopt, unnamed},
        {std::vector<std::string>{"docs/*", "hr/"}, "hr/salaries", ""},
        {std::vector<std::string>{"*"}, "anything", ""},
        {std::vector<std::string>{}, "docs/a", outside},
        {std::vector<std::string>{}, std::nullopt, ""},
        {std::nullopt, "hr/salaries", ""},
        {std::nullopt, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        CapabilityClaims claims = fixtures::capability_claims({"read"});
        claims.resources = c.claimed;
        // A fresh fixture per case so the credential carries that case's list. The token names no
        // resources, so only the credential can refuse.
        const DelegationSetup s(claims);
        const DelegationToken token = s.mint(Scope::with_budget_and_depth({"read"}, std::nullopt, 1));
        const auto result = token.verify_rooted(action_for("read", c.resource), s.vc, s.anchor);
        if (c.refusal.empty()) {
            EXPECT_THAT(result, Succeeds()) << c.resource.value_or("<none>");
        } else {
            // Refused as ActionDenied, the same kind as the token's own policy, with the
            // credential's reason after the common prefix.
            EXPECT_THAT(result, ErrorIs(ErrorKind::ActionDenied, "action 'read' denied by policy: " + c.refusal))
                << c.resource.value_or("<none>");
        }
    }
}

TEST(DelegationVerification, ConsentBoundsEveryRequest) {
    // The principal's resource consent against tokens minted with no
    // resources (which minting allows under any consent) and with one inside
    // it, and against a credential whose own list is wider than the consent.
    struct Consent {
        std::string name;
        std::optional<std::vector<std::string>> authority;  // none: the credential acts for no one
        std::optional<std::vector<std::string>> claimed;
    };
    // No principal; a principal with empty consent, which bounds nothing; consent to docs/ alone;
    // and that same consent under a credential whose own list adds hr/, so only consent can refuse
    // hr/secret there.
    const std::vector<Consent> consents = {
        {"no principal", std::nullopt, std::nullopt},
        {"empty consent", std::vector<std::string>{}, std::nullopt},
        {"docs/", std::vector<std::string>{"docs/"}, std::nullopt},
        {"docs/ under docs/ and hr/", std::vector<std::string>{"docs/"},
         std::vector<std::string>{"docs/", "hr/"}},
    };
    const std::string denied = "action 'read' denied by policy: ";
    const auto consent_violation = [](const std::string& item) {
        return "consent violation: '" + item + "' was not consented to by the authorizing principal";
    };
    for (const Consent& consent : consents) {
        CapabilityClaims claims = fixtures::capability_claims({"read"});
        claims.resources = consent.claimed;
        if (consent.authority) claims.on_behalf_of = fixtures::live_principal(*consent.authority, kP);
        const DelegationSetup s(claims);
        // Only a non-empty consent list restricts. With no principal or an empty list, hr/secret
        // and unnamed actions pass whenever the token names no resource.
        const bool bounded = consent.authority && !consent.authority->empty();
        // kP is asserted only when the credential acts for a principal; a bound token refuses an
        // empty assertion as an acting-for mismatch.
        const std::optional<std::string> acting_for =
            consent.authority ? std::optional<std::string>(kP) : std::nullopt;
        for (const bool token_names_resource : {false, true}) {
            Scope scope = Scope::with_budget_and_depth({"read"}, std::nullopt, 1);
            if (token_names_resource) scope = std::move(scope).with_resources({"docs/a"});
            const DelegationToken token = s.mint(scope);
            struct Request {
                std::optional<std::string> resource;
                ErrorKind kind;
                std::string refusal;  // empty: allowed
            };
            // docs/a lies within every consent, credential list and token here, so it is allowed
            // in every setup.
            std::vector<Request> requests = {{"docs/a", ErrorKind::ActionDenied, ""}};
            if (token_names_resource) {
                // The token's own resources refuse first.
                requests.push_back({"hr/secret", ErrorKind::ActionDenied, denied});
                requests.push_back({std::nullopt, ErrorKind::ActionDenied, denied});
            } else {
                // With no resource in the token, hr/secret reaches consent. It is refused only
                // where consent is bounded, and the empty refusal means success elsewhere.
                requests.push_back({"hr/secret", ErrorKind::ConsentViolation,
                                    bounded ? consent_violation("hr/secret") : ""});
                // A credential list refuses an unnamed action before consent is asked. Without
                // one, a bounded consent refuses it and names it "an action naming no resource".
                if (consent.claimed) {
                    requests.push_back({std::nullopt, ErrorKind::ActionDenied,
                                        denied + "the action names no resource, and the credential grants only its "
                                                 "own"});
                } else {
                    requests.push_back({std::nullopt, ErrorKind::ConsentViolation,
                                        bounded ? consent_violation("an action naming no resource") : ""});
                }
            }
            for (const Request& r : requests) {
                const auto result = token.verify_rooted(action_for("read", r.resource, acting_for), s.vc, s.anchor);
                const std::string label = consent.name + (token_names_resource ? ", token docs/a, " : ", token -, ") +
                                          r.resource.value_or("<none>");
                if (r.refusal.empty()) {
                    EXPECT_THAT(result, Succeeds()) << label;
                } else {
                    // Matched by prefix because the token's own refusals carry a reason after the
                    // common text, which these cases do not fix.
                    EXPECT_THAT(result, ErrorIs(r.kind, StartsWith(r.refusal))) << label;
                }
            }
        }
    }
}

TEST(DelegationVerification, ActingForMustBeTheTokensPrincipal) {
    // One fixture whose credential acts for kP, so its token is bound to kP, and the default
    // fixture, whose token accepts any asserted principal below.
    const DelegationSetup bound_setup(claims_for(kP));
    const DelegationToken bound = bound_setup.mint(read_write());
    const DelegationSetup unbound_setup;
    const DelegationToken unbound = unbound_setup.mint(read_write());
    const auto mismatch = [](const std::string& asserted) {
        return "acting-for mismatch: the request asserts principal '" + asserted + "', but the token is bound to '" +
               std::string(kP) + "' - `acting_for` must come from the relying party's own verified session";
    };
    struct Case {
        const DelegationSetup* setup;
        const DelegationToken* token;
        std::optional<std::string> acting_for;
        std::string refused;  // empty: passes
    };
    // For a bound token the assertion must equal kP byte for byte: none, kQ and kP with a trailing
    // space are all refused. The unbound token accepts kQ or nothing.
    const std::vector<Case> cases = {
        {&bound_setup, &bound, std::nullopt, mismatch("<none>")},
        {&bound_setup, &bound, kQ, mismatch(kQ)},
        {&bound_setup, &bound, std::string(kP) + " ", mismatch(std::string(kP) + " ")},
        {&bound_setup, &bound, kP, ""},
        {&unbound_setup, &unbound, std::nullopt, ""},
        {&unbound_setup, &unbound, kQ, ""},
    };
    for (const Case& c : cases) {
        const core::Action action = action_for("read", std::nullopt, c.acting_for);
        // The unrooted and rooted paths must agree, so the acting-for rule holds whether or not a
        // credential is supplied.
        for (const auto& result :
             {c.token->verify(action), c.token->verify_rooted(action, c.setup->vc, c.setup->anchor)}) {
            if (c.refused.empty()) {
                EXPECT_THAT(result, Succeeds()) << c.acting_for.value_or("<none>");
            } else {
                EXPECT_THAT(result, ErrorIs(ErrorKind::ActingForMismatch, c.refused));
            }
        }
    }
}

// ---------------------------------------------------------------- the chain's binding

TEST(DelegationVerification, BlockCountMustMatchHopCount) {
    const DelegationSetup s;
    // Two blocks, one per hop: the minted authority block and the second agent's attenuation.
    // Depth 0 on the second scope makes it the last hop allowed.
    const DelegationToken two = attenuated(s.mint(read_write()), read_write(0), s.second);
    DelegationToken cut = two;
    // Removing or adding a record leaves both signed blocks as they are. The message gives the
    // block count first, then the hop count.
    cut.hops.pop_back();
    EXPECT_THAT(cut.verify(action_for("read")),
                ErrorIs(ErrorKind::BiscuitSignature, signature_failure("block count 2 does not match hop count 1")));
    DelegationToken extended = two;
    // A record for the third agent with no block behind it, giving three records against two
    // blocks.
    extended.hops.push_back(DelegationSetup::hop_of(s.third, 2));
    EXPECT_THAT(extended.verify(action_for("read")),
                ErrorIs(ErrorKind::BiscuitSignature, signature_failure("block count 2 does not match hop count 3")));
}

TEST(DelegationVerification, AuthoritySubjectMustBeTheFirstHopsAgent) {
    const DelegationSetup s;
    DelegationToken token = s.mint(read_write());
    // The first record now names the second agent, while the authority block still names the
    // minting agent as its subject.
    token.hops[0].agent_did = s.second.did();
    const std::string expected = signature_failure("authority subject does not match root signer DID");
    EXPECT_THAT(token.verify(action_for("read")), ErrorIs(ErrorKind::BiscuitSignature, expected));
    // Before any attestation is looked at.
    token.hops[0].attestation.clear();
    EXPECT_THAT(token.verify(action_for("read")), ErrorIs(ErrorKind::BiscuitSignature, expected));
}

TEST(DelegationVerification, EveryHopMustBeAttestedAndSignItsBlock) {
    const DelegationSetup s;
    // A valid chain of three hops, verified first so that each refusal below comes from the one
    // edit made to the middle record.
    const DelegationToken chain = s.three_hops();
    ASSERT_THAT(chain.verify(action_for("read")), Succeeds());
    const std::string signer_mismatch = signature_failure("block 1 signer does not match the hop delegation key");
    struct Case {
        std::string name;
        std::function<void(core::Hop&)> edit;
        ::testing::Matcher<const std::expected<void, core::Error>&> expected;
    };
    // Editing part of a record breaks the attestation that binds DID and key, giving
    // DidSignatureInvalid. Another agent's whole identity, or the first agent's, still attests but
    // did not sign block 1, giving the signer mismatch.
    const std::vector<Case> cases = {
        {"key swapped", [&](core::Hop& h) { h.delegation_public = s.third.delegation_public(); },
         ErrorIs(ErrorKind::DidSignatureInvalid)},
        {"key and attestation swapped",
         [&](core::Hop& h) {
             h.delegation_public = s.third.delegation_public();
             h.attestation = s.third.delegation_attestation();
         },
         ErrorIs(ErrorKind::DidSignatureInvalid)},
        {"another agent's whole valid identity",
         [&](core::Hop& h) {
             h.agent_did = s.third.did();
             h.delegation_public = s.third.delegation_public();
             h.attestation = s.third.delegation_attestation();
         },
         ErrorIs(ErrorKind::BiscuitSignature, signer_mismatch)},
        {"agent DID rewritten", [&](core::Hop& h) { h.agent_did = s.third.did(); },
         ErrorIs(ErrorKind::DidSignatureInvalid)},
        {"agent DID and attestation rewritten",
         [&](core::Hop& h) {
             h.agent_did = s.third.did();
             h.attestation = s.third.delegation_attestation();
         },
         ErrorIs(ErrorKind::DidSignatureInvalid)},
        {"attestation truncated", [&](core::Hop& h) { h.attestation.pop_back(); }, ::testing::Not(Succeeds())},
        {"the first agent's identity",
         [&](core::Hop& h) {
             h.agent_did = s.root.did();
             h.delegation_public = s.root.delegation_public();
             h.attestation = s.root.delegation_attestation();
         },
         ErrorIs(ErrorKind::BiscuitSignature, signer_mismatch)},
    };
    for (const Case& c : cases) {
        DelegationToken edited = chain;
        // Every case edits hops[1], the record paired with block 1, so the signer mismatches name
        // block 1.
        c.edit(edited.hops[1]);
        EXPECT_THAT(edited.verify(action_for("read")), c.expected) << c.name;
    }
    // The second hop's record in both places, or the hops' order swapped.
    DelegationToken swapped = chain;
    // With the records swapped, each record's key faces the other agent's block; block 1 is
    // checked first, so its mismatch is the one reported.
    std::swap(swapped.hops[1], swapped.hops[2]);
    EXPECT_THAT(swapped.verify(action_for("read")), ErrorIs(ErrorKind::BiscuitSignature, signer_mismatch));
    DelegationToken doubled = chain;
    // The copied record is a valid identity, yet block 2 was signed by another key. Records are
    // bound to their positions, not accepted as a set.
    doubled.hops[2] = doubled.hops[1];
    EXPECT_THAT(doubled.verify(action_for("read")),
                ErrorIs(ErrorKind::BiscuitSignature,
                        signature_failure("block 2 signer does not match the hop delegation key")));
}

TEST(DelegationVerification, EachLaterBlockMustNameItsHopsAgent) {
    // The second agent signs a block of its own making: correctly signed and
    // attested, but naming another agent, or none (or the same twice).
    const DelegationSetup s;
    const DelegationToken minted = s.mint(read_write());
    const std::string names_not = signature_failure("block 1 does not name the hop agent DID");
    struct Case {
        std::string block;
        std::string expected;  // empty: passes
    };
    // A block naming the third agent and one naming no agent are both refused. Naming the second
    // agent, whose key signed the block and whose record sits at index 1, passes.
    const std::vector<Case> cases = {
        {"hop({third});", names_not},
        {"", names_not},
        {"hop({second});", ""},
    };
    for (const Case& c : cases) {
        // The library refuses a parameter the text does not use.
        biscuit::Params params;
        if (c.block.find("{second}") != std::string::npos) params.emplace("second", biscuit::string(s.second.did()));
        if (c.block.find("{third}") != std::string::npos) params.emplace("third", biscuit::string(s.third.did()));
        // Each block also restricts the operation to read. The read requests satisfy that, so only
        // the hop fact decides the outcome.
        auto block = biscuit::parse_block("check if operation($op), [\"read\"].contains($op);" + c.block, params);
        ASSERT_TRUE(block.has_value()) << c.block;
        // The block is appended as signed by the second agent and paired with two records: the
        // minted token's first and a new one for the second agent.
        const auto token = core::hydrate(fixtures::unhydrated(s.with_block_signed_by(minted, *block, s.second),
                                                              {minted.hops[0], DelegationSetup::hop_of(s.second, 1)}));
        ASSERT_THAT(token, Succeeds());
        if (c.expected.empty()) {
            EXPECT_THAT(token->verify(action_for("read")), Succeeds()) << c.block;
        } else {
            EXPECT_THAT(token->verify(action_for("read")), ErrorIs(ErrorKind::BiscuitSignature, c.expected)) << c.block;
        }
    }
    // Naming an agent twice is refused as soon as the block is read.
    auto twice = biscuit::parse_block("hop({second}); hop({second});", {{"second", biscuit::string(s.second.did())}});
    ASSERT_TRUE(twice.has_value());
    EXPECT_THAT(core::hydrate(fixtures::unhydrated(s.with_block_signed_by(minted, *twice, s.second),
                                                   {minted.hops[0], DelegationSetup::hop_of(s.second, 1)})),
                ErrorIs(ErrorKind::BiscuitSignature, HasSubstr("block 1 states a second fact its template writes once: hop")));
}

TEST(DelegationVerification, LaterBlocksMustBeSignedByTheirHopsKey) {
    const DelegationSetup s;
    const DelegationToken minted = s.mint(read_write());
    // A correct hop fact for the second agent. Only the signing key is wrong in the first case,
    // and only the kind of block in the second.
    auto hop_block = biscuit::parse_block("hop({d});", {{"d", biscuit::string(s.second.did())}});
    ASSERT_TRUE(hop_block.has_value());
    // Signed by the third agent's key, recorded as the second agent's hop.
    const auto foreign = core::hydrate(fixtures::unhydrated(s.with_block_signed_by(minted, *hop_block, s.third),
                                                            {minted.hops[0], DelegationSetup::hop_of(s.second, 1)}));
    ASSERT_THAT(foreign, Succeeds());
    EXPECT_THAT(foreign->verify(action_for("read")),
                ErrorIs(ErrorKind::BiscuitSignature,
                        signature_failure("block 1 signer does not match the hop delegation key")));
    // A block appended with the token's own next key, no third party's.
    auto appended = s.opened(minted).append(*hop_block);
    ASSERT_TRUE(appended.has_value());
    const auto first_party = core::hydrate(
        fixtures::unhydrated(appended->to_bytes(), {minted.hops[0], DelegationSetup::hop_of(s.second, 1)}));
    ASSERT_THAT(first_party, Succeeds());
    EXPECT_THAT(first_party->verify(action_for("read")),
                ErrorIs(ErrorKind::BiscuitSignature, signature_failure("block 1 is not a third-party block")));
}

TEST(DelegationVerification, ChainMayNotBeDeeperThanItsMaximum) {
    // Attenuation refuses to go deeper; a holder appending by hand is caught here.
    const DelegationSetup s;
    // Maximum depth 0: the token may carry its authority block and nothing more.
    const DelegationToken flat = s.mint(read_write(0));
    auto hop_block = biscuit::parse_block("hop({d});", {{"d", biscuit::string(s.second.did())}});
    // The extra block is correctly signed by the second agent and names it, so only the depth rule
    // can refuse. hydrate accepts it, and verify reports depth 1 against maximum 0.
    const auto deeper = core::hydrate(fixtures::unhydrated(s.with_block_signed_by(flat, *hop_block, s.second),
                                                           {flat.hops[0], DelegationSetup::hop_of(s.second, 1)}));
    ASSERT_THAT(deeper, Succeeds());
    EXPECT_THAT(deeper->verify(action_for("read")),
                ErrorIs(ErrorKind::DelegationDepthExceeded, "delegation depth 1 exceeds maximum 0"));
}

TEST(DelegationVerification, TokenWithoutHopsOrWithABrokenRootKey) {
    const DelegationSetup s;
    // A default-constructed token has no records, and verification refuses it as an empty chain
    // under the signature kind.
    EXPECT_THAT(DelegationToken{}.verify(action_for("read")),
                ErrorIs(ErrorKind::BiscuitSignature, signature_failure("empty token chain")));
    DelegationToken broken = s.mint(read_write());
    // 33 bytes is not the length of an Ed25519 public key, so the key is refused as invalid key
    // material. Only the start of the message is fixed.
    broken.hops[0].delegation_public.resize(33, 0);
    EXPECT_THAT(broken.verify(action_for("read")),
                ErrorIs(ErrorKind::InvalidKey, StartsWith("invalid key material: delegation public key invalid: ")));
    // The right length, but no curve point (y = 2): refused as a key, not
    // reported as a signature that does not verify.
    broken.hops[0].delegation_public.assign(32, 0);
    broken.hops[0].delegation_public[0] = 2;
    EXPECT_THAT(broken.verify(action_for("read")), ErrorIs(ErrorKind::InvalidKey,
                                                           "invalid key material: delegation public key invalid: "
                                                           "invalid key: Ed25519 public key is not a curve point"));
    DelegationToken foreign = s.mint(read_write());
    // A well-formed key of another agent parses, but the root signature does not verify under it,
    // so the kind is BiscuitSignature rather than InvalidKey.
    foreign.hops[0].delegation_public = s.second.delegation_public();
    EXPECT_THAT(foreign.verify(action_for("read")), ErrorIs(ErrorKind::BiscuitSignature));
}

// A token keeps the Biscuit it was read as; bytes changed afterwards must be
// read again, never answered with the kept ones.
TEST(DelegationVerification, BytesChangedAfterReadingAreReadAgain) {
    const DelegationSetup s;
    const DelegationToken token = s.mint(read_write());
    DelegationToken swapped = token;
    // Another valid token from the same agent, so the swapped bytes still verify under the first
    // record's key. open_token must return exactly these bytes, not the ones first read.
    swapped.biscuit = s.mint(read_write(1)).biscuit;  // signed by the same agent's key
    const auto opened = core::open_token(swapped);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->to_bytes(), swapped.biscuit);
    DelegationToken flipped = token;
    // Flipping one bit in the middle makes both opening and verification fail, while the original
    // token, whose bytes are unchanged, still verifies.
    flipped.biscuit[flipped.biscuit.size() / 2] ^= 0x01;
    EXPECT_FALSE(core::open_token(flipped).has_value());
    EXPECT_FALSE(flipped.verify(action_for("read")).has_value());
    EXPECT_THAT(token.verify(action_for("read")), Succeeds());
}

TEST(DelegationVerification, HopAgentsOtherThanDidKeyNeedAResolver) {
    DelegationSetup s;
    // A did:web agent with an Ed25519 key. verify_rooted gets no resolver here, so it cannot turn
    // this DID into a key.
    const core::AgentIdentity web =
        fixtures::agent_identity(core::DidWeb{"agents.example", "w1"}, core::KeyAlgorithm::Ed25519);
    // The did:web agent as the second hop, behind a did:key root.
    const DelegationToken token = attenuated(s.mint(read_write()), read_write(0), web);
    EXPECT_THAT(token.verify_rooted(action_for("read"), s.vc, s.anchor),
                ErrorIs(ErrorKind::ResolverRequired, "resolver required for DID method web"));
    // The minting agent itself.
    const auto vc = core::issue_credential(s.anchor, web.did(), claims_for(std::nullopt), std::nullopt);
    ASSERT_THAT(vc, Succeeds());
    const auto minted = DelegationToken::mint(*vc, read_write(), 60, web);
    ASSERT_THAT(minted, Succeeds());
    EXPECT_THAT(minted->verify_rooted(action_for("read"), *vc, s.anchor),
                ErrorIs(ErrorKind::ResolverRequired, "resolver required for DID method web"));
}

// ---------------------------------------------------------------- expiry

TEST(DelegationVerification, TokenIsValidToTheEndOfItsEarliestSignedSecond) {
    // The blocks sign the earliest expiry E to the whole second S and admit
    // the whole of it, so the token is valid up to S.999999999 even past E's
    // own fraction; from S+1 it is expired, the count taken from E.
    const DelegationSetup s;
    // A 600-second root and a 120-second second hop, so the chain expires at the second hop's
    // bound, as the assertion below requires.
    const DelegationToken token = attenuated(s.mint(read_write(), 600), read_write(0), s.second, 120);
    const base::Instant expiry = *token.expires_at();
    ASSERT_EQ(expiry, token.hops[1].expires_at);
    // Three instants around the expiry's second: its start, its last nanosecond, and the start of
    // the next second.
    const base::Instant second{expiry.unix_seconds, 0};
    const base::Instant last_of_second{expiry.unix_seconds, 999'999'999};
    const base::Instant next_second{expiry.unix_seconds + 1, 0};
    struct Case {
        std::string name;
        base::Instant at;
        std::string refused;  // empty: passes
    };
    // The count is whole seconds from E. At the next second it is 1s only when E has no fraction;
    // otherwise less than a second has passed and it reads 0s. 1.5s gives 1s and 61.999999999s
    // gives 61s, so the count is truncated.
    const std::vector<Case> cases = {
        {"a second before", seconds_after(expiry, -1), ""},
        {"start of the signed second", second, ""},
        {"the record's expiry", expiry, ""},
        {"last nanosecond of the signed second", last_of_second, ""},
        {"next second", next_second,
         std::string("delegation token expired ") + (expiry.nanos == 0 ? "1" : "0") + "s ago"},
        {"1.5 seconds after", fixtures::nanos_later(expiry, 1'500'000'000), "delegation token expired 1s ago"},
        {"61.999999999 seconds after", fixtures::nanos_later(expiry, 61'999'999'999),
         "delegation token expired 61s ago"},
    };
    for (const Case& c : cases) {
        for (const bool rooted : {true, false}) {
            SCOPED_TRACE(c.name + (rooted ? ", rooted" : ", unrooted"));
            // The unrooted path, through verify_inner with nullptr and an explicit instant, must
            // give the same answers as the rooted one.
            const auto result = rooted ? token.verify_rooted_at(action_for("read"), s.vc, s.anchor, c.at)
                                       : token.verify_inner(action_for("read"), nullptr, c.at);
            if (c.refused.empty()) {
                EXPECT_THAT(result, Succeeds());
            } else {
                EXPECT_THAT(result, ErrorIs(ErrorKind::TokenExpired, c.refused));
            }
        }
    }
}

TEST(DelegationVerification, MintedTokensPassAtEveryLevelsCeiling) {
    // Autonomy levels 0 to 3, each with its own credential. The token's lifetime is set to that
    // level's ceiling.
    for (const std::uint8_t level : {0, 1, 2, 3}) {
        const DelegationSetup s(fixtures::capability_claims({"read"}, level));
        const std::uint64_t ceiling = core::autonomy_ceiling_secs(level);
        const DelegationToken token = s.mint(Scope::with_budget_and_depth({"read"}, std::nullopt, 1), ceiling);
        // A lifetime at the ceiling gives the token a time bound.
        ASSERT_TRUE(token.time_bound.has_value());
        const base::Instant minted = token.hops[0].issued_at;
        // 0, 1 and ceiling minus 1 seconds after issue must all pass, so a token minted at the
        // ceiling is not taken for one beyond it.
        for (const std::int64_t after : {std::int64_t{0}, std::int64_t{1}, static_cast<std::int64_t>(ceiling) - 1}) {
            EXPECT_THAT(token.verify_rooted_at(action_for("read"), s.vc, s.anchor, seconds_after(minted, after)),
                        Succeeds())
                << int{level} << " +" << after;
        }
    }
}

TEST(DelegationVerification, LifetimeBeyondTheAutonomyCeilingIsRefused) {
    // Tokens the credential's subject wrote itself: one whose time bound lies
    // 60 days out, one without a time bound. Their hop records claim the
    // same 60 days, so only the ceiling can stop them.
    CapabilityClaims claims = fixtures::capability_claims({"read"}, 3);
    // 70 days of credential validity, so the credential outlives the 60-day token and cannot be
    // what refuses it.
    claims.valid_for_secs = 70 * 86'400;
    const DelegationSetup s(claims);
    const base::Instant now = base::now_utc();
    const base::Instant far = seconds_after(now, 60 * 86'400);
    // The root record claims an expiry one minute past the 60-day bound, so the record agrees with
    // the far block.
    core::Hop hop = DelegationSetup::hop_of(s.root, 0);
    hop.expires_at = seconds_after(far, 60);
    // The root facts and operation check of an authority block, without a time check; each case
    // appends its own.
    const std::string grant = "max_depth(1); root_tool(\"read\"); check if operation($op), [\"read\"].contains($op);";
    struct Case {
        std::string name;
        std::string time_check;
        std::string refusal;  // empty: allowed
    };
    // Level 3 allows 300 seconds. This text appears in every refusal, both now and 30 days later.
    const std::string level = "autonomy level 3 permits at most 300s' is not present in parent token";
    // A bound 300s after now passes. A bound 60 days out and a block with no bound are refused as
    // widening the lifetime.
    const std::vector<Case> cases = {
        {"at the ceiling", "check if time($t), $t <= {bound};", ""},
        {"60 days", "check if time($t), $t <= {far};", "scope widening attempt: 'a token lifetime of "},
        {"no bound", "", "scope widening attempt: 'a token lifetime without end, where " + level},
    };
    // The library refuses a parameter the text does not use.
    const auto written = [&](const std::string& time_check) {
        biscuit::Params params;
        if (time_check.find("{bound}") != std::string::npos) {
            // Exactly 300s after now, the level 3 ceiling, which the first case admits.
            params.emplace("bound", core::date_literal(seconds_after(now, 300)));
        }
        if (time_check.find("{far}") != std::string::npos) params.emplace("far", core::date_literal(far));
        // Built from block text and the single root record, so these tokens never pass through
        // DelegationToken::mint.
        return core::hydrate(fixtures::unhydrated(s.signed_by_root(s.authority(grant + time_check, params)), {hop}));
    };
    for (const Case& c : cases) {
        const auto token = written(c.time_check);
        ASSERT_THAT(token, Succeeds()) << c.name;
        const auto now_result = token->verify_rooted_at(action_for("read"), s.vc, s.anchor, now);
        if (c.refusal.empty()) {
            EXPECT_THAT(now_result, Succeeds()) << c.name;
            continue;
        }
        EXPECT_THAT(now_result, ErrorIs(ErrorKind::ScopeWidening, StartsWith(c.refusal))) << c.name;
        EXPECT_THAT(now_result, ErrorIs(ErrorKind::ScopeWidening, HasSubstr(level))) << c.name;
        // Thirty days later the far bound is still 30 days away and stays refused; the unbounded
        // token is refused at any instant.
        const base::Instant later = seconds_after(now, 30 * 86'400);
        EXPECT_THAT(token->verify_rooted_at(action_for("read"), s.vc, s.anchor, later),
                    ErrorIs(ErrorKind::ScopeWidening, HasSubstr(level)))
            << c.name;
    }
    // The bound is held to the instant of verification: the far token is
    // refused until its bound is within the ceiling and the minute allowed
    // for clocks, from then on allowed.
    const auto far_token = written(cases[1].time_check);
    ASSERT_THAT(far_token, Succeeds());
    // The start of far's second, since bounds are compared to the whole second.
    const base::Instant far_second{far.unix_seconds, 0};
    // 361s before that second the remaining lifetime is 361s, one more than the 300s ceiling plus
    // 60s for clocks. At 360s it passes.
    EXPECT_THAT(far_token->verify_rooted_at(action_for("read"), s.vc, s.anchor, seconds_after(far_second, -361)),
                ErrorIs(ErrorKind::ScopeWidening, HasSubstr("a token lifetime of 361s from now")));
    EXPECT_THAT(far_token->verify_rooted_at(action_for("read"), s.vc, s.anchor, seconds_after(far_second, -360)),
                Succeeds());
}

TEST(DelegationVerification, HopRecordExpiryCannotExtendTheBlocks) {
    // Hop records are not signed: a later expires_at in a record changes
    // nothing, since the expiry is decided from the blocks' time bounds. The
    // count starts from the record, which lies ahead, and says 0.
    const DelegationSetup s;
    // A 600-second root and a 60-second second hop, so the earliest signed bound is the second
    // hop's, read from its record before any edit.
    DelegationToken token = attenuated(s.mint(read_write(), 600), read_write(0), s.second, 60);
    const base::Instant block_expiry = token.hops[1].expires_at;
    // Every record is pushed an hour past the signed bound.
    for (core::Hop& hop : token.hops) hop.expires_at = seconds_after(block_expiry, 3600);
    // Two seconds past the signed bound is enough to refuse, whatever the records claim.
    EXPECT_THAT(token.verify_rooted_at(action_for("read"), s.vc, s.anchor, seconds_after(block_expiry, 2)),
                ErrorIs(ErrorKind::TokenExpired, "delegation token expired 0s ago"));
}

// ---------------------------------------------------------------- the action against the blocks

TEST(DelegationVerification, ActionMustBeWithinEveryHop) {
    const DelegationSetup s;
    const DelegationToken chain = s.three_hops();  // read/write, read/write, read
    EXPECT_THAT(chain.verify_rooted(action_for("read"), s.vc, s.anchor), Succeeds());
    // write is dropped by the third hop, and delete, launch and the empty name by every hop. Each
    // refusal names the tool in its message.
    for (const std::string tool : {"write", "delete", "launch", ""}) {
        EXPECT_THAT(chain.verify_rooted(action_for(tool), s.vc, s.anchor),
                    ErrorIs(ErrorKind::ActionDenied, StartsWith("action '" + tool + "' denied by policy: ")))
            << tool;
    }
    // An action without a cost against a chain with an action-cost limit.
    Scope limited = read_write();
    // An action-cost limit on the root, so an action must state a cost to pass.
    limited.max_action_cost = 5;
    const DelegationToken costly = s.mint(limited);
    EXPECT_THAT(costly.verify(action_for("read")), ErrorIs(ErrorKind::ActionDenied));
    // A cost equal to the limit passes, so the limit is inclusive.
    EXPECT_THAT(costly.verify(action_for("read", std::nullopt, std::nullopt, 5)), Succeeds());
    // A later hop's own limit and resources hold too.
    Scope narrower = read_write(0).with_resources({"db/a"});
    // The second hop narrows the cost to 2 and the resources to db/a. Cost 3 passes the root's 5
    // but not this hop's limit, db/b lies outside, and an action naming no resource is refused as
    // well.
    narrower.max_action_cost = 2;
    const DelegationToken held = attenuated(costly, narrower, s.second);
    EXPECT_THAT(held.verify(action_for("read", "db/a", std::nullopt, 2)), Succeeds());
    EXPECT_THAT(held.verify(action_for("read", "db/a", std::nullopt, 3)), ErrorIs(ErrorKind::ActionDenied));
    EXPECT_THAT(held.verify(action_for("read", "db/b", std::nullopt, 2)), ErrorIs(ErrorKind::ActionDenied));
    EXPECT_THAT(held.verify(action_for("read", std::nullopt, std::nullopt, 2)), ErrorIs(ErrorKind::ActionDenied));
}

TEST(DelegationVerification, EnforcementFollowsTheVerifiedRootFields) {
    // The minting agent writes its own authority block: root facts within the
    // claims, and no checks at all. The relying party holds the action to
    // the fields read back all the same.
    const DelegationSetup s;
    // The authority block holds root facts only, with no checks. hydrate reads it, so enforcement
    // must come from the fields read back.
    const auto token = core::hydrate(
        s.forged(s.authority("max_depth(1); root_tool(\"read\"); root_resource(\"db/a\"); max_action_cost(5);")));
    ASSERT_THAT(token, Succeeds());
    // hydrate reads root_tools back from the block's root_tool facts.
    ASSERT_THAT(token->root_tools, ::testing::ElementsAre("read"));
    struct Case {
        core::Action action;
        std::string refusal;  // empty: allowed
    };
    const std::string tool = "the tool is not among the token's root tools";
    const std::string resource = "the resource is not among the token's root resources";
    const std::string cost = "the action's cost is above the token's maximum action cost";
    // Each field is enforced on its own. Another tool, another resource, no resource, cost 6 above
    // 5, and no cost are all refused. db/a/1 is refused too, so a root resource matches exactly
    // here, unlike the prefix matching of consent.
    const std::vector<Case> cases = {
        {action_for("read", "db/a", std::nullopt, 5), ""},
        {action_for("write", "db/a", std::nullopt, 5), tool},
        {action_for("delete", "db/a", std::nullopt, 5), tool},
        {action_for("read", "db/b", std::nullopt, 5), resource},
        {action_for("read", "db/a/1", std::nullopt, 5), resource},
        {action_for("read", std::nullopt, std::nullopt, 5), resource},
        {action_for("read", "db/a", std::nullopt, 6), cost},
        {action_for("read", "db/a"), cost},
    };
    for (const Case& c : cases) {
        const auto result = token->verify_rooted(c.action, s.vc, s.anchor);
        if (c.refusal.empty()) {
            // Within every field, and refused only because the block sets no
            // time bound.
            EXPECT_THAT(result, ErrorIs(ErrorKind::ScopeWidening, HasSubstr("a token lifetime without end")));
        } else {
            // ActionDenied with the reason for the first field the action falls outside.
            EXPECT_THAT(result, ErrorIs(ErrorKind::ActionDenied,
                                        "action '" + c.action.tool + "' denied by policy: " + c.refusal))
                << c.action.tool << " " << c.refusal;
        }
    }
    // Checks that would allow everything are not the template's: the token
    // is not read at all.
    EXPECT_THAT(core::hydrate(s.forged(s.authority("max_depth(1); root_tool(\"read\"); check if true;"))),
                ErrorIs(ErrorKind::BiscuitSignature, StartsWith("biscuit signature invalid: block 0 holds a check")));
}

TEST(DelegationVerification, RequiredGatesMatchTheToolOnly) {
    CapabilityClaims claims = fixtures::capability_claims({"read", "deploy"});
    // The credential requires a keyed approval gate for deploy.
    claims.required_gates = {Gate::approval_key("deploy")};
    const DelegationSetup s(claims);
    const DelegationToken minted =
        s.mint(Scope::with_budget_and_depth({"read", "deploy"}, std::nullopt, 1).require_approval("deploy"));
    // The root requires approval for deploy and the second hop adds approval for read, so gates
    // gather from the hops and from the credential.
    const DelegationToken token = attenuated(
        minted, Scope::with_budget_and_depth({"read", "deploy"}, std::nullopt, 0).require_approval("read"), s.second);
    // For deploy, the token's approval comes before the credential's keyed gate.
    EXPECT_EQ(token.required_gates("deploy"),
              (std::vector<Gate>{Gate::approval("deploy"), Gate::approval_key("deploy")}));
    EXPECT_EQ(token.required_gates("read"), (std::vector<Gate>{Gate::approval("read")}));
    EXPECT_TRUE(token.required_gates("write").empty());
    // Tool names compare exactly: capitalised Deploy and the empty name get no gates.
    EXPECT_TRUE(token.required_gates("Deploy").empty());
    EXPECT_TRUE(token.required_gates("").empty());
    // The credential's gate covers deploy only, so a token requiring no approval gets no gates for
    // read.
    EXPECT_TRUE(s.mint(Scope::with_budget_and_depth({"read"}, std::nullopt, 0)).required_gates("read").empty());
}

}  // namespace
