// Hop records against the blocks that sign them: a record read from outside
// states what its block states (tools, resources, budget, action-cost limit,
// expiry, position), or the token is refused as it is read, by itself and
// inside a presentation or an A2A header. What no block signs is the
// presenter's to write.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/delegation/a2a.hpp"
#include "core/delegation/pop_fixture.hpp"

namespace {

using namespace orvane;
using core::DelegationToken;
using core::ErrorKind;
using core::Hop;
using core::Scope;
using fixtures::action_for;
using fixtures::attenuated;
using fixtures::DelegationSetup;
using fixtures::ErrorIs;
using fixtures::PopChain;
using fixtures::secs_later;
using fixtures::Succeeds;
using ::testing::HasSubstr;

const base::Instant k2099{4'070'908'800, 0};  // 2099-01-01T00:00:00Z

// The token with one hop record changed, read back from its CBOR form.
std::expected<DelegationToken, core::Error> read_edited(const DelegationToken& token, std::size_t hop,
                                                        const std::function<void(Hop&)>& edit) {
    DelegationToken edited = token;
    edit(edited.hops[hop]);
    return DelegationToken::from_cbor(edited.to_cbor());
}

std::string differs(std::size_t hop, std::string_view field) {
    return "hop " + std::to_string(hop) + " record differs from its signed block: " + std::string(field);
}

// Each field a block signs, changed in a record of a chain whose three hops
// set every one of them (PopChain: resources, budgets and cost limits).
struct Edit {
    std::size_t hop;
    std::string field;
    std::function<void(Hop&)> edit;
};

std::vector<Edit> signed_field_edits() {
    return {
        // Wider than the authority block, and narrower.
        {0, "tools", [](Hop& h) { h.tools.push_back("delete"); }},
        {0, "tools", [](Hop& h) { h.tools = {"read"}; }},
        {0, "resources", [](Hop& h) { h.resources.push_back("db/admin"); }},
        {0, "resources", [](Hop& h) { h.resources.clear(); }},
        {0, "budget_usd", [](Hop& h) { h.budget_usd = 1000; }},
        {0, "budget_usd", [](Hop& h) { h.budget_usd.reset(); }},
        {0, "max_action_cost", [](Hop& h) { h.max_action_cost = 500; }},
        {0, "max_action_cost", [](Hop& h) { h.max_action_cost.reset(); }},
        {0, "expires_at", [](Hop& h) { h.expires_at = k2099; }},
        {0, "expires_at", [](Hop& h) { h.expires_at = secs_later(h.expires_at, 1); }},
        {0, "depth", [](Hop& h) { h.depth = 1; }},
        // A tool the parent's block holds but this hop's refuses.
        {1, "tools", [](Hop& h) { h.tools.push_back("delete"); }},
        {1, "resources", [](Hop& h) { h.resources.push_back("db/users"); }},
        {1, "resources", [](Hop& h) { h.resources.clear(); }},
        {1, "max_action_cost", [](Hop& h) { h.max_action_cost = 50; }},
        {1, "max_action_cost", [](Hop& h) { h.max_action_cost.reset(); }},
        {1, "expires_at", [](Hop& h) { h.expires_at = secs_later(h.expires_at, -1); }},
        {1, "depth", [](Hop& h) { h.depth = 2; }},
        {2, "tools",
         [](Hop& h) {
             h.tools = {"read", "write"};
         }},
        {2, "tools", [](Hop& h) { h.tools.clear(); }},
        {2, "resources", [](Hop& h) { h.resources = {"db/"}; }},
        {2, "max_action_cost", [](Hop& h) { h.max_action_cost = 6; }},
        {2, "expires_at", [](Hop& h) { h.expires_at = k2099; }},
        {2, "depth", [](Hop& h) { h.depth = 0; }},
    };
}

TEST(DelegationHopRecords, EditedSignedFieldsAreRefusedWhenRead) {
    const PopChain chain;
    ASSERT_THAT(DelegationToken::from_cbor(chain.leaf.to_cbor()), Succeeds());
    for (const Edit& e : signed_field_edits()) {
        EXPECT_THAT(read_edited(chain.leaf, e.hop, e.edit),
                    ErrorIs(ErrorKind::Cbor, HasSubstr("biscuit signature invalid: " + differs(e.hop, e.field))))
            << e.hop << " " << e.field;
    }
}

TEST(DelegationHopRecords, PresentationsAndHeadersCarryingAnEditedRecordAreRefused) {
    const PopChain chain;
    const core::Presentation honest = chain.present(fixtures::challenge_at(base::now_utc()));
    ASSERT_THAT(core::Presentation::from_cbor(honest.to_cbor()), Succeeds());
    for (const Edit& e : signed_field_edits()) {
        core::Presentation edited = honest;
        e.edit(edited.token.hops[e.hop]);
        const std::string refusal = differs(e.hop, e.field);
        EXPECT_THAT(core::Presentation::from_cbor(edited.to_cbor()), ErrorIs(ErrorKind::Cbor, HasSubstr(refusal)))
            << refusal;
        EXPECT_THAT(core::from_a2a_header(core::to_a2a_header(edited)), ErrorIs(ErrorKind::Cbor, HasSubstr(refusal)))
            << refusal;
    }
}

TEST(DelegationHopRecords, RecordsCompareAsTheBlocksHoldThem) {
    // Tools and resources are sets in the blocks, expiries whole seconds: a
    // record that lists the same set in another order or with repeats, or
    // moves its expiry within the second, states what its block states.
    const PopChain chain;
    const core::Action action = chain.action;
    const std::vector<std::pair<std::size_t, std::function<void(Hop&)>>> same = {
        {0,
         [](Hop& h) {
             h.tools = {"write", "read", "write"};
         }},
        {0,
         [](Hop& h) {
             h.resources = {"db/users", "db/orders"};
         }},
        {1,
         [](Hop& h) {
             h.tools = {"write", "read"};
         }},
        {2,
         [](Hop& h) {
             h.resources = {"db/orders", "db/orders"};
         }},
        {2, [](Hop& h) { h.expires_at.nanos = 0; }},
    };
    for (const auto& [hop, edit] : same) {
        const auto read = read_edited(chain.leaf, hop, edit);
        ASSERT_THAT(read, Succeeds()) << hop;
        EXPECT_THAT(read->verify_rooted(action, chain.s.vc, chain.s.anchor), Succeeds()) << hop;
    }
    // A hop that hands on no tool at all, and hops without resources or a
    // cost limit, whose blocks then hold no such check.
    const DelegationSetup s;
    const DelegationToken open = s.mint(Scope::with_budget_and_depth({"read"}, std::nullopt, 2));
    const DelegationToken none = attenuated(attenuated(open, Scope::with_budget_and_depth({"read"}, 5, 1), s.second),
                                            Scope::with_budget_and_depth({}, std::nullopt, 0), s.third);
    const auto read = DelegationToken::from_cbor(none.to_cbor());
    ASSERT_THAT(read, Succeeds());
    EXPECT_EQ(read->hops, none.hops);
}

TEST(DelegationHopRecords, WhatNoBlockSignsIsThePresentersClaim) {
    // issued_at, and the budget of a hop after the first, are carried as
    // written, and change no decision.
    const PopChain chain;
    const std::vector<std::pair<std::size_t, std::function<void(Hop&)>>> claims = {
        {0, [](Hop& h) { h.issued_at = k2099; }},
        {2,
         [](Hop& h) {
             h.issued_at = base::Instant{0, 0};
         }},
        {1, [](Hop& h) { h.budget_usd = 4'294'967'295u; }},
        {2, [](Hop& h) { h.budget_usd.reset(); }},
    };
    for (const auto& [hop, edit] : claims) {
        const auto read = read_edited(chain.leaf, hop, edit);
        ASSERT_THAT(read, Succeeds()) << hop;
        EXPECT_THAT(read->verify_rooted(chain.action, chain.s.vc, chain.s.anchor), Succeeds()) << hop;
        EXPECT_THAT(read->verify_rooted(action_for("write"), chain.s.vc, chain.s.anchor),
                    ErrorIs(ErrorKind::ActionDenied))
            << hop;
    }
}

// `count` did:key agents after the setup's root.
std::vector<core::AgentIdentity> agents(std::size_t count) {
    std::vector<core::AgentIdentity> out;
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(fixtures::agent_identity(core::DidKey{}, core::KeyAlgorithm::Ed25519));
    }
    return out;
}

TEST(DelegationHopRecords, HonestChainsOfOneThreeAndEightHopsReadAndVerify) {
    // Each hop narrows differently: resources on some, a cost limit on some,
    // lifetimes longer than the parent's (clamped to it) and shorter.
    core::CapabilityClaims claims = fixtures::capability_claims({"read", "write", "delete"});
    claims.max_delegation_depth = 7;
    claims.budget_usd = 1000;
    const DelegationSetup s(claims);
    const std::vector<core::AgentIdentity> receivers = agents(7);
    const core::Action action = action_for("read", "db/a", std::nullopt, 1);
    for (const std::size_t hops : {1u, 3u, 8u}) {
        DelegationToken token = s.mint(
            Scope::with_budget_and_depth({"write", "read", "delete"}, 900, 7).with_resources({"db/b", "db/a"}), 900);
        for (std::size_t i = 1; i < hops; ++i) {
            Scope narrow = Scope::with_budget_and_depth({"read", "write"}, 800 - 100 * static_cast<unsigned>(i), 7);
            if (i % 2 == 1) narrow = std::move(narrow).with_resources({"db/a"});
            if (i % 3 == 1) narrow.max_action_cost = 20 - static_cast<unsigned>(i);
            token = attenuated(token, narrow, receivers[i - 1], i % 2 == 0 ? 3600 : 600 - 10 * i);
        }
        ASSERT_EQ(token.hops.size(), hops);
        const auto read = DelegationToken::from_cbor(token.to_cbor());
        ASSERT_THAT(read, Succeeds()) << hops;
        EXPECT_EQ(read->hops, token.hops);
        EXPECT_EQ(read->to_cbor(), token.to_cbor());
        EXPECT_THAT(read->verify_rooted(action, s.vc, s.anchor), Succeeds()) << hops;
    }
}

TEST(DelegationHopRecords, AnExpiredTokenStaysExpired) {
    // Past its expiry the token is refused as expired; moving hop 0's expiry
    // to 2099 no longer turns that into a denial of the action (the block's
    // time check), because the moved record is refused as it is read.
    const PopChain chain;
    const base::Instant after = secs_later(*chain.leaf.expires_at(), 30);
    const auto read = DelegationToken::from_cbor(chain.leaf.to_cbor());
    ASSERT_THAT(read, Succeeds());
    EXPECT_THAT(read->verify_rooted_at(chain.action, chain.s.vc, chain.s.anchor, after),
                ErrorIs(ErrorKind::TokenExpired));
    EXPECT_THAT(read_edited(chain.minted, 0, [](Hop& h) { h.expires_at = k2099; }),
                ErrorIs(ErrorKind::Cbor, HasSubstr(differs(0, "expires_at"))));
}

}  // namespace
