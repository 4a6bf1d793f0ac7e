// Expiry follows the whole second the blocks sign. A hop record's fraction
// of a second is signed by nothing (proof of possession covers the Biscuit
// bytes only), so anyone who carries a token or an A2A header can rewrite
// it: every path that decides expiry must give the answer of the blocks'
// own time checks, which admit the whole signed second, whatever fraction a
// record claims. The fraction may shape the refusal's count, never the
// verdict.

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "core/delegation/a2a.hpp"
#include "core/delegation/pop_fixture.hpp"

namespace {

using namespace orvane;
using core::DelegationToken;
using core::ErrorKind;
using core::Presentation;
using fixtures::challenge_at;
using fixtures::DelegationSetup;
using fixtures::ErrorIs;
using fixtures::nanos_later;
using fixtures::PopChain;
using fixtures::secs_later;
using fixtures::Succeeds;

using VoidResult = std::expected<void, core::Error>;
using ResultMatcher = ::testing::Matcher<const VoidResult&>;

const base::Instant k2099{4'070'908'800, 0};  // 2099-01-01T00:00:00Z
constexpr std::uint32_t kFractions[] = {0, 500'000'000, 999'999'999};

ResultMatcher expired(const std::string& seconds) {
    return ErrorIs(ErrorKind::TokenExpired, "delegation token expired " + seconds + "s ago");
}

// The presentation with every hop record's expiry moved within its second.
Presentation with_fraction(Presentation presentation, std::uint32_t fraction) {
    for (core::Hop& hop : presentation.token.hops) hop.expires_at.nanos = fraction;
    return presentation;
}

// A path that decides a token's expiry at a given instant, fed with a
// presentation that was edited and read back.
struct Path {
    std::string name;
    std::function<VoidResult(const PopChain&, const Presentation&, base::Instant)> verify;
};

std::vector<Path> fixed_instant_paths() {
    return {
        {"unrooted", [](const PopChain& chain, const Presentation& p,
                        base::Instant at) { return p.token.verify_inner(chain.action, nullptr, at); }},
        {"rooted",
         [](const PopChain& chain, const Presentation& p, base::Instant at) {
             return p.token.verify_rooted_at(chain.action, chain.s.vc, chain.s.anchor, at);
         }},
        {"presentation from CBOR",
         [](const PopChain& chain, const Presentation& p, base::Instant at) {
             auto read = Presentation::from_cbor(p.to_cbor());
             if (!read) return VoidResult(std::unexpected(read.error()));
             return read->verify_at(chain.action, chain.s.anchor, p.proof.challenge, 60, at);
         }},
        {"proof and token apart",
         [](const PopChain& chain, const Presentation& p, base::Instant at) {
             return core::verify_presentation_at(p.token, chain.action, chain.s.vc, chain.s.anchor, p.proof,
                                                 p.proof.challenge, 60, at);
         }},
        {"A2A header",
         [](const PopChain& chain, const Presentation& p, base::Instant at) {
             auto read = core::from_a2a_header(core::to_a2a_header(p));
             if (!read) return VoidResult(std::unexpected(read.error()));
             return read->verify_at(chain.action, chain.s.anchor, read->proof.challenge, 60, at);
         }},
    };
}

TEST(DelegationExpiry, TheSignedSecondDecidesWhateverFractionTheRecordsClaim) {
    const PopChain chain;
    // Every hop of the chain ends with the minted one: one signed second S.
    const std::int64_t signed_second = chain.leaf.hops.front().expires_at.unix_seconds;
    for (const core::Hop& hop : chain.leaf.hops) ASSERT_EQ(hop.expires_at.unix_seconds, signed_second);
    const base::Instant second_start{signed_second, 0};
    const Presentation honest = chain.present(challenge_at(second_start));

    struct Case {
        std::int64_t nanos_into_second;  // from S.000000000
        std::uint32_t fraction;          // of every hop record's expiry
        std::string refused_seconds;     // empty: allowed
    };
    std::vector<Case> cases;
    for (const std::uint32_t fraction : kFractions) {
        for (const std::int64_t inside : {std::int64_t{0}, std::int64_t{500'000'000}, std::int64_t{999'999'999}}) {
            cases.push_back({inside, fraction, ""});
        }
    }
    // Past the second: counted from the record's expiry, fractions dropped.
    cases.insert(cases.end(), {
                                  {1'000'000'000, 0, "1"},
                                  {1'000'000'000, 500'000'000, "0"},
                                  {1'000'000'000, 999'999'999, "0"},
                                  {1'500'000'000, 0, "1"},
                                  {1'500'000'000, 500'000'000, "1"},
                                  {1'500'000'000, 999'999'999, "0"},
                                  {3'000'000'000, 999'999'999, "2"},
                              });
    for (const Path& path : fixed_instant_paths()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(path.name + " at S+" + std::to_string(c.nanos_into_second) + "ns, record ." +
                         std::to_string(c.fraction));
            const base::Instant at = nanos_later(second_start, c.nanos_into_second);
            const Presentation edited = with_fraction(honest, c.fraction);
            const auto result = path.verify(chain, edited, at);
            if (c.refused_seconds.empty()) {
                EXPECT_THAT(result, Succeeds());
            } else {
                EXPECT_THAT(result, expired(c.refused_seconds));
            }
        }
    }
}

TEST(DelegationExpiry, WallClockPathsFollowTheBlocksNotTheRecords) {
    // No fixed instant here, so the records are made to disagree with their
    // blocks by whole seconds (possible only for a token held in memory:
    // reading refuses such a record). The verdict follows the blocks.
    const PopChain chain;
    const base::Instant now = base::now_utc();
    const core::PopChallenge challenge = challenge_at(now);

    // Blocks signed for ten minutes; records claiming the token ended 30s ago.
    Presentation alive = chain.present(challenge);
    for (core::Hop& hop : alive.token.hops) hop.expires_at = secs_later(now, -30);

    // A block signed to end 30s ago; its record claiming 2099. The count
    // starts from the record's expiry, which lies ahead: it says 0, never a
    // negative number.
    const DelegationSetup s;
    const DelegationToken lapsed_token = s.read_token_bounded(secs_later(now, -30), k2099);
    auto lapsed = Presentation::create(lapsed_token, s.vc, challenge, s.root);
    ASSERT_THAT(lapsed, Succeeds());

    struct Case {
        std::string name;
        std::function<VoidResult(const Presentation&, const core::Action&, const core::TrustAnchor&)> verify;
    };
    const std::vector<Case> paths = {
        {"unrooted",
         [](const Presentation& p, const core::Action& a, const core::TrustAnchor&) { return p.token.verify(a); }},
        {"rooted", [](const Presentation& p, const core::Action& a,
                      const core::TrustAnchor& anchor) { return p.token.verify_rooted(a, p.credential, anchor); }},
        {"presentation", [&](const Presentation& p, const core::Action& a,
                             const core::TrustAnchor& anchor) { return p.verify(a, anchor, challenge, 60); }},
        {"A2A", [](const Presentation& p, const core::Action& a,
                   const core::TrustAnchor& anchor) { return core::verify_a2a(p, a, anchor, "rp.example", 60); }},
    };
    for (const Case& path : paths) {
        SCOPED_TRACE(path.name);
        EXPECT_THAT(path.verify(alive, chain.action, chain.s.anchor), Succeeds());
        EXPECT_THAT(path.verify(*lapsed, fixtures::action_for("read"), s.anchor), expired("0"));
    }
}

TEST(DelegationExpiry, ReadingKeepsTheRecordsFractionForAudit) {
    // The fraction is carried as written: the audit view shows it, and the
    // token written again states it.
    const PopChain chain;
    for (const std::uint32_t fraction : kFractions) {
        DelegationToken edited = chain.leaf;
        edited.hops[2].expires_at.nanos = fraction;
        const auto read = DelegationToken::from_cbor(edited.to_cbor());
        ASSERT_THAT(read, Succeeds()) << fraction;
        EXPECT_EQ(read->chain().entries[2].expires_at, edited.hops[2].expires_at);
        EXPECT_EQ(read->to_cbor(), edited.to_cbor());
    }
}

}  // namespace
