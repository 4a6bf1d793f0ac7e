/*
 * Runs one delegation token through its whole life: minting from the fixture's credential,
 * attenuating it twice to further agents, and verifying each hop against the credential and
 * anchor. It then round-trips the deepest token through CBOR and expects the decoded copy to
 * encode to the same bytes and still verify.
 */
#include <gtest/gtest.h>

#include "core/delegation/delegation_chain.hpp"

namespace {

using namespace orvane;
using core::DelegationToken;
using core::ErrorKind;
using core::Scope;
using fixtures::action_for;
using fixtures::attenuated;
using fixtures::DelegationSetup;
using fixtures::ErrorIs;
using fixtures::Succeeds;

TEST(DelegationToken, MintAttenuateVerifyRooted) {
    const DelegationSetup s;
    const DelegationToken minted = s.mint(Scope::with_budget_and_depth({"read", "write"}, 100, 2));
    EXPECT_EQ(minted.depth(), 0u);
    EXPECT_EQ(minted.vc_id, s.vc.id);
    EXPECT_EQ(minted.root_tools, (std::vector<std::string>{"read", "write"}));
    const DelegationToken second = attenuated(minted, Scope::with_budget_and_depth({"read", "write"}, 50, 1), s.second);
    const DelegationToken third = attenuated(second, Scope::with_budget_and_depth({"read"}, 10, 0), s.third);
    EXPECT_EQ(third.depth(), 2u);
    EXPECT_THAT(third.verify_rooted(action_for("read"), s.vc, s.anchor), Succeeds());
    // The third hop kept only read, so write is refused at depth 2 even though the root and the
    // second hop still grant it.
    EXPECT_THAT(third.verify_rooted(action_for("write"), s.vc, s.anchor), ErrorIs(ErrorKind::ActionDenied));
    EXPECT_THAT(second.verify_rooted(action_for("write"), s.vc, s.anchor), Succeeds());

    auto back = DelegationToken::from_cbor(third.to_cbor());
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(back->to_cbor(), third.to_cbor());
    EXPECT_THAT(back->verify_rooted(action_for("read"), s.vc, s.anchor), Succeeds());
}

}  // namespace
