/*
 * Tests KeyHistory: a root DID, a chain of signed rotation statements leading to the current key,
 * a list of repudiated DIDs, an optional expiry, a version and a seal. push() appends a statement
 * that chains from the current key and verifies. repudiate() marks an earlier key and leaves the
 * history unsealed. seal() signs a digest of everything but the seal with the current key.
 * verify() checks the chain from a trusted root and verify_sealed() checks the seal as well;
 * verify_current() adds the expiry, and authorize_issuer() adds repudiation and membership on top.
 * hand_digest re-derives the digest field by field to pin its framing, and the JSON tests cover
 * round trips, defaults and refusals.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "base/hex.hpp"
#include "core/trust/key_history.hpp"
#include "core/trust/trust_fixtures.hpp"
#include "support/core_fixtures.hpp"
#include "support/ed25519_defective_keys.hpp"
#include "support/hand_frame.hpp"
#include "support/p256_non_points.hpp"

namespace orvane::core {
namespace {

using base::Instant;
using fixtures::did_key_anchor;
using fixtures::ErrorIs;
using fixtures::HandFrame;
using fixtures::kNoon;
using fixtures::rotated_history;
using fixtures::rotation;
using fixtures::Succeeds;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Domain tag that opens the hand-framed digest. It must equal the tag KeyHistory::digest() uses,
// or every digest comparison fails.
constexpr char kSealTag[] = "orvane-key-history-seal-v1";
constexpr char kLead[] = "DID document signature invalid: ";
// 86,400 seconds a day times 36,500 days is 3,153,600,000 seconds, so an expiry at kCentury lies
// far ahead while the tests run.
constexpr std::int64_t kCentury = kNoon + std::int64_t{86'400} * 36'500;  // a hundred years on

// Prefixes a detail with kLead, the form every history error takes in these tests.
std::string history_error(std::string_view detail) { return kLead + std::string(detail); }

// The seal digest framed by hand: the repudiations sorted by bytes.
base::Sha256Digest hand_digest(const KeyHistory& h) {
    HandFrame frame(kSealTag);
    // Fields go in a fixed order: version, root, rotation count, then each statement's two DIDs,
    // its effective second and its signature. Nanoseconds and the history's own signature are
    // never framed, which is why changing them below leaves the digest alone.
    frame.u64_le(h.version).text(h.root_did).u64_le(h.rotations.size());
    for (const RotationStatement& r : h.rotations) {
        frame.text(r.previous_did).text(r.next_did).i64_le(r.effective_at.unix_seconds).text(r.signature);
    }
    // Sorting a copy leaves h.repudiated as it is. Duplicates are kept, so adding one changes both
    // the count and the framed DIDs.
    std::vector<std::string> sorted = h.repudiated;
    std::sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
        // Comparing as unsigned char puts bytes from 0x80 up after ASCII, whatever the signedness
        // of char. For example, "did:key:\xc3\xa9" sorts after "did:key:Z" because 0xc3 exceeds
        // 0x5a.
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
        });
    });
    frame.u64_le(sorted.size());
    for (const std::string& did : sorted) frame.text(did);
    // Absent and present expiries are framed differently, so removing the expiry changes the
    // digest.
    frame.optional_seconds(h.not_after);
    return frame.digest();
}

// What an operation gave: its error's message, or "ok" with the DID it
// returned.
template <class T>
std::string outcome(const std::expected<T, Error>& result) {
    if (!result) return result.error().message();
    // String and anchor results append the DID; any other success, such as a void result, gives
    // plain "ok".
    if constexpr (std::is_same_v<T, std::string>) {
        return "ok " + *result;
    } else if constexpr (std::is_same_v<T, TrustAnchor>) {
        return "ok " + result->did();
    } else {
        return "ok";
    }
}

// Takes the history by value, so the caller's copy is untouched. It throws with the seal's error
// so that a setup that cannot be sealed stops the test instead of feeding the wrong state to the
// expectations.
KeyHistory sealed(KeyHistory history, const TrustAnchor& current, std::uint64_t version = 1,
                  std::optional<Instant> not_after = std::nullopt) {
    if (auto done = history.seal(current, version, not_after); !done) {
        throw std::runtime_error("cannot seal: " + done.error().message());
    }
    return history;
}

TEST(KeyHistory, GenesisHoldsTheRootAloneUnsealed) {
    const TrustAnchor a = did_key_anchor();
    const KeyHistory h = KeyHistory::genesis(a);
    EXPECT_EQ(h.root_did, a.did());
    EXPECT_EQ(h.current_did(), a.did());
    EXPECT_THAT(h.dids(), ElementsAre(a.did()));
    EXPECT_THAT(h.active_dids(), ElementsAre(a.did()));
    EXPECT_THAT(h.rotations, IsEmpty());
    // Version 0 and an empty signature mark a genesis as never sealed. It is still current, since
    // with no expiry freshness does not depend on the seal.
    EXPECT_EQ(h.version, 0u);
    EXPECT_TRUE(h.signature.empty());
    EXPECT_TRUE(h.is_current());
    // verify takes the trusted root DID and returns the current DID; any other root is refused.
    EXPECT_EQ(outcome(h.verify(a.did())), "ok " + a.did());
    EXPECT_EQ(outcome(h.current_anchor(a.did())), "ok " + a.did());
    EXPECT_EQ(outcome(h.verify("did:key:zOther")), history_error("key history root does not match the trusted anchor"));
    EXPECT_EQ(outcome(h.verify_sealed(a.did())),
              history_error("key history is not sealed - repudiations and expiry are unauthenticated"));
    // to_json writes six keys in a fixed order, with null for no expiry.
    EXPECT_EQ(h.to_json(), R"({"root_did":")" + a.did() +
                               R"(","rotations":[],"repudiated":[],"not_after":null,"version":0,)"
                               R"("signature":""})");
}

// The whole life of a history rooted at A, rotated to B and then to C, as
// the messages of each step show it.
TEST(KeyHistory, RotationFromAThroughBToCStepByStep) {
    const TrustAnchor a = did_key_anchor();
    const TrustAnchor b = did_key_anchor(KeyAlgorithm::P256);
    const TrustAnchor c = did_key_anchor();
    const TrustAnchor d = did_key_anchor();
    // Built from the DID alone, this anchor has C's public key but no private key, so it cannot
    // seal.
    const TrustAnchor c_verify_only = *TrustAnchor::from_did_key(c.did());
    const std::string A = a.did(), B = b.did(), C = c.did(), D = d.did();
    // forged keeps B's signature over B->C but names D, so the signature no longer covers the
    // statement.
    RotationStatement forged = rotation(b, c);
    forged.next_did = D;
    const Instant past = Instant{kNoon, 0};

    KeyHistory h = KeyHistory::genesis(a);
    // The steps share h by reference and run in table order, each acting on the state the previous
    // one left, so moving or removing a step changes later outcomes. Along the way, a past expiry
    // passes verify_sealed but fails verify_current, and a later push leaves the old seal stale
    // while current_anchor still follows the chain.
    const struct {
        const char* step;
        std::function<std::string()> run;
        std::string expected;
    } steps[] = {
        {"push B->C onto A", [&] { return outcome(h.push(rotation(b, c))); },
         history_error("rotation does not chain: expected previous_did " + A + ", got " + B)},
        {"push A->B", [&] { return outcome(h.push(rotation(a, b))); }, "ok"},
        {"current is B", [&] { return h.current_did(); }, B},
        {"push A->B again", [&] { return outcome(h.push(rotation(a, b))); },
         history_error("rotation does not chain: expected previous_did " + B + ", got " + A)},
        {"push a forged B->D", [&] { return outcome(h.push(forged)); },
         history_error("rotation statement signature does not verify")},
        {"push B->C", [&] { return outcome(h.push(rotation(b, c))); }, "ok"},
        {"verify from A", [&] { return outcome(h.verify(A)); }, "ok " + C},
        {"verify from B", [&] { return outcome(h.verify(B)); },
         history_error("key history root does not match the trusted anchor")},
        {"verify_sealed unsealed", [&] { return outcome(h.verify_sealed(A)); },
         history_error("key history is not sealed - repudiations and expiry are unauthenticated")},
        {"authorize A unsealed", [&] { return outcome(h.authorize_issuer(A, A)); },
         history_error("key history is not sealed - repudiations and expiry are unauthenticated")},
        {"seal by B", [&] { return outcome(h.seal(b, 1, std::nullopt)); },
         history_error("a key history must be sealed by its current key")},
        {"seal by a verify-only C", [&] { return outcome(h.seal(c_verify_only, 1, std::nullopt)); },
         "cryptographic operation failed: verify-only trust anchor has no private key and cannot sign"},
        {"seal by C", [&] { return outcome(h.seal(c, 1, std::nullopt)); }, "ok"},
        {"verify_sealed", [&] { return outcome(h.verify_sealed(A)); }, "ok " + C},
        {"verify_current", [&] { return outcome(h.verify_current(A)); }, "ok " + C},
        {"authorize A", [&] { return outcome(h.authorize_issuer(A, A)); }, "ok " + A},
        {"authorize B", [&] { return outcome(h.authorize_issuer(A, B)); }, "ok " + B},
        {"authorize C", [&] { return outcome(h.authorize_issuer(A, C)); }, "ok " + C},
        {"authorize D", [&] { return outcome(h.authorize_issuer(A, D)); },
         history_error("issuer is not in the verified key history")},
        {"authorize from C as root", [&] { return outcome(h.authorize_issuer(C, C)); },
         history_error("key history root does not match the trusted anchor")},
        {"repudiate C", [&] { return outcome(h.repudiate(C)); },
         history_error("cannot repudiate the current key - rotate to a successor first")},
        {"repudiate D", [&] { return outcome(h.repudiate(D)); },
         history_error("cannot repudiate a key outside this history")},
        {"still sealed", [&] { return outcome(h.verify_current(A)); }, "ok " + C},
        {"repudiate A", [&] { return outcome(h.repudiate(A)); }, "ok"},
        {"authorize B after repudiation", [&] { return outcome(h.authorize_issuer(A, B)); },
         history_error("key history is not sealed - repudiations and expiry are unauthenticated")},
        {"seal again", [&] { return outcome(h.seal(c, 2, std::nullopt)); }, "ok"},
        {"authorize A repudiated", [&] { return outcome(h.authorize_issuer(A, A)); },
         history_error("issuer has been repudiated")},
        {"authorize B", [&] { return outcome(h.authorize_issuer(A, B)); }, "ok " + B},
        {"authorize C", [&] { return outcome(h.authorize_issuer(A, C)); }, "ok " + C},
        {"repudiate A twice", [&] { return outcome(h.repudiate(A)); }, "ok"},
        {"unsealed again", [&] { return outcome(h.verify_sealed(A)); },
         history_error("key history is not sealed - repudiations and expiry are unauthenticated")},
        {"seal with an expiry in the past", [&] { return outcome(h.seal(c, 3, past)); }, "ok"},
        {"verify_sealed expired", [&] { return outcome(h.verify_sealed(A)); }, "ok " + C},
        {"verify_current expired", [&] { return outcome(h.verify_current(A)); },
         history_error("key history seal has expired")},
        {"authorize B expired", [&] { return outcome(h.authorize_issuer(A, B)); },
         history_error("key history seal has expired")},
        {"seal unbounded", [&] { return outcome(h.seal(c, 4, std::nullopt)); }, "ok"},
        {"push C->D", [&] { return outcome(h.push(rotation(c, d))); }, "ok"},
        {"stale seal", [&] { return outcome(h.verify_sealed(A)); },
         history_error("key history seal does not verify under the current key")},
        {"current anchor ignores the seal", [&] { return outcome(h.current_anchor(A)); }, "ok " + D},
        {"seal by D", [&] { return outcome(h.seal(d, 5, std::nullopt)); }, "ok"},
        {"authorize B after the last rotation", [&] { return outcome(h.authorize_issuer(A, B)); }, "ok " + B},
    };
    for (const auto& s : steps) {
        // Names the step whose outcome differs.
        SCOPED_TRACE(s.step);
        EXPECT_EQ(s.run(), s.expected);
    }
    EXPECT_THAT(h.dids(), ElementsAre(A, B, C, D));
    // A stays in dids() but leaves active_dids() once repudiated. Repudiating it twice still lists
    // it once, and the version is that of the last seal.
    EXPECT_THAT(h.active_dids(), ElementsAre(B, C, D));
    EXPECT_THAT(h.repudiated, ElementsAre(A));
    EXPECT_EQ(h.version, 5u);
}

TEST(KeyHistory, AChainEditedInItsJsonIsBroken) {
    const TrustAnchor a = did_key_anchor(), b = did_key_anchor(), c = did_key_anchor();
    const KeyHistory h = sealed(rotated_history({&a, &b, &c}), c);
    // Parsed as ordered_json so the edited tree keeps to_json's key order when dumped.
    auto tree = nlohmann::ordered_json::parse(h.to_json());

    // verify checks only the chain and its statement signatures, while verify_sealed also checks
    // the seal over the whole history. So edits outside the chain fail only the second column, and
    // a dropped rotation still verifies as a shorter chain.
    const struct {
        const char* what;
        std::function<void(nlohmann::ordered_json&)> change;
        std::string verify;  // what verify(A) gives
        std::string verify_sealed;
    } cases[] = {
        {"nothing", [](auto&) {}, "ok " + c.did(), "ok " + c.did()},
        {"second statement chained from A", [&](auto& j) { j["rotations"][1]["previous_did"] = a.did(); },
         history_error("broken rotation chain"), history_error("broken rotation chain")},
        // The first statement is verified before the second is chained to it.
        {"first next_did changed", [&](auto& j) { j["rotations"][0]["next_did"] = c.did(); },
         history_error("rotation statement signature does not verify"),
         history_error("rotation statement signature does not verify")},
        {"last next_did changed", [&](auto& j) { j["rotations"][1]["next_did"] = a.did(); },
         history_error("rotation statement signature does not verify"),
         history_error("rotation statement signature does not verify")},
        {"rotations swapped",
         [](auto& j) {
             auto first = j["rotations"][0];
             j["rotations"][0] = j["rotations"][1];
             j["rotations"][1] = first;
         },
         history_error("broken rotation chain"), history_error("broken rotation chain")},
        {"rotation dropped", [](auto& j) { j["rotations"].erase(1); }, "ok " + b.did(),
         history_error("key history seal does not verify under the current key")},
        {"effective_at moved", [](auto& j) { j["rotations"][0]["effective_at"] = "2000-01-01T00:00:00Z"; },
         history_error("rotation statement signature does not verify"),
         history_error("rotation statement signature does not verify")},
        {"version", [](auto& j) { j["version"] = 2; }, "ok " + c.did(),
         history_error("key history seal does not verify under the current key")},
        {"expiry added", [](auto& j) { j["not_after"] = "2999-01-01T00:00:00Z"; }, "ok " + c.did(),
         history_error("key history seal does not verify under the current key")},
        {"repudiation added", [&](auto& j) { j["repudiated"].push_back(a.did()); }, "ok " + c.did(),
         history_error("key history seal does not verify under the current key")},
        {"seal not base64", [](auto& j) { j["signature"] = "%%%%"; }, "ok " + c.did(),
         history_error("seal signature base64: invalid Base64 encoding")},
        {"seal removed", [](auto& j) { j.erase("signature"); }, "ok " + c.did(),
         history_error("key history is not sealed - repudiations and expiry are unauthenticated")},
    };
    for (const auto& e : cases) {
        SCOPED_TRACE(e.what);
        // A copy per case, so each edit starts from the sealed original.
        auto changed = tree;
        e.change(changed);
        const auto read = KeyHistory::from_json(changed.dump());
        // Every edited text still parses; the faults show only when verifying.
        ASSERT_THAT(read, Succeeds());
        EXPECT_EQ(outcome(read->verify(a.did())), e.verify);
        EXPECT_EQ(outcome(read->verify_sealed(a.did())), e.verify_sealed);
    }
}

TEST(KeyHistory, ChainsNeedDidKeys) {
    const TrustAnchor web = fixtures::web_anchor();
    const TrustAnchor a = did_key_anchor();
    // A did:web root verifies as a chain of no rotations, but gives no anchor.
    KeyHistory h = KeyHistory::genesis(web);
    // A root with no rotations verifies without any key being read.
    EXPECT_EQ(outcome(h.verify(web.did())), "ok " + web.did());
    EXPECT_EQ(outcome(h.current_anchor(web.did())), "invalid key material: not a did:key identifier: " + web.did());
    // Its rotation is signed but cannot be verified, so it cannot be pushed.
    EXPECT_EQ(outcome(h.push(rotation(web, a))), "invalid key material: not a did:key identifier: " + web.did());
    EXPECT_THAT(h.rotations, IsEmpty());
    // Sealed by the did:web anchor itself: the seal's key cannot be derived.
    h = sealed(std::move(h), web);
    EXPECT_EQ(outcome(h.verify_sealed(web.did())), "invalid key material: not a did:key identifier: " + web.did());
}

TEST(KeyHistory, DigestIsTheHandFramedFields) {
    // Hand-built statements need not verify; only their framing matters here.
    const RotationStatement r1{"did:key:zA", "did:key:zB", Instant{kNoon, 5}, "c2ln"};
    // Negative seconds with nanoseconds, a non-ASCII did:web and an empty signature probe the i64
    // and text framing.
    const RotationStatement r2{"did:key:zB", "did:web:örg", Instant{-1, 999'999'999}, ""};
    // Edge cases: an empty history, a signature that must stay out of the digest, and unsorted,
    // duplicate and empty repudiations together with the smallest expiry and the largest version.
    const KeyHistory cases[] = {
        {"", {}, {}, std::nullopt, 0, ""},
        {"did:key:zA", {r1}, {}, Instant{kNoon + 60, 1}, 1, "ignored"},
        {"did:key:zA",
         {r1, r2},
         {"did:key:zB", "did:key:zA", "", "did:key:zA", "did:key:\xc3\xa9", "did:key:Z"},
         Instant{std::numeric_limits<std::int64_t>::min(), 0},
         std::numeric_limits<std::uint64_t>::max(),
         ""},
    };
    for (const KeyHistory& h : cases) {
        SCOPED_TRACE(h.to_json());
        // Compared as hex so a mismatch prints readably.
        EXPECT_EQ(base::hex_encode(h.digest()), base::hex_encode(hand_digest(h)));
    }
}

TEST(KeyHistory, DigestSortsRepudiationsAndCoversEverythingElse) {
    const KeyHistory base_history{"did:key:zA",
                                  {{"did:key:zA", "did:key:zB", Instant{kNoon, 0}, "c2ln"}},
                                  {"did:key:zB", "did:key:zA"},
                                  Instant{kNoon + 60, 0},
                                  3,
                                  "seal"};
    // Each case below changes a copy of base_history and states whether the digest stays equal to
    // this one.
    const base::Sha256Digest digest = base_history.digest();
    const struct {
        const char* what;
        std::function<void(KeyHistory&)> change;
        bool same;
    } cases[] = {
        {"repudiations reordered", [](KeyHistory& h) { std::swap(h.repudiated[0], h.repudiated[1]); }, true},
        {"own signature", [](KeyHistory& h) { h.signature = "other"; }, true},
        {"fractions", [](KeyHistory& h) { h.not_after->nanos = 7, h.rotations[0].effective_at.nanos = 8; }, true},
        {"root", [](KeyHistory& h) { h.root_did += "x"; }, false},
        {"version", [](KeyHistory& h) { h.version = 4; }, false},
        {"expiry second", [](KeyHistory& h) { h.not_after->unix_seconds += 1; }, false},
        {"expiry removed", [](KeyHistory& h) { h.not_after.reset(); }, false},
        {"previous_did", [](KeyHistory& h) { h.rotations[0].previous_did = "did:key:zC"; }, false},
        {"next_did", [](KeyHistory& h) { h.rotations[0].next_did = "did:key:zC"; }, false},
        {"effective_at", [](KeyHistory& h) { h.rotations[0].effective_at.unix_seconds -= 1; }, false},
        {"rotation signature", [](KeyHistory& h) { h.rotations[0].signature = "c2lo"; }, false},
        {"repudiated DID", [](KeyHistory& h) { h.repudiated[1] = "did:key:zC"; }, false},
        {"repudiated duplicate", [](KeyHistory& h) { h.repudiated.push_back("did:key:zA"); }, false},
        {"repudiation removed", [](KeyHistory& h) { h.repudiated.pop_back(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KeyHistory changed = base_history;
        c.change(changed);
        EXPECT_EQ(changed.digest() == digest, c.same);
    }

    // So a seal made for one order verifies for the other.
    const TrustAnchor a = did_key_anchor(), b = did_key_anchor(), c = did_key_anchor();
    // Repudiating b then a stores them in that order, and the swap after sealing reverses them.
    // The sorted digest is unchanged, so the seal still verifies.
    KeyHistory h = rotated_history({&a, &b, &c});
    ASSERT_THAT(h.repudiate(b.did()), Succeeds());
    ASSERT_THAT(h.repudiate(a.did()), Succeeds());
    h = sealed(std::move(h), c);
    std::swap(h.repudiated[0], h.repudiated[1]);
    EXPECT_EQ(outcome(h.verify_sealed(a.did())), "ok " + c.did());
}

TEST(KeyHistory, SealSignsTheDigestWithTheCurrentKey) {
    for (const auto algorithm : {KeyAlgorithm::Ed25519, KeyAlgorithm::P256}) {
        SCOPED_TRACE(std::string(key_algorithm_text(algorithm)));
        const TrustAnchor a = did_key_anchor(), b = did_key_anchor(algorithm);
        // Seals at version 9 with an expiry a century on. The seal must verify under b's public
        // key against the hand-framed digest, which ties seal() to the framing above.
        const KeyHistory h = sealed(rotated_history({&a, &b}), b, 9, Instant{kCentury, 42});
        EXPECT_EQ(h.version, 9u);
        EXPECT_EQ(h.not_after, (Instant{kCentury, 42}));
        // The seal is stored as standard Base64 of the signature bytes.
        const auto signature = base::base64_std_decode(h.signature);
        ASSERT_TRUE(signature.has_value()) << h.signature;
        EXPECT_THAT(b.public_key().verify(hand_digest(h), *signature), Succeeds());
        // verify_current passes because the expiry lies ahead.
        EXPECT_EQ(outcome(h.verify_current(a.did())), "ok " + b.did());
    }
}

// A seal that fails leaves the history as it was, byte for byte: the
// version, the expiry and any earlier seal stay.
TEST(KeyHistory, AFailedSealChangesNothing) {
    const TrustAnchor a = did_key_anchor(), b = did_key_anchor();
    const TrustAnchor b_verify_only = *TrustAnchor::from_did_key(b.did());
    const KeyHistory unsealed = rotated_history({&a, &b});
    const KeyHistory sealed_once = sealed(unsealed, b, 1, Instant{kCentury, 0});

    const struct {
        const char* what;
        const KeyHistory* history;
        const TrustAnchor* current;
        ErrorKind kind;
    } cases[] = {
        {"unsealed, verify-only current key", &unsealed, &b_verify_only, ErrorKind::Crypto},
        {"sealed, verify-only current key", &sealed_once, &b_verify_only, ErrorKind::Crypto},
        {"unsealed, retired key", &unsealed, &a, ErrorKind::DidSignatureInvalid},
        {"sealed, retired key", &sealed_once, &a, ErrorKind::DidSignatureInvalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KeyHistory h = *c.history;
        const std::string before = h.to_json();
        // Version 2 and this expiry differ from both starting states, so any partial write would
        // show in the JSON.
        EXPECT_THAT(h.seal(*c.current, 2, Instant{kNoon, 0}), ErrorIs(c.kind));
        EXPECT_EQ(h.to_json(), before);
        // The reported seal state matches the untouched history's.
        EXPECT_EQ(outcome(h.verify_sealed(a.did())), outcome(c.history->verify_sealed(a.did())));
    }
    // Sealing accepts any version and an expiry already past.
    KeyHistory h = sealed_once;
    // No version order is enforced, so 0 after 1 is accepted; the past expiry makes the history
    // stale at once.
    EXPECT_THAT(h.seal(b, 0, Instant{kNoon, 0}), Succeeds());
    EXPECT_EQ(h.version, 0u);
    EXPECT_FALSE(h.is_current());
}

TEST(KeyHistory, FailedPushAndRepudiateChangeNothing) {
    const TrustAnchor a = did_key_anchor(), b = did_key_anchor(), c = did_key_anchor();
    const KeyHistory start = sealed(rotated_history({&a, &b}), b);
    RotationStatement bad = rotation(b, c);
    bad.signature = "AAAA";
    const struct {
        const char* what;
        std::function<std::expected<void, Error>(KeyHistory&)> run;
    } cases[] = {
        {"push not chained", [&](KeyHistory& h) { return h.push(rotation(a, c)); }},
        {"push bad signature", [&](KeyHistory& h) { return h.push(bad); }},
        {"repudiate current", [&](KeyHistory& h) { return h.repudiate(b.did()); }},
        {"repudiate outsider", [&](KeyHistory& h) { return h.repudiate(c.did()); }},
        {"repudiate a prefix of a DID", [&](KeyHistory& h) { return h.repudiate(a.did().substr(0, 20)); }},
    };
    for (const auto& e : cases) {
        SCOPED_TRACE(e.what);
        KeyHistory h = start;
        EXPECT_THAT(e.run(h), ErrorIs(ErrorKind::DidSignatureInvalid));
        EXPECT_EQ(h.to_json(), start.to_json());
        // After each refusal the seal still verifies, which it would not if anything had been
        // changed or repudiated.
        EXPECT_EQ(outcome(h.verify_current(a.did())), "ok " + b.did());
    }
    // With no rotations the root is the current key.
    KeyHistory root_only = KeyHistory::genesis(a);
    EXPECT_EQ(outcome(root_only.repudiate(a.did())),
              history_error("cannot repudiate the current key - rotate to a successor first"));
}

// A sealed history from a to b, and rotations from b signed by b.
struct Rotating {
    // a and b are declared before start, because start is sealed by b and members initialize in
    // declaration order.
    TrustAnchor a = did_key_anchor(), b = did_key_anchor();
    KeyHistory start = sealed(rotated_history({&a, &b}), b);

    // Builds a statement from b to next_did, effective now and correctly signed by b over its
    // payload, so any refusal comes from the successor DID.
    RotationStatement to(const std::string& next_did) const {
        RotationStatement statement{b.did(), next_did, base::now_utc(), ""};
        statement.signature = encode_signature(*b.sign(statement.payload()));
        return statement;
    }

    // Refused on each path that admits a rotation (the statement, a push,
    // a history read whole), the pushed-to history left as it was.
    void expect_refused(const std::string& next_did, const std::string& reason) const {
        // The statement alone, a push and a whole history holding it must all give the same
        // InvalidKey text.
        const RotationStatement statement = to(next_did);
        const auto refused = ErrorIs(ErrorKind::InvalidKey, "invalid key material: " + reason);
        EXPECT_THAT(statement.verify(), refused);
        KeyHistory h = start;
        EXPECT_THAT(h.push(statement), refused);
        EXPECT_EQ(h.to_json(), start.to_json());
        EXPECT_EQ(h.current_did(), b.did());
        EXPECT_EQ(outcome(h.verify_current(a.did())), "ok " + b.did());
        // Appending directly bypasses push, so the refusal must come from verify walking the
        // chain.
        KeyHistory holding = start;
        holding.rotations.push_back(statement);
        EXPECT_THAT(holding.verify(a.did()), refused);
    }
};

// A successor that every key reader refuses is refused before the history
// can report it as its current key.
TEST(KeyHistory, ARotationToADefectiveEd25519KeyIsRefused) {
    const Rotating rotating;
    for (const auto& defective : fixtures::kDefectiveEd25519Keys) {
        SCOPED_TRACE(defective.name);
        // The defective bytes go into a did:key as they stand, and the expected text is the
        // defect's description.
        const PublicKey successor{*base::hex_decode(defective.hex), KeyAlgorithm::Ed25519};
        rotating.expect_refused("did:key:" + successor.to_multibase(),
                                std::string(base::ed25519::key_defect_text(defective.defect)));
    }
}

// The same for a P-256 successor whose key is no curve point; an honest
// P-256 successor is still accepted.
TEST(KeyHistory, ARotationToAP256KeyThatIsNoPointIsRefused) {
    const Rotating rotating;
    for (const auto& non_point : fixtures::kP256NonPoints) {
        SCOPED_TRACE(non_point.name);
        const PublicKey successor{*base::hex_decode(non_point.hex), KeyAlgorithm::P256};
        rotating.expect_refused("did:key:" + successor.to_multibase(), "P-256 public key is not a curve point");
    }

    // An honest P-256 successor is accepted, so the refusals above come from the point check and
    // not from the algorithm.
    const TrustAnchor honest = did_key_anchor(KeyAlgorithm::P256);
    KeyHistory h = rotating.start;
    ASSERT_THAT(h.push(rotating.to(honest.did())), Succeeds());
    EXPECT_EQ(outcome(h.verify(rotating.a.did())), "ok " + honest.did());
}

TEST(KeyHistory, FreshnessEndsAfterTheExpiryInstant) {
    const TrustAnchor a = did_key_anchor();
    const Instant end{kNoon, 500};
    // A genesis sealed by its own root, expiring 500 nanoseconds after kNoon.
    const KeyHistory h = sealed(KeyHistory::genesis(a), a, 1, end);
    // The expiry instant itself is still current; one nanosecond later is not.
    EXPECT_TRUE(h.is_current_at(end));
    EXPECT_EQ(outcome(h.verify_current_at(a.did(), end)), "ok " + a.did());
    EXPECT_EQ(outcome(h.authorize_issuer_at(a.did(), a.did(), end)), "ok " + a.did());
    const Instant later{kNoon, 501};
    EXPECT_FALSE(h.is_current_at(later));
    EXPECT_EQ(outcome(h.verify_current_at(a.did(), later)), history_error("key history seal has expired"));
    // verify_sealed checks only the seal, so an expired history still passes it.
    EXPECT_EQ(outcome(h.verify_sealed(a.did())), "ok " + a.did());
    // An unsealed history without expiry is current: the seal is not consulted.
    EXPECT_TRUE(KeyHistory::genesis(a).is_current_at(Instant{std::numeric_limits<std::int64_t>::max(), 0}));
}

TEST(KeyHistory, JsonWritesSixKeysAndReadsBackTheSameText) {
    const TrustAnchor a = did_key_anchor(), b = did_key_anchor(KeyAlgorithm::P256), c = did_key_anchor();
    KeyHistory repudiating = rotated_history({&a, &b, &c});
    ASSERT_THAT(repudiating.repudiate(a.did()), Succeeds());
    // An unsealed genesis, an unsealed rotation, and a sealed history with a repudiation, version
    // 7 and a fractional expiry.
    const KeyHistory histories[] = {
        KeyHistory::genesis(a),
        rotated_history({&a, &b}),
        sealed(repudiating, c, 7, Instant{kCentury, 123'000}),
    };
    for (const KeyHistory& h : histories) {
        const std::string text = h.to_json();
        SCOPED_TRACE(text);
        const auto read = KeyHistory::from_json(text);
        ASSERT_THAT(read, Succeeds());
        // The read history equals the written one, its text is identical, and its verification
        // outcome matches.
        EXPECT_EQ(*read, h);
        EXPECT_EQ(read->to_json(), text);
        EXPECT_EQ(outcome(read->verify_current(a.did())), outcome(h.verify_current(a.did())));
    }
}

TEST(KeyHistory, JsonFillsDefaultsForMissingKeys) {
    // Two forms are read. In the object form, keys missing after root_did and rotations take
    // defaults and unknown keys are ignored; the array form takes fields by position. The written
    // form is the object in fixed key order, with a +01:00 offset shifted to UTC Z, .5 written as
    // .500, duplicate repudiations kept and the largest u64 version kept.
    const struct {
        std::string_view text;
        std::string_view written;
    } cases[] = {
        {R"({"root_did":"r","rotations":[]})",
         R"({"root_did":"r","rotations":[],"repudiated":[],"not_after":null,"version":0,"signature":""})"},
        {R"({"rotations":[],"signature":"s","x":1,"not_after":null,"root_did":"r"})",
         R"({"root_did":"r","rotations":[],"repudiated":[],"not_after":null,"version":0,"signature":"s"})"},
        {R"({"root_did":"r","rotations":[],"not_after":"2026-01-01T01:00:00+01:00"})",
         R"({"root_did":"r","rotations":[],"repudiated":[],"not_after":"2026-01-01T00:00:00Z","version":0,)"
         R"("signature":""})"},
        {R"(["r",[]])",
         R"({"root_did":"r","rotations":[],"repudiated":[],"not_after":null,"version":0,"signature":""})"},
        {R"(["r",[],["a","a"],null,18446744073709551615])",
         R"({"root_did":"r","rotations":[],"repudiated":["a","a"],"not_after":null,)"
         R"("version":18446744073709551615,"signature":""})"},
        {R"(["r",[["p","n","2025-03-01T12:00:05Z","s"]],[],"2026-01-01T00:00:00.5Z",2,"t"])",
         R"({"root_did":"r","rotations":[{"previous_did":"p","next_did":"n","effective_at":"2025-03-01T12:00:05Z",)"
         R"("signature":"s"}],"repudiated":[],"not_after":"2026-01-01T00:00:00.500Z","version":2,"signature":"t"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto read = KeyHistory::from_json(c.text);
        ASSERT_THAT(read, Succeeds());
        EXPECT_EQ(read->to_json(), c.written);
    }
}

TEST(KeyHistory, JsonRefusesWhatIsNotAHistory) {
    // root_did and rotations are required and version must be a non-negative integer. A repeated
    // key is refused, unlike an unknown one. A one-element array is refused, as are a seventh
    // element and trailing text.
    const struct {
        std::string_view text;
        std::string_view message;  // the reader's, before its position
    } cases[] = {
        {R"({"root_did":"r"})", "missing field `rotations`"},
        {R"({"rotations":[]})", "missing field `root_did`"},
        {R"({"root_did":"r","rotations":[],"version":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"root_did":"r","rotations":[],"version":1.5})", "invalid type: floating point `1.5`, expected u64"},
        {R"({"root_did":"r","rotations":[],"signature":"a","signature":"b"})", "duplicate field `signature`"},
        {R"({"root_did":"r","rotations":[{"previous_did":"p","next_did":"n","effective_at":"2025-03-01T12:00:05Z"}]})",
         "missing field `signature`"},
        {R"(["r"])", "invalid length 1, expected struct KeyHistory with 6 elements"},
        {R"(["r",[],[],null,0,"",7])", "trailing characters"},
        {R"({"root_did":"r","rotations":[]} x)", "trailing characters"},
        {"true", "invalid type: boolean `true`, expected struct KeyHistory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Only the start is compared, since the reader appends a position.
        EXPECT_THAT(KeyHistory::from_json(c.text),
                    ErrorIs(ErrorKind::Json, ::testing::StartsWith("JSON error: " + std::string(c.message))));
    }
}

}  // namespace
}  // namespace orvane::core
