// The credential's approval gates against tokens its holder wrote without
// mint(): every rooted check (the token alone, a presentation, an A2A
// header) refuses a token that lacks one, so that a relying party asking the
// token which gates a tool needs is never told "none" when the credential
// says otherwise.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/approval/gated_verification.hpp"
#include "core/delegation/a2a.hpp"
#include "core/delegation/pop_fixture.hpp"

namespace {

using namespace orvane;
using core::DelegationToken;
using core::ErrorKind;
using core::Gate;
using fixtures::action_for;
using fixtures::DelegationSetup;
using fixtures::ErrorIs;
using fixtures::Succeeds;

using VoidResult = std::expected<void, core::Error>;

const std::string kAudience = "rp.example";

// A credential for read and deploy whose claims gate deploy on the anchor's
// approval.
core::CapabilityClaims gated_claims() {
    core::CapabilityClaims claims = fixtures::capability_claims({"read", "deploy"});
    claims.required_gates = {Gate::approval("deploy")};
    return claims;
}

// A token the credential's holder wrote and signed itself: the template's
// authority block for read and deploy with `gates` as its only gate facts,
// and hop 0's record to match, read back from its CBOR form as a relying
// party reads it.
DelegationToken holder_written(const DelegationSetup& s, const std::string& gates) {
    core::Hop hop = DelegationSetup::hop_of(s.root, 0);
    hop.tools = {"deploy", "read"};
    const std::string statements =
        "max_depth(1); root_tool(\"deploy\"); root_tool(\"read\");"
        "check if operation($op), [\"deploy\", \"read\"].contains($op); check if time($t), $t <= {expiry};" +
        gates;
    const biscuit::BlockContent block = s.authority(statements, {{"expiry", core::date_literal(hop.expires_at)}});
    auto read = DelegationToken::from_cbor(fixtures::unhydrated(s.signed_by_root(block), {hop}).to_cbor());
    if (!read) throw std::runtime_error("holder-written token: " + read.error().message());
    return std::move(*read);
}

// Each rooted check a relying party may call, as it would receive the token.
std::vector<std::pair<std::string, std::function<VoidResult(const DelegationToken&, const core::Action&)>>>
rooted_checks(const DelegationSetup& s) {
    const auto presented = [&s](const DelegationToken& token) {
        auto presentation =
            core::Presentation::create(token, s.vc, fixtures::challenge_at(base::now_utc(), kAudience), s.root);
        if (!presentation) throw std::runtime_error("present: " + presentation.error().message());
        return std::move(*presentation);
    };
    return {
        {"verify_rooted",
         [&s](const DelegationToken& t, const core::Action& a) { return t.verify_rooted(a, s.vc, s.anchor); }},
        {"verify_rooted_at",
         [&s](const DelegationToken& t, const core::Action& a) {
             return t.verify_rooted_at(a, s.vc, s.anchor, base::now_utc());
         }},
        {"verify_presentation",
         [&s, presented](const DelegationToken& t, const core::Action& a) {
             const core::Presentation p = presented(t);
             return core::verify_presentation(p.token, a, s.vc, s.anchor, p.proof, p.proof.challenge, 60);
         }},
        {"verify_a2a",
         [&s, presented](const DelegationToken& t, const core::Action& a) -> VoidResult {
             auto received = core::from_a2a_header(core::to_a2a_header(presented(t)));
             if (!received) return std::unexpected(received.error());
             return core::verify_a2a(*received, a, s.anchor, kAudience, 60);
         }},
    };
}

TEST(DelegationVerification, TokensLackingTheCredentialsGatesAreRefused) {
    const DelegationSetup s(gated_claims());
    const std::string lacking = "scope widening attempt: 'approval gate on deploy' is not present in parent token";
    struct Case {
        std::string gates;
        std::vector<Gate> reported;  // what the token says deploy needs
        bool refused;
    };
    const std::vector<Case> cases = {
        {"", {}, true},
        {"gate(\"approval-key\", \"deploy\");", {Gate::approval_key("deploy")}, true},
        {"gate(\"approval\", \"read\");", {}, true},
        {"gate(\"approval\", \"deploy\");", {Gate::approval("deploy")}, false},
        {"gate(\"approval-key\", \"deploy\"); gate(\"approval\", \"deploy\");",
         {Gate::approval("deploy"), Gate::approval_key("deploy")},
         false},
    };
    for (const Case& c : cases) {
        const DelegationToken token = holder_written(s, c.gates);
        EXPECT_EQ(token.required_gates("deploy"), c.reported) << c.gates;
        for (const auto& [name, check] : rooted_checks(s)) {
            // Whichever tool is asked for: the token misstates what the
            // credential requires.
            for (const std::string tool : {"read", "deploy"}) {
                const VoidResult verdict = check(token, action_for(tool));
                if (c.refused) {
                    EXPECT_THAT(verdict, ErrorIs(ErrorKind::ScopeWidening, lacking)) << c.gates << " " << name;
                } else {
                    EXPECT_THAT(verdict, Succeeds()) << c.gates << " " << name << " " << tool;
                }
            }
        }
    }
    // A gate a later block adds does not stand in for the authority block's.
    const DelegationToken handed_on = fixtures::attenuated(
        holder_written(s, ""),
        core::Scope::with_budget_and_depth({"read", "deploy"}, std::nullopt, 0).require_approval("deploy"), s.second);
    EXPECT_EQ(handed_on.required_gates("deploy"), std::vector{Gate::approval("deploy")});
    EXPECT_THAT(handed_on.verify_rooted(action_for("read"), s.vc, s.anchor),
                ErrorIs(ErrorKind::ScopeWidening, lacking));
}

TEST(DelegationVerification, MintedTokensCarryTheCredentialsGates) {
    // Whatever the requested scope says, minting writes the claims' gates,
    // and so do attenuated tokens, which keep the authority block.
    const DelegationSetup s(gated_claims());
    const DelegationToken minted = s.mint(core::Scope::with_budget_and_depth({"read", "deploy"}, std::nullopt, 1));
    const DelegationToken handed_on =
        fixtures::attenuated(minted, core::Scope::with_budget_and_depth({"read"}, std::nullopt, 0), s.second);
    for (const DelegationToken& token : {minted, handed_on}) {
        EXPECT_EQ(token.required_gates("deploy"), std::vector{Gate::approval("deploy")});
        EXPECT_THAT(token.verify_rooted(action_for("read"), s.vc, s.anchor), Succeeds());
        const auto read = DelegationToken::from_cbor(token.to_cbor());
        ASSERT_THAT(read, Succeeds());
        EXPECT_THAT(read->verify_rooted(action_for("read"), s.vc, s.anchor), Succeeds());
    }
    // Gated verification still asks for the approval.
    const std::vector<std::string> kinds = {"approval"};
    EXPECT_THAT(core::verify_rooted_gated(minted, action_for("deploy"), s.vc, s.anchor, {}, kinds, 0),
                ErrorIs(ErrorKind::ActionDenied, ::testing::HasSubstr("requires human approval")));
}

}  // namespace
