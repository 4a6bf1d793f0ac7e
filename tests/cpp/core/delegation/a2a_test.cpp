// The A2A identity header: the prefix and body rules of reading it, the
// receiving agent's check against the challenge the header carries, and
// every one-character change of a header.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/base64.hpp"
#include "core/delegation/a2a.hpp"
#include "core/delegation/pop_fixture.hpp"

namespace {

using namespace orvane;
using base::Bytes;
using base::Instant;
using core::Action;
using core::ErrorKind;
using core::from_a2a_header;
using core::PopChallenge;
using core::Presentation;
using core::to_a2a_header;
using core::verify_a2a;
using fixtures::challenge_at;
using fixtures::ErrorIs;
using fixtures::PopChain;
using fixtures::secs_later;
using fixtures::Succeeds;

using VoidResult = std::expected<void, core::Error>;
using ResultMatcher = ::testing::Matcher<const VoidResult&>;

// Thirteen characters, the dot included. The first 12 are the prefix without its dot.
constexpr std::string_view kPrefix = "Orvane-A2A/1.";
const std::string kAudience = "agent-b.example";

// Builds a matcher for the full message of a proof-of-possession failure with the given reason.
ResultMatcher PopFails(std::string_view reason) {
    return ErrorIs(ErrorKind::ProofOfPossessionFailed, "proof of possession failed: " + std::string(reason));
}

const std::string kWrongAudience = "a2a header audience does not match this verifier";

// Builds the message that every header read error carries, for the field `a2a_header`.
std::string header_error(std::string_view detail) {
    return "value out of bounds for field 'a2a_header': " + std::string(detail);
}

const std::string kMissingPrefix = header_error("missing 'Orvane-A2A/1.' scheme prefix");
const std::string kBadBody = header_error("invalid base64url body: invalid Base64 encoding");

// A presentation whose header ends in "=" padding: the audience is
// lengthened until the CBOR length leaves a remainder by three.
Presentation padded_presentation(const PopChain& chain) {
    // Base64 writes "=" padding only when the byte count is not a multiple of three. Each extra
    // 'x' in the audience changes the CBOR length, and a new presentation is made until the length
    // leaves a remainder.
    std::string audience = kAudience;
    for (;; audience += "x") {
        Presentation presentation = chain.present(challenge_at(base::now_utc(), audience));
        if (presentation.to_cbor().size() % 3 != 0) return presentation;
    }
}

TEST(A2aHeader, CarriesThePresentationAsPaddedUrlSafeBase64AfterThePrefix) {
    const PopChain chain;
    const Presentation presentation = padded_presentation(chain);
    const Bytes cbor = presentation.to_cbor();
    const std::string header = to_a2a_header(presentation);

    ASSERT_TRUE(header.starts_with(kPrefix));
    std::string body = header.substr(kPrefix.size());
    EXPECT_TRUE(body.ends_with("="));
    // The header has no standard-alphabet characters and no whitespace or line breaks.
    EXPECT_EQ(body.find_first_of("+/ \r\n"), std::string::npos);
    // The standard alphabet's "+" and "/" written as "-" and "_".
    std::ranges::replace(body, '-', '+');
    std::ranges::replace(body, '_', '/');
    EXPECT_EQ(body, base::base64_std_encode(cbor));

    auto back = from_a2a_header(header);
    ASSERT_THAT(back, Succeeds());
    EXPECT_EQ(back->to_cbor(), cbor);
    EXPECT_EQ(back->token.hops, presentation.token.hops);
    EXPECT_EQ(back->token.biscuit, presentation.token.biscuit);
    EXPECT_EQ(back->credential, presentation.credential);
    EXPECT_EQ(back->proof, presentation.proof);
    // Writing a read presentation again must give the same header byte for byte.
    EXPECT_EQ(to_a2a_header(*back), header);
    // The expected audience is taken from the embedded challenge, with a maximum age of 60
    // seconds.
    EXPECT_THAT(verify_a2a(*back, chain.action, chain.s.anchor, back->proof.challenge.audience.value(), 60),
                Succeeds());
}

TEST(A2aHeader, ReadingRefusesAnotherPrefixOrALooseBody) {
    const PopChain chain;
    const std::string header = to_a2a_header(padded_presentation(chain));
    const std::string body = header.substr(kPrefix.size());
    ASSERT_TRUE(body.ends_with("="));
    // The body up to its first "=", with all padding removed.
    const std::string unpadded = body.substr(0, body.find('='));

    struct Case {
        std::string name;
        std::string header;
        ::testing::Matcher<const std::expected<Presentation, core::Error>&> expected;
    };
    const auto out_of_bounds = [](const std::string& message) { return ErrorIs(ErrorKind::OutOfBounds, message); };
    // The prefix is compared exactly: case, dot and version all count, and nothing may come before
    // it. The body must be strict, padded, URL-safe Base64 with nothing trailing. An empty body
    // decodes and then fails as CBOR.
    const std::vector<Case> cases = {
        {"nothing", "", out_of_bounds(kMissingPrefix)},
        {"the prefix in lower case", "orvane-a2a/1." + body, out_of_bounds(kMissingPrefix)},
        {"the prefix without its dot", "Orvane-A2A/1" + body, out_of_bounds(kMissingPrefix)},
        {"the prefix cut short", std::string(kPrefix.substr(0, 12)), out_of_bounds(kMissingPrefix)},
        {"another version", "Orvane-A2A/2." + body, out_of_bounds(kMissingPrefix)},
        {"a space before the prefix", " " + header, out_of_bounds(kMissingPrefix)},
        {"a scheme word before the prefix", "Bearer " + header, out_of_bounds(kMissingPrefix)},
        {"a space after the prefix", std::string(kPrefix) + " " + body, out_of_bounds(kBadBody)},
        {"padding removed", std::string(kPrefix) + unpadded, out_of_bounds(kBadBody)},
        {"a padding character too many", header + "=", out_of_bounds(kBadBody)},
        {"a line break at the end", header + "\r\n", out_of_bounds(kBadBody)},
        {"\"+\" in the body", std::string(kPrefix) + "+" + body.substr(1), out_of_bounds(kBadBody)},
        {"\"/\" in the body", std::string(kPrefix) + body.substr(0, 7) + "/" + body.substr(8), out_of_bounds(kBadBody)},
        {"exactly the prefix", std::string(kPrefix),
         ErrorIs(ErrorKind::Cbor, "CBOR error: Io(unexpected end of input)")},
        {"an empty map", std::string(kPrefix) + "oA==",
         ErrorIs(ErrorKind::Cbor, R"(CBOR error: Semantic(None, "missing field `token`"))")},
        {"a text, not a map", std::string(kPrefix) + "YXg=",
         ErrorIs(ErrorKind::Cbor, R"(CBOR error: Semantic(None, "invalid type: string, expected map"))")},
        {"the body cut at a quantum", header.substr(0, kPrefix.size() + 400), ErrorIs(ErrorKind::Cbor)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(from_a2a_header(c.header), c.expected);
    }
}

TEST(A2aVerify, TheEmbeddedChallengeMustNameThisAgent) {
    const PopChain chain;
    const Instant now = base::now_utc();
    struct Case {
        std::string name;
        std::optional<std::string> audience;  // the embedded challenge's
        std::string expected_audience;
        Instant issued_at;
        ResultMatcher expected;
    };
    // The audience must equal the expected name exactly, and an absent audience fails even when
    // the empty name is expected. The audience error also wins over staleness, so it is checked
    // first.
    const std::vector<Case> cases = {
        {"named exactly", kAudience, kAudience, now, Succeeds()},
        {"no audience, none expected", std::nullopt, "", now, PopFails(kWrongAudience)},
        {"no audience", std::nullopt, kAudience, now, PopFails(kWrongAudience)},
        {"another agent", "agent-c.example", kAudience, now, PopFails(kWrongAudience)},
        {"a prefix of this agent's name", "agent-b.exampl", kAudience, now, PopFails(kWrongAudience)},
        {"this agent's name extended", kAudience + ".org", kAudience, now, PopFails(kWrongAudience)},
        {"another case", "Agent-B.example", kAudience, now, PopFails(kWrongAudience)},
        {"the empty name", "", kAudience, now, PopFails(kWrongAudience)},
        {"another agent, and stale", "agent-c.example", kAudience, secs_later(now, -3600), PopFails(kWrongAudience)},
        {"stale", kAudience, kAudience, secs_later(now, -3600),
         ErrorIs(ErrorKind::ProofOfPossessionFailed,
                 ::testing::MatchesRegex(R"(proof of possession failed: challenge is stale \(360[0-9]s > 60s\))"))},
        {"issued far ahead", kAudience, kAudience, secs_later(now, 3600),
         PopFails("challenge issued in the future beyond allowed skew")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Presentation presentation = chain.present(challenge_at(c.issued_at, c.audience));
        // Each case goes through a header and back, so the check runs on what a receiver would
        // read.
        auto read = from_a2a_header(to_a2a_header(presentation));
        ASSERT_THAT(read, Succeeds());
        EXPECT_THAT(verify_a2a(*read, chain.action, chain.s.anchor, c.expected_audience, 60), c.expected);
    }
}

TEST(A2aVerify, TheSameHeaderVerifiesAgainWhileFresh) {
    const PopChain chain;
    auto challenge = PopChallenge::create(kAudience);
    ASSERT_THAT(challenge, Succeeds());
    const std::string header = to_a2a_header(chain.present(*challenge));
    // The same header is read and verified twice. Within the 60-second window, `verify_a2a` here
    // does not refuse a header it has already seen.
    for (int i = 0; i < 2; ++i) {
        auto read = from_a2a_header(header);
        ASSERT_THAT(read, Succeeds());
        EXPECT_THAT(verify_a2a(*read, chain.action, chain.s.anchor, kAudience, 60), Succeeds());
    }
}

TEST(A2aVerify, TheWholePresentationCheckStillRuns) {
    const PopChain chain;
    const core::TrustAnchor other_anchor = fixtures::did_key_anchor();
    Action other_request = chain.action;
    other_request.parameters = R"({"id":7})";
    Action write = chain.action;
    write.tool = "write";

    const Presentation bound =
        chain.present(challenge_at(base::now_utc(), kAudience).with_request_binding(chain.action.request_binding()));
    const Presentation unbound = chain.present(challenge_at(base::now_utc(), kAudience));

    // A challenge bound to a request accepts only an action with the same binding. Changing only
    // `parameters` breaks it, while an unbound challenge accepts either request.
    EXPECT_THAT(verify_a2a(bound, chain.action, chain.s.anchor, kAudience, 60), Succeeds());
    EXPECT_THAT(verify_a2a(bound, other_request, chain.s.anchor, kAudience, 60),
                PopFails("proof of possession is bound to a different request"));
    EXPECT_THAT(verify_a2a(unbound, chain.action, chain.s.anchor, kAudience, 60), Succeeds());
    EXPECT_THAT(verify_a2a(unbound, other_request, chain.s.anchor, kAudience, 60), Succeeds());

    // The anchor's DID is compared with the credential's issuer before any other outcome is
    // reported here.
    EXPECT_THAT(verify_a2a(bound, chain.action, other_anchor, kAudience, 60),
                ErrorIs(ErrorKind::IssuerMismatch,
                        "issuer mismatch: expected " + other_anchor.did() + ", got " + chain.s.vc.issuer));
    // Changing `tool` to `write` is refused as an action outside the grant.
    EXPECT_THAT(verify_a2a(unbound, write, chain.s.anchor, kAudience, 60), ErrorIs(ErrorKind::ActionDenied));

    // A proof the presenter re-dated: the embedded challenge is taken as
    // issued, so only the signature can tell.
    Presentation redated = unbound;
    // One second later is neither stale nor in the future, so only the proof's signature over the
    // original time can reject it.
    redated.proof.challenge.issued_at = secs_later(redated.proof.challenge.issued_at, 1);
    EXPECT_THAT(verify_a2a(redated, chain.action, chain.s.anchor, kAudience, 60),
                ErrorIs(ErrorKind::ProofOfPossessionFailed, ::testing::HasSubstr("signature does not verify: ")));
}

// The same character moved to a neighbour in the alphabet, one of the six
// bits of its value chosen by its position, so that every bit of the body
// is changed somewhere.
constexpr std::string_view kUrlSafeAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// XOR with one bit of a 64-entry index stays inside the alphabet. For example, 'A' at position 1
// flips bit 1, giving index 2, which is 'C'. Characters outside the alphabet become 'A', which
// differs from each of them.
char replacement(char c, std::size_t position) {
    const std::size_t index = kUrlSafeAlphabet.find(c);
    if (index == std::string_view::npos) return 'A';  // "=", "/" and "." of the prefix
    return kUrlSafeAlphabet[index ^ (std::size_t{1} << (position % 6))];
}

TEST(A2aHeader, EveryOneCharacterChangeIsRefusedOrUnsigned) {
    const PopChain chain;
    const Presentation presentation = padded_presentation(chain);
    const std::string header = to_a2a_header(presentation);
    const std::string& audience = presentation.proof.challenge.audience.value();
    // A maximum age of 600 seconds keeps the loop over every character from going stale before it
    // ends.
    ASSERT_THAT(verify_a2a(presentation, chain.action, chain.s.anchor, audience, 600), Succeeds());

    const std::set<std::string_view> allowed = {fixtures::kSameValue, fixtures::kHopAuditField,
                                                fixtures::kCredentialStatus, fixtures::kCredentialUnsignedMember,
                                                fixtures::kChallengeSubsecond};
    std::map<std::string_view, int> accepted;
    int refused_reading = 0;
    int refused_check = 0;
    // Each iteration changes exactly one character of a fresh copy of the header.
    for (std::size_t i = 0; i < header.size(); ++i) {
        std::string changed = header;
        changed[i] = replacement(header[i], i);
        ASSERT_NE(changed[i], header[i]);
        auto read = from_a2a_header(changed);
        // A change within the first 13 characters must be reported as a missing prefix, whatever
        // the character is.
        if (i < kPrefix.size()) {
            EXPECT_THAT(read, ErrorIs(ErrorKind::OutOfBounds, kMissingPrefix)) << "character " << i;
        }
        if (!read) {
            ++refused_reading;
            continue;
        }
        // A header that reads but fails verification counts as refused by the check.
        if (!verify_a2a(*read, chain.action, chain.s.anchor, audience, 600)) {
            ++refused_check;
            continue;
        }
        // A change that is accepted must show up only as differences in unsigned parts, of the
        // kinds listed in `allowed`. An empty result from `unsigned_difference` counts as
        // unexplained.
        const auto kinds = fixtures::unsigned_difference(presentation, *read);
        const bool explained =
            kinds && std::ranges::all_of(*kinds, [&](std::string_view kind) { return allowed.contains(kind); });
        // The message shows a 48-character window around the changed character, starting at the
        // header's start when the index is below 24.
        EXPECT_TRUE(explained) << "character " << i << " accepted: " << header.substr(i < 24 ? 0 : i - 24, 48) << " -> "
                               << changed[i];
        if (kinds) {
            for (std::string_view kind : *kinds) ++accepted[kind];
        }
    }
    // The totals and the count for each accepted kind are recorded as test properties, so the
    // report shows how the changes were refused or explained.
    RecordProperty("characters", static_cast<int>(header.size()));
    RecordProperty("refused_reading", refused_reading);
    RecordProperty("refused_check", refused_check);
    for (const auto& [kind, count] : accepted) RecordProperty(std::string(kind), count);
}

}  // namespace
