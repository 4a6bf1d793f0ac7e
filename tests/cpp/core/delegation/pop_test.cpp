// Proof of possession: the digest a leaf agent signs, the verifier's proof
// check step by step and in its order, the whole presentation check, and the
// CBOR forms of challenges, proofs and presentations, down to every one-byte
// change of a presentation.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/base64.hpp"
#include "base/hex.hpp"
#include "base/record/cbor_record.hpp"
#include "base/sha256.hpp"
#include "core/credential/credential_forms.hpp"
#include "core/delegation/pop_fixture.hpp"
#include "core/identity/key.hpp"

namespace {

using namespace orvane;
using base::Bytes;
using base::Instant;
using core::Action;
using core::DelegationToken;
using core::ErrorKind;
using core::PopChallenge;
using core::Presentation;
using core::ProofOfPossession;
using fixtures::challenge_at;
using fixtures::ErrorIs;
using fixtures::nanos_later;
using fixtures::PopChain;
using fixtures::proved;
using fixtures::secs_later;
using fixtures::Succeeds;
using ::testing::HasSubstr;

using VoidResult = std::expected<void, core::Error>;
using ResultMatcher = ::testing::Matcher<const VoidResult&>;

// Every refusal from the proof check starts with this prefix, so the helpers below let each case
// name only the reason and still match the full message.
constexpr std::string_view kPopFailed = "proof of possession failed: ";

// Joins the prefix and a reason into the full message. It is used where ErrorIs is written out in
// full, as for the kOnlyLeaf refusal that prove_possession gives.
std::string pop_failed(std::string_view reason) { return std::string(kPopFailed) + std::string(reason); }

// Matches both the kind ProofOfPossessionFailed and the message built from the reason. A refusal
// of another kind, such as InvalidKey from key derivation, does not match even if its text agrees.
ResultMatcher PopFails(std::string_view reason) {
    return ErrorIs(ErrorKind::ProofOfPossessionFailed, pop_failed(reason));
}

// The reason texts, tied to the check's steps in EachStepAnswersBeforeTheNext: mismatch is step 1,
// skew step 3, not bound step 4 and leaf mismatch step 5. kOtherRequest comes from the
// presentation check and kOnlyLeaf from proving.
const std::string kMismatch = "challenge does not match the issued challenge";
const std::string kNotBound = "proof is not bound to this token's leaf";
const std::string kLeafMismatch = "proof leaf DID does not match the token's leaf agent";
const std::string kSkew = "challenge issued in the future beyond allowed skew";
const std::string kOtherRequest = "proof of possession is bound to a different request";
const std::string kOnlyLeaf = "only the token's leaf agent can prove possession";
// The reason given when the signature decodes and has the right length but does not verify. The
// text nests the DID-document and signature-library messages inside the proof's own, and none of
// them is rewritten on the way out.
const std::string kEquationFails =
    "signature does not verify: DID document signature invalid: signature error: Verification equation was not "
    "satisfied";

// The raw bytes of the text, with no terminator and no change of encoding. It is used for the
// domain tag and for the hex text of the token binding, which is hashed as text.
Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Throws on bad hex so that a typo in a test literal stops the test at once, rather than feeding
// an empty or short value into a comparison.
Bytes hex_bytes(std::string_view hex) {
    auto bytes = base::hex_decode(hex);
    if (!bytes) throw std::runtime_error("bad hex in test");
    return std::move(*bytes);
}

// Goes through unsigned char because std::toupper is undefined for negative char values. It is
// used to show that the token binding must match in its exact case.
std::string upper(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// ---------------------------------------------------------------- the digest

void append(Bytes& out, base::ByteView bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

// Writes eight bytes, least significant first. For example, a nonce length of 4 becomes 04 00 00
// 00 00 00 00 00, which is the second piece of the KnownBytes literal.
void append_u64_le(Bytes& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A presence flag comes before any text. An absent value is the single byte 00. A present one is
// 01, then its length in eight bytes, then its bytes. So the empty string (01 followed by eight
// zero bytes) never frames the same as an absent one.
void append_optional_text(Bytes& out, const std::optional<std::string>& text) {
    if (!text) {
        out.push_back(0x00);
        return;
    }
    out.push_back(0x01);
    append_u64_le(out, text->size());
    append(out, bytes_of(*text));
}

// The bytes the proof digest hashes, framed here field by field.
Bytes framed_pop_message(const PopChallenge& challenge, std::string_view token_binding) {
    // The domain tag comes first with no length. Then come the length-prefixed nonce, the flagged
    // audience, the whole seconds and the flagged request binding. The nanoseconds are never
    // appended, which is why two instants in the same second give one digest.
    Bytes out = bytes_of("orvane-pop-v1");
    append_u64_le(out, challenge.nonce.size());
    append(out, challenge.nonce);
    append_optional_text(out, challenge.audience);
    // A negative second count keeps its bit pattern. For example, -1 (the "instant before 1970"
    // case) is framed as eight ff bytes.
    append_u64_le(out, static_cast<std::uint64_t>(challenge.issued_at.unix_seconds));  // two's complement
    append_optional_text(out, challenge.request_binding);
    // The token binding goes in last, as raw text with no flag or length.
    append(out, bytes_of(token_binding));
    return out;
}

// Two bindings with the shape of a hex SHA-256: 64 lowercase characters. kBindingA is 64 times the
// letter a, and kBindingB is a real digest of other request text.
const std::string kBindingA(64, 'a');
const std::string kBindingB = base::hex_encode(base::sha256(bytes_of("another request")));

// For each case, the library's digest must equal SHA-256 of the local framing. It is checked under
// both bindings, so any field the library frames differently, or leaves out, shows up here.
TEST(PopDigest, HashesTheFramedFieldsThenTheTokenBindingRaw) {
    struct Case {
        std::string name;
        PopChallenge challenge;
    };
    // Thirty-two bytes, the size create draws. Other cases use four bytes or none, to show the
    // length prefix rather than a fixed size.
    const Bytes nonce32 = hex_bytes("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    const std::vector<Case> cases = {
        {"no audience, no binding", {nonce32, std::nullopt, {fixtures::kNoon, 0}, std::nullopt}},
        {"audience and binding", {nonce32, "rp.example", {fixtures::kNoon, 0}, kBindingB}},
        {"empty audience is present", {nonce32, "", {fixtures::kNoon, 0}, std::nullopt}},
        {"non-ASCII audience", {nonce32, "r\xc3\xa9sum\xc3\xa9", {fixtures::kNoon, 0}, std::nullopt}},
        {"nanoseconds are not hashed", {nonce32, "rp.example", {fixtures::kNoon, 999'999'999}, kBindingB}},
        {"four-byte nonce", {hex_bytes("0a0b0c0d"), "rp.example", {fixtures::kNoon, 0}, std::nullopt}},
        {"empty nonce", {{}, std::nullopt, {fixtures::kNoon, 0}, std::nullopt}},
        {"instant before 1970", {nonce32, "rp.example", {-1, 500}, std::nullopt}},
        {"binding only", {nonce32, std::nullopt, {0, 0}, kBindingA}},
    };
    // Each case is hashed under two different token bindings, so the binding is shown to enter the
    // digest too.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.challenge.digest(kBindingB), base::sha256(framed_pop_message(c.challenge, kBindingB)));
        EXPECT_EQ(c.challenge.digest(kBindingA), base::sha256(framed_pop_message(c.challenge, kBindingA)));
    }
    // What the framing keeps apart.
    const PopChallenge absent{nonce32, std::nullopt, {fixtures::kNoon, 0}, std::nullopt};
    // An empty audience is framed as 01 plus a zero length, and an absent one as 00, so the two
    // digests must differ.
    PopChallenge empty = absent;
    empty.audience = "";
    EXPECT_NE(absent.digest(kBindingA), empty.digest(kBindingA));
    PopChallenge bound_as_audience = absent;
    bound_as_audience.audience = kBindingB;
    // The same text placed in the audience slot and in the binding slot sets the presence flags at
    // different places. The framed bytes therefore differ, even though the text is the same.
    EXPECT_NE(bound_as_audience.digest(kBindingA), absent.with_request_binding(kBindingB).digest(kBindingA));
    PopChallenge a_second_later = absent;
    // One whole second is hashed, unlike a change to the nanoseconds, so the digest must change.
    a_second_later.issued_at.unix_seconds += 1;
    EXPECT_NE(absent.digest(kBindingA), a_second_later.digest(kBindingA));
}

TEST(PopDigest, KnownBytes) {
    // A four-byte nonce, the audience "rp", 999 nanoseconds that are not hashed, and no binding.
    // This keeps the literal short enough to write out piece by piece.
    const PopChallenge challenge{hex_bytes("0a0b0c0d"), "rp", {1'714'564'800, 999}, std::nullopt};
    // The letters "ab" repeated 32 times, giving 64 characters, the length of a hex SHA-256.
    const std::string binding = [] {
        std::string text;
        for (int i = 0; i < 32; ++i) text += "ab";
        return text;
    }();
    // After the tag, the pieces are: the nonce length 4, the nonce, 01 for a present audience, its
    // length 2, its bytes, the seconds, 00 for no binding, and last the binding's hex text.
    const std::string message_hex =
        "6f7276616e652d706f702d7631"  // "orvane-pop-v1"
        "0400000000000000"
        "0a0b0c0d"
        "01"
        "0200000000000000"
        "7270"
        "c02e326600000000"  // 1714564800
        "00" +
        base::hex_encode(bytes_of(binding));
    // The framing is checked against the literal before the digest is, so that a wrong digest can
    // be put down to hashing and not to framing.
    EXPECT_EQ(framed_pop_message(challenge, binding), hex_bytes(message_hex));
    // SHA-256 of those bytes as Python's hashlib computes it.
    EXPECT_EQ(base::hex_encode(challenge.digest(binding)),
              "4f2ad5ff4819f3065a8cc56933d264a252a37f5d4f4fc25d10ba13eaf6fad693");
}

// ---------------------------------------------------------------- challenges

TEST(PopChallenge, CreateDrawsAFreshNonceAndReadsTheClock) {
    // The two clock reads bracket both create calls, so each issue instant must fall between them.
    const Instant before = base::now_utc();
    auto a = PopChallenge::create("rp.example");
    auto b = PopChallenge::create(std::nullopt);
    const Instant after = base::now_utc();
    ASSERT_THAT(a, Succeeds());
    ASSERT_THAT(b, Succeeds());
    EXPECT_EQ(a->nonce.size(), 32u);
    EXPECT_EQ(b->nonce.size(), 32u);
    // Two draws of 32 random bytes are expected to differ. Equal nonces would point to a source
    // that does not change between calls.
    EXPECT_NE(a->nonce, b->nonce);
    EXPECT_EQ(a->audience, "rp.example");
    EXPECT_EQ(b->audience, std::nullopt);
    EXPECT_EQ(a->request_binding, std::nullopt);
    EXPECT_LE(before, a->issued_at);
    EXPECT_LE(b->issued_at, after);
}

// with_request_binding returns a changed copy and leaves the original alone. Resetting the binding
// on the copy gives back a value equal to the original, 7 nanoseconds included, so nothing else
// was touched.
TEST(PopChallenge, WithRequestBindingReplacesOnlyTheBinding) {
    const PopChallenge challenge = challenge_at({fixtures::kNoon, 7});
    const PopChallenge bound = challenge.with_request_binding(kBindingA);
    const PopChallenge rebound = bound.with_request_binding(kBindingB);
    EXPECT_EQ(challenge.request_binding, std::nullopt);
    EXPECT_EQ(bound.request_binding, kBindingA);
    EXPECT_EQ(rebound.request_binding, kBindingB);
    PopChallenge unbound = rebound;
    unbound.request_binding.reset();
    EXPECT_EQ(unbound, challenge);
}

// ---------------------------------------------------------------- proving

TEST(ProvePossession, SignsTheDigestBytesWithTheLeafIdentityKey) {
    // Both key algorithms go through the same proving and checking, so nothing in the path may
    // rely on one signature scheme.
    for (const core::KeyAlgorithm algorithm : {core::KeyAlgorithm::Ed25519, core::KeyAlgorithm::P256}) {
        SCOPED_TRACE(core::key_algorithm_text(algorithm));
        const fixtures::DelegationSetup s;
        const core::AgentIdentity leaf_agent = fixtures::agent_identity(core::DidKey{}, algorithm);
        const DelegationToken minted = s.mint(core::Scope::with_budget_and_depth({"read"}, 10, 1));
        const DelegationToken leaf =
            fixtures::attenuated(minted, core::Scope::with_budget_and_depth({"read"}, 10, 0), leaf_agent);
        // The nanoseconds are set to 123456789 so that the proof can be shown to keep them in its
        // copy of the challenge, although the digest leaves them out.
        const PopChallenge challenge =
            challenge_at(nanos_later(base::now_utc(), 123'456'789)).with_request_binding(kBindingB);

        const ProofOfPossession proof = proved(leaf, challenge, leaf_agent);
        EXPECT_EQ(proof.leaf_did, leaf_agent.did());
        // The token binding is the lowercase hex SHA-256 of the Biscuit bytes, and it matches what
        // leaf_binding reports.
        EXPECT_EQ(proof.token_binding, base::hex_encode(base::sha256(leaf.biscuit)));
        EXPECT_EQ(proof.token_binding, leaf.leaf_binding());
        EXPECT_EQ(proof.challenge, challenge);  // request binding and nanoseconds kept

        // Decoding and encoding again gives the same text back, so the signature is written in
        // canonical padded standard Base64.
        auto signature = base::base64_std_decode(proof.signature);
        ASSERT_TRUE(signature.has_value());
        EXPECT_EQ(base::base64_std_encode(*signature), proof.signature);
        auto key = core::PublicKey::from_did_key(leaf_agent.did());
        ASSERT_THAT(key, Succeeds());
        // The digest is rebuilt here from the local framing and checked with the key read from the
        // leaf's did:key. This ties the signature to exactly those framed bytes.
        const base::Sha256Digest digest = base::sha256(framed_pop_message(challenge, proof.token_binding));
        EXPECT_THAT(key->verify(digest, *signature), Succeeds());
        // Over the 32 bytes themselves, not their hexadecimal text.
        EXPECT_THAT(key->verify(bytes_of(base::hex_encode(digest)), *signature),
                    ErrorIs(ErrorKind::DidSignatureInvalid));

        // Checked at the challenge's own issue instant, so its age is zero and well within 60
        // seconds.
        EXPECT_THAT(proof.verify_at(leaf, challenge, 60, challenge.issued_at), Succeeds());
        ProofOfPossession forged = proof;
        // A forged signature of the right length, made of bytes 0x30, decodes and passes the
        // length check. Only the verification equation can then refuse it, so the match is made on
        // the message prefix alone.
        forged.signature = base::base64_std_encode(Bytes(signature->size(), 0x30));
        EXPECT_THAT(forged.verify_at(leaf, challenge, 60, challenge.issued_at),
                    ErrorIs(ErrorKind::ProofOfPossessionFailed, HasSubstr("signature does not verify: ")));
    }
}

TEST(ProvePossession, OnlyTheTokensLeafAgentCanProve) {
    const PopChain chain;
    const core::AgentIdentity outsider = fixtures::agent_identity(core::DidKey{}, core::KeyAlgorithm::Ed25519);
    const PopChallenge challenge = challenge_at(base::now_utc());
    struct Case {
        std::string name;
        const DelegationToken& token;
        const core::AgentIdentity& agent;
    };
    // The refused provers: the earlier agents of a chain, the next agent offered a token that was
    // never handed to it, and an agent outside the chain. Each is refused before anything is
    // signed.
    const std::vector<Case> refused = {
        {"the root agent of a handed-on token", chain.leaf, chain.s.root},
        {"the middle agent of a handed-on token", chain.leaf, chain.s.second},
        {"the new leaf of the parent token", chain.middle, chain.s.third},
        {"an agent outside the chain", chain.leaf, outsider},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(core::prove_possession(c.token, challenge, c.agent),
                    ErrorIs(ErrorKind::ProofOfPossessionFailed, pop_failed(kOnlyLeaf)));
    }
    // Each token's own last agent may prove: the root for the minted token, and the second agent
    // for the token handed to it.
    EXPECT_THAT(core::prove_possession(chain.minted, challenge, chain.s.root), Succeeds());
    EXPECT_THAT(core::prove_possession(chain.middle, challenge, chain.s.second), Succeeds());

    // With its hops cleared, the token has no leaf agent, so even the third agent that holds it is
    // refused.
    DelegationToken no_hops = chain.leaf;
    no_hops.hops.clear();
    EXPECT_THAT(core::prove_possession(no_hops, challenge, chain.s.third),
                ErrorIs(ErrorKind::ProofOfPossessionFailed, pop_failed(kOnlyLeaf)));
}

// ---------------------------------------------------------------- the proof check

// One call of the verifier's check, as a case changes it.
struct ProofCall {
    // The proof as the holder sent it. Cases change its challenge, binding, leaf DID or signature
    // one at a time.
    ProofOfPossession proof;
    // The challenge the verifier issued. The proof's challenge is compared with it in step 1.
    PopChallenge issued;
    // A pointer so that a case can point the check at another token, such as the parent. The token
    // it points to must outlive the call.
    const DelegationToken* token;
    std::int64_t max_age_secs = 60;
    Instant at;

    // Takes an explicit instant, so the results do not depend on the wall clock.
    VoidResult run() const { return proof.verify_at(*token, issued, max_age_secs, at); }
};

// The challenge is issued 10 seconds before the instant, which is an age under the 60-second
// limit, and proved by the third agent on the leaf token. The call passes every step, as the test
// asserts before each change.
ProofCall good_call(const PopChain& chain, Instant at) {
    const PopChallenge challenge = challenge_at(secs_later(at, -10));
    return ProofCall{proved(chain.leaf, challenge, chain.s.third), challenge, &chain.leaf, 60, at};
}

// Faults that later steps would catch, stacked onto a case to show that an
// earlier step answers first.
void make_stale(ProofCall& call) { call.at = secs_later(call.proof.challenge.issued_at, 3600); }
// The parent token has another Biscuit, so its leaf binding differs from the proof's. This is
// caught at step 4.
void use_parent_token(const PopChain& chain, ProofCall& call) { call.token = &chain.middle; }
// The text "!!!!" is not Base64, so it is refused at step 7 when decoding.
void garble_signature(ProofCall& call) { call.proof.signature = "!!!!"; }

// Stacks faults for steps 2, 4 and 7 onto a case. A case that changes step 1 must still get step
// 1's refusal, which shows the order of the steps. Step 3 is left out because a challenge cannot
// be both stale and ahead.
void fails_every_later_step(const PopChain& chain, ProofCall& call) {
    make_stale(call);
    use_parent_token(chain, call);
    garble_signature(call);
}

TEST(ProofCheck, EachStepAnswersBeforeTheNext) {
    const PopChain chain;
    // The sibling attenuates the middle token to the second agent again, so its leaf agent is the
    // same as the middle token's. A proof for the middle token then has the right leaf DID but the
    // wrong token binding.
    const DelegationToken sibling = fixtures::attenuated(
        chain.middle, PopChain::scope({"read", "write"}, 40, 0, {"db/orders"}, 10), chain.s.second);
    const std::string bound = chain.action.request_binding();
    const Instant at = base::now_utc();

    struct Case {
        std::string name;
        std::function<void(ProofCall&)> change;
        ResultMatcher expected;
    };
    const std::vector<Case> cases = {
        {"step 1: nonce differs",
         [&](ProofCall& c) {
             // Flips one bit of the issued nonce's last byte. Step 1 compares all 32 bytes.
             c.issued.nonce[31] ^= 0x01;
             fails_every_later_step(chain, c);
         },
         PopFails(kMismatch)},
        {"step 1: audience differs",
         [&](ProofCall& c) {
             c.issued.audience = "rp.example.org";
             fails_every_later_step(chain, c);
         },
         PopFails(kMismatch)},
        {"step 1: audience only in the issued challenge",
         [&](ProofCall& c) {
             // Removes the audience from the proof's challenge only. Step 1 refuses this before
             // the signature, which would also fail, is looked at.
             c.proof.challenge.audience.reset();
             fails_every_later_step(chain, c);
         },
         PopFails(kMismatch)},
        {"step 1: audience only in the proof",
         [&](ProofCall& c) {
             c.issued.audience.reset();
             fails_every_later_step(chain, c);
         },
         PopFails(kMismatch)},
        {"step 1: issue instants a nanosecond apart",
         [&](ProofCall& c) {
             // The instants differ by one nanosecond, a part the digest does not hash. Step 1
             // still refuses, because it compares the whole instant.
             c.issued.issued_at = nanos_later(c.issued.issued_at, 1);
             fails_every_later_step(chain, c);
         },
         PopFails(kMismatch)},
        {"step 1: issue instants a second apart",
         [&](ProofCall& c) {
             c.issued.issued_at = secs_later(c.issued.issued_at, -1);
             fails_every_later_step(chain, c);
         },
         PopFails(kMismatch)},
        {"step 1: the issued challenge is bound, the proof's is not",
         [&](ProofCall& c) {
             // Only the issued challenge is bound. The reverse, where only the proof is bound, is
             // accepted in ABindingTheVerifierLeftOpenMatches, so step 1 treats the two sides
             // differently.
             c.issued = c.issued.with_request_binding(bound);
             fails_every_later_step(chain, c);
         },
         PopFails(kMismatch)},
        {"step 1: bound to different requests",
         [&](ProofCall& c) {
             // The proof is re-made so that it is validly signed over kBindingB. Only step 1's
             // comparison can then refuse it.
             c.proof = proved(chain.leaf, c.issued.with_request_binding(kBindingB), chain.s.third);
             c.issued = c.issued.with_request_binding(bound);
             fails_every_later_step(chain, c);
         },
         PopFails(kMismatch)},
        {"step 2: stale",
         [&](ProofCall& c) {
             // The same stack without a step-1 fault. Staleness is reported with both ages in
             // whole seconds, ahead of the wrong token and the bad signature.
             make_stale(c);
             use_parent_token(chain, c);
             garble_signature(c);
         },
         PopFails("challenge is stale (3600s > 60s)")},
        {"step 3: issued far ahead",
         [&](ProofCall& c) {
             // An hour ahead is beyond the allowed skew. This refuses ahead of the token and
             // signature faults, while an hour ahead never counts as stale.
             c.at = secs_later(c.proof.challenge.issued_at, -3600);
             use_parent_token(chain, c);
             garble_signature(c);
         },
         PopFails(kSkew)},
        {"step 4: a proof for the token, checked against its parent",
         [&](ProofCall& c) {
             use_parent_token(chain, c);
             garble_signature(c);
         },
         PopFails(kNotBound)},
        {"step 4: a proof for the parent, checked against its attenuation",
         [&](ProofCall& c) {
             // A proof for the middle token also names the second agent as leaf, which differs
             // from the leaf token's. Step 4 answers before step 5 would.
             c.proof = proved(chain.middle, c.issued, chain.s.second);
             garble_signature(c);
         },
         PopFails(kNotBound)},
        {"step 4: the same leaf agent, another attenuation of the parent",
         [&](ProofCall& c) {
             // No fault is stacked here, and the proof is validly signed. The token binding alone
             // separates two tokens that share a parent and a leaf agent.
             c.proof = proved(chain.middle, c.issued, chain.s.second);
             c.token = &sibling;
         },
         PopFails(kNotBound)},
        {"step 4: the binding in upper case",
         [&](ProofCall& c) {
             // The same hex digits in upper case are refused, so the binding is compared as exact
             // text.
             c.proof.token_binding = upper(c.proof.token_binding);
             garble_signature(c);
         },
         PopFails(kNotBound)},
        {"step 5: another agent's DID as leaf",
         [&](ProofCall& c) {
             // The binding is right but the leaf DID is another agent's. Step 5 compares the
             // proof's DID with the token's last hop.
             c.proof.leaf_did = chain.s.second.did();
             garble_signature(c);
         },
         PopFails(kLeafMismatch)},
        {"step 7: signature not Base64", [&](ProofCall& c) { garble_signature(c); },
         PopFails("signature is not valid base64: invalid Base64 encoding")},
        {"step 8: signature of another challenge",
         [&](ProofCall& c) {
             // This signature is valid Base64 of the right length, made by the right key over a
             // challenge with another nonce. Only the equation can refuse it.
             c.proof.signature = proved(chain.leaf, challenge_at(c.issued.issued_at), chain.s.third).signature;
         },
         PopFails(kEquationFails)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a passing call, so a refusal can come only from the case's own
        // change.
        ProofCall call = good_call(chain, at);
        ASSERT_THAT(call.run(), Succeeds());
        c.change(call);
        EXPECT_THAT(call.run(), c.expected);
    }
}

TEST(ProofCheck, ABindingTheVerifierLeftOpenMatches) {
    const PopChain chain;
    const Instant at = base::now_utc();
    const PopChallenge issued = challenge_at(secs_later(at, -1));
    const std::string bound = chain.action.request_binding();

    // The verifier asked for no particular request; the holder bound one.
    const ProofOfPossession self_bound = proved(chain.leaf, issued.with_request_binding(bound), chain.s.third);
    // The verifier issued no binding and the holder signed one. Step 1 accepts a binding present
    // on the proof side only.
    EXPECT_THAT(self_bound.verify_at(chain.leaf, issued, 60, at), Succeeds());
    // Both bound to the same request.
    EXPECT_THAT(self_bound.verify_at(chain.leaf, issued.with_request_binding(bound), 60, at), Succeeds());
    // A binding slipped into both after signing is caught by the signature.
    ProofOfPossession slipped = proved(chain.leaf, issued, chain.s.third);
    // The binding is added after signing, so the digest the check rebuilds differs from the one
    // signed. Step 1 passes for both issued forms, and the signature then refuses.
    slipped.challenge.request_binding = bound;
    EXPECT_THAT(slipped.verify_at(chain.leaf, issued, 60, at), PopFails(kEquationFails));
    EXPECT_THAT(slipped.verify_at(chain.leaf, issued.with_request_binding(bound), 60, at), PopFails(kEquationFails));
}

TEST(ProofCheck, FreshnessWindowInWholeSecondsTowardZero) {
    const PopChain chain;
    // A quarter second into a second, so that most ages borrow a second.
    const Instant at{base::now_utc().unix_seconds, 250'000'000};
    constexpr std::int64_t kMs = 1'000'000;
    constexpr std::int64_t kSec = 1'000'000'000;
    struct Case {
        std::string name;
        std::int64_t age_nanos;  // at minus the issue instant
        std::int64_t max_age_secs;
        std::optional<std::string> refusal;
    };
    // An age is stale when its value truncated toward zero is above the limit. Going by these
    // cases, a challenge is refused as ahead once the truncated age reaches -6 s. With limit -2:
    // an age of 0 gives 0 > -2 and is stale, -1.9 s truncates to -1 and is stale, and -2 s is
    // accepted.
    const std::vector<Case> cases = {
        {"just issued", 0, 60, std::nullopt},
        {"59.9 s", 59'900 * kMs, 60, std::nullopt},
        {"60.9 s", 60'900 * kMs, 60, std::nullopt},
        {"a nanosecond short of 61 s", 61 * kSec - 1, 60, std::nullopt},
        {"61 s", 61 * kSec, 60, "challenge is stale (61s > 60s)"},
        {"an hour", 3600 * kSec, 60, "challenge is stale (3600s > 60s)"},
        {"5 s ahead", -5 * kSec, 60, std::nullopt},
        {"5.9 s ahead", -5'900 * kMs, 60, std::nullopt},
        {"a nanosecond short of 6 s ahead", -6 * kSec + 1, 60, std::nullopt},
        {"6 s ahead", -6 * kSec, 60, kSkew},
        {"an hour ahead", -3600 * kSec, 60, kSkew},
        {"limit 0, 0.9 s", 900 * kMs, 0, std::nullopt},
        {"limit 0, 1 s", kSec, 0, "challenge is stale (1s > 0s)"},
        {"limit -2, just issued", 0, -2, "challenge is stale (0s > -2s)"},
        {"limit -2, 1.9 s ahead", -1'900 * kMs, -2, "challenge is stale (-1s > -2s)"},
        {"limit -2, 2 s ahead", -2 * kSec, -2, std::nullopt},
        {"limit -2, 5.9 s ahead", -5'900 * kMs, -2, std::nullopt},
        {"limit -2, 6 s ahead", -6 * kSec, -2, kSkew},
        {"limit -10, 3 s ago", 3 * kSec, -10, "challenge is stale (3s > -10s)"},
        {"the widest limit, ten years", 315'360'000 * kSec, std::numeric_limits<std::int64_t>::max(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A negative age puts the issue instant in the future relative to the checking instant.
        const PopChallenge challenge = challenge_at(nanos_later(at, -c.age_nanos));
        const ProofOfPossession proof = proved(chain.leaf, challenge, chain.s.third);
        const VoidResult result = proof.verify_at(chain.leaf, challenge, c.max_age_secs, at);
        if (c.refusal) {
            EXPECT_THAT(result, PopFails(*c.refusal));
        } else {
            EXPECT_THAT(result, Succeeds());
        }
    }
}

TEST(ProofCheck, TheLeafKeyComesOnlyFromADidKey) {
    const PopChain chain;
    const Instant at = base::now_utc();

    // A did:web agent holds a real token and proves; the verifier cannot
    // read a key from its DID, before it looks at the signature.
    auto web_agent = core::AgentIdentity::create(core::DidWeb{"agents.example", "leaf"}, core::KeyAlgorithm::Ed25519);
    ASSERT_THAT(web_agent, Succeeds());
    ASSERT_EQ(web_agent->did(), "did:web:agents.example:leaf");
    const DelegationToken web_leaf =
        fixtures::attenuated(chain.middle, PopChain::scope({"read"}, 10, 0, {"db/orders"}, 5), *web_agent);
    const PopChallenge challenge = challenge_at(at);
    ProofOfPossession web_proof = proved(web_leaf, challenge, *web_agent);
    const std::string not_did_key = "invalid key material: not a did:key identifier: did:web:agents.example:leaf";
    // The refusal is of kind InvalidKey, not ProofOfPossessionFailed. The key error is passed
    // through unchanged.
    EXPECT_THAT(web_proof.verify_at(web_leaf, challenge, 60, at), ErrorIs(ErrorKind::InvalidKey, not_did_key));
    web_proof.signature = "!!!!";
    // With the signature garbled the error stays the same, so the key is read from the DID before
    // the Base64 step.
    EXPECT_THAT(web_proof.verify_at(web_leaf, challenge, 60, at), ErrorIs(ErrorKind::InvalidKey, not_did_key));

    // Leaf DIDs no agent could hold: the token's last hop renamed with the
    // proof's leaf, so that step 5 passes. Key derivation's own error comes
    // back unchanged.
    const std::vector<std::string> leaf_dids = {
        "did:web:agents.example:leaf",
        "did:key:6MkhaXgBZDvotDkL5257faiztiGiC2QtKLGpbnnEGta2doK",
        "did:key:z",
        "did:key:z6Mk",
        "did:key:z0OIl",
        "did:example:123",
        "",
    };
    for (const std::string& did : leaf_dids) {
        SCOPED_TRACE(did);
        DelegationToken renamed = chain.leaf;
        // The last hop is renamed to match the proof's leaf DID, so that step 5 passes. The
        // Biscuit is unchanged, so the binding made on the original leaf token still passes step
        // 4.
        renamed.hops.back().agent_did = did;
        ProofOfPossession proof = proved(chain.leaf, challenge, chain.s.third);
        proof.leaf_did = did;
        proof.signature = "!!!!";
        // The expected message is taken from from_did_key itself, so the test checks pass-through
        // rather than any fixed text for each malformed DID.
        auto expected = core::PublicKey::from_did_key(did);
        ASSERT_FALSE(expected.has_value());
        EXPECT_THAT(proof.verify_at(renamed, challenge, 60, at),
                    ErrorIs(ErrorKind::InvalidKey, expected.error().message()));
    }

    // A token without hops has the empty text as leaf: no key either.
    DelegationToken no_hops = chain.leaf;
    no_hops.hops.clear();
    ProofOfPossession proof = proved(chain.leaf, challenge, chain.s.third);
    // The proof's leaf DID is cleared to match the empty leaf, so step 5 passes and the key read
    // fails. That is why the message ends right after the colon.
    proof.leaf_did.clear();
    EXPECT_THAT(proof.verify_at(no_hops, challenge, 60, at),
                ErrorIs(ErrorKind::InvalidKey, "invalid key material: not a did:key identifier: "));
}

TEST(ProofCheck, SignatureTextIsStrictPaddedStandardBase64) {
    const PopChain chain;
    const Instant at = base::now_utc();
    const PopChallenge challenge = challenge_at(at);
    const ProofOfPossession proof = proved(chain.leaf, challenge, chain.s.third);
    // Eighty-eight characters ending in two padding signs decode to 64 bytes: 21 full groups of
    // three bytes, plus one byte written as two characters and "==".
    ASSERT_EQ(proof.signature.size(), 88u);
    ASSERT_TRUE(proof.signature.ends_with("=="));
    const Bytes signature = *base::base64_std_decode(proof.signature);

    std::string url_safe = proof.signature;
    std::ranges::replace(url_safe, '+', '-');
    std::ranges::replace(url_safe, '/', '_');
    url_safe[0] = '-';  // at least one character only the URL-safe alphabet has

    // Every malformed form gets this same reason, whatever the defect.
    const std::string invalid = "signature is not valid base64: invalid Base64 encoding";
    struct Case {
        std::string name;
        std::string signature;
        ResultMatcher expected;
    };
    // Each case changes the signature text only. Cases that decode are refused later, by the
    // signature's length check.
    const std::vector<Case> cases = {
        {"as made", proof.signature, Succeeds()},
        {"padding removed", proof.signature.substr(0, 86), PopFails(invalid)},
        {"one padding character removed", proof.signature.substr(0, 87), PopFails(invalid)},
        {"a line break appended", proof.signature + "\n", PopFails(invalid)},
        {"a space inside", proof.signature.substr(0, 40) + " " + proof.signature.substr(41), PopFails(invalid)},
        {"URL-safe alphabet", url_safe, PopFails(invalid)},
        {"unused low bits set", proof.signature.substr(0, 85) + "B==", PopFails(invalid)},
        {"empty: Base64 of nothing", "",
         PopFails("signature does not verify: DID document signature invalid: signature wrong length")},
        {"63 bytes", base::base64_std_encode(base::ByteView(signature).first(63)),
         PopFails("signature does not verify: DID document signature invalid: signature wrong length")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProofOfPossession changed = proof;
        changed.signature = c.signature;
        EXPECT_THAT(changed.verify_at(chain.leaf, challenge, 60, at), c.expected);
    }
}

TEST(ProofCheck, TheSignatureCoversTheProofsOwnChallengeAndBinding) {
    const PopChain chain;
    const Instant at = base::now_utc();
    const PopChallenge challenge = challenge_at(at).with_request_binding(chain.action.request_binding());
    const ProofOfPossession proof = proved(chain.leaf, challenge, chain.s.third);

    // Each case changes the proof's challenge and the issued one alike, so
    // that only the signature can tell.
    struct Case {
        std::string name;
        std::function<void(PopChallenge&)> change;
    };
    // Each field that the digest frames is changed once. The extra nonce byte shows that the
    // length prefix is covered as well as the content.
    const std::vector<Case> cases = {
        {"nonce", [](PopChallenge& c) { c.nonce[0] ^= 0x80; }},
        {"nonce one byte longer", [](PopChallenge& c) { c.nonce.push_back(0); }},
        {"audience", [](PopChallenge& c) { c.audience = "rp.example."; }},
        {"audience removed", [](PopChallenge& c) { c.audience.reset(); }},
        {"issue second", [](PopChallenge& c) { c.issued_at.unix_seconds -= 1; }},
        {"request binding", [](PopChallenge& c) { c.request_binding = kBindingB; }},
        {"request binding removed", [](PopChallenge& c) { c.request_binding.reset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProofOfPossession changed = proof;
        c.change(changed.challenge);
        // The changed challenge is also passed as the issued one, so step 1 passes and only the
        // signature check is left to refuse.
        EXPECT_THAT(changed.verify_at(chain.leaf, changed.challenge, 60, at), PopFails(kEquationFails));
    }

    Bytes signature = *base::base64_std_decode(proof.signature);
    // A single flipped bit in the decoded signature must break the equation as well.
    signature[10] ^= 0x01;
    ProofOfPossession flipped = proof;
    flipped.signature = base::base64_std_encode(signature);
    EXPECT_THAT(flipped.verify_at(chain.leaf, challenge, 60, at), PopFails(kEquationFails));
}

TEST(ProofCheck, TheSameProofVerifiesAgain) {
    const PopChain chain;
    auto challenge = PopChallenge::create("rp.example");
    ASSERT_THAT(challenge, Succeeds());
    const ProofOfPossession proof = proved(chain.leaf, *challenge, chain.s.third);
    // The same proof is accepted on each repeat. Nothing in these calls marks the challenge as
    // used.
    EXPECT_THAT(proof.verify(chain.leaf, *challenge, 60), Succeeds());
    EXPECT_THAT(proof.verify(chain.leaf, *challenge, 60), Succeeds());
    // The forms without "_at" read the clock. The challenge was just created, so the proof is well
    // within 60 seconds.
    EXPECT_THAT(core::verify_presentation(chain.leaf, chain.action, chain.s.vc, chain.s.anchor, proof, *challenge, 60),
                Succeeds());
    EXPECT_THAT(core::verify_presentation(chain.leaf, chain.action, chain.s.vc, chain.s.anchor, proof, *challenge, 60),
                Succeeds());
}

TEST(ProofCheck, AFourByteNonceReadFromCborWorksEndToEnd) {
    const PopChain chain;
    const Instant at = base::now_utc();
    // A challenge written by hand, with a four-byte nonce in mixed-case hex. The writer never
    // produces this nonce size from create.
    const Bytes challenge_cbor = fixtures::cbor_map({
        {"nonce", fixtures::cbor_text("DEADbeef")},
        {"audience", fixtures::cbor_text("rp.example")},
        {"issued_at", fixtures::cbor_text(base::format_rfc3339(at))},
        {"request_binding", fixtures::kCborNull},
    });
    auto challenge = PopChallenge::from_cbor(challenge_cbor);
    ASSERT_THAT(challenge, Succeeds());
    // The mixed-case hex is read to bytes, so the case is not kept.
    EXPECT_EQ(challenge->nonce, hex_bytes("deadbeef"));

    const ProofOfPossession proof = proved(chain.leaf, *challenge, chain.s.third);
    const Bytes signature = *base::base64_std_decode(proof.signature);
    auto key = core::PublicKey::from_did_key(chain.s.third.did());
    ASSERT_THAT(key, Succeeds());
    // The signature verifies over a framing whose nonce length prefix is 4. The short nonce passes
    // through proving unchanged.
    EXPECT_THAT(key->verify(base::sha256(framed_pop_message(*challenge, chain.leaf.leaf_binding())), signature),
                Succeeds());

    // The proof's CBOR round trip keeps the four-byte nonce, and the result passes the
    // presentation check against the hand-read challenge.
    auto proof_back = ProofOfPossession::from_cbor(proof.to_cbor());
    ASSERT_THAT(proof_back, Succeeds());
    EXPECT_EQ(proof_back->challenge.nonce.size(), 4u);
    EXPECT_THAT(core::verify_presentation_at(chain.leaf, chain.action, chain.s.vc, chain.s.anchor, *proof_back,
                                             *challenge, 60, at),
                Succeeds());
    auto presentation = Presentation::from_cbor(chain.present(*challenge).to_cbor());
    ASSERT_THAT(presentation, Succeeds());
    EXPECT_THAT(presentation->verify_at(chain.action, chain.s.anchor, *challenge, 60, at), Succeeds());
}

// ---------------------------------------------------------------- the presentation check

TEST(PresentationCheck, RootedVerificationAnswersFirst) {
    const PopChain chain;
    const Instant now = base::now_utc();
    // The leaf token's expiry is unwrapped without a check, because the fixture's scopes give the
    // token an expiry.
    const Instant token_expiry = *chain.leaf.expires_at();
    const Instant vc_expiry = chain.s.vc.expiration_date;
    const core::TrustAnchor other_anchor = fixtures::did_key_anchor();
    Action write = chain.action;
    write.tool = "write";

    struct Case {
        std::string name;
        Instant at;
        const Action& action;
        const core::TrustAnchor& anchor;
        ResultMatcher expected;
    };
    const std::vector<Case> cases = {
        {"token expired at the instant", secs_later(token_expiry, 100), chain.action, chain.s.anchor,
         ErrorIs(ErrorKind::TokenExpired, "delegation token expired 100s ago")},
        {"credential expired at the instant", secs_later(vc_expiry, 1), chain.action, chain.s.anchor,
         ErrorIs(ErrorKind::CredentialExpired, "credential expired at " + base::format_rfc3339_offset(vc_expiry))},
        {"another organisation's anchor", now, chain.action, other_anchor,
         ErrorIs(ErrorKind::IssuerMismatch,
                 "issuer mismatch: expected " + other_anchor.did() + ", got " + chain.s.vc.issuer)},
        {"an action the leaf may not take", now, write, chain.s.anchor,
         ErrorIs(ErrorKind::ActionDenied, ::testing::StartsWith("action 'write' denied by policy: "))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A proof fresh at the instant, bound to the very request, so that
        // only the token can fail...
        const PopChallenge challenge = challenge_at(c.at).with_request_binding(c.action.request_binding());
        const ProofOfPossession proof = proved(chain.leaf, challenge, chain.s.third);
        EXPECT_THAT(
            core::verify_presentation_at(chain.leaf, c.action, chain.s.vc, c.anchor, proof, challenge, 60, c.at),
            c.expected);
        // ...and a proof that fails every step of its own changes nothing.
        ProofCall broken{proof, challenge, &chain.leaf, 60, c.at};
        broken.issued.nonce[0] ^= 0x01;
        garble_signature(broken);
        EXPECT_THAT(core::verify_presentation_at(chain.leaf, c.action, chain.s.vc, c.anchor, broken.proof,
                                                 broken.issued, 60, c.at),
                    c.expected);
    }

    // Once the token stands, the proof's own refusal comes back unchanged.
    const PopChallenge challenge = challenge_at(now);
    const ProofOfPossession proof = proved(chain.leaf, challenge, chain.s.third);
    // A second challenge_at draws a new nonce, so the proof fails step 1 once the token checks
    // pass.
    EXPECT_THAT(core::verify_presentation_at(chain.leaf, chain.action, chain.s.vc, chain.s.anchor, proof,
                                             challenge_at(now), 60, now),
                PopFails(kMismatch));
    EXPECT_THAT(core::verify_presentation_at(chain.leaf, chain.action, chain.s.vc, chain.s.anchor, proof, challenge, 60,
                                             secs_later(now, 61)),
                PopFails("challenge is stale (61s > 60s)"));
    EXPECT_THAT(
        core::verify_presentation_at(chain.leaf, chain.action, chain.s.vc, chain.s.anchor, proof, challenge, 60, now),
        Succeeds());
}

TEST(PresentationCheck, ABoundProofAuthorizesOnlyItsRequest) {
    const PopChain chain;
    const Instant at = base::now_utc();
    const PopChallenge issued = challenge_at(at);
    // The bound proof commits to the action's request binding. The unbound one commits to no
    // particular request.
    const ProofOfPossession bound =
        proved(chain.leaf, issued.with_request_binding(chain.action.request_binding()), chain.s.third);
    const ProofOfPossession unbound = proved(chain.leaf, issued, chain.s.third);

    const auto changed = [&](const std::function<void(Action&)>& change) {
        Action action = chain.action;
        change(action);
        return action;
    };
    struct Case {
        std::string name;
        Action action;
        bool bound_proof_passes;
    };
    // Cost and timestamp changes leave the request binding as it was, while the parameters change
    // it. A cost of 5 stays within the leaf scope's action-cost limit of 5.
    const std::vector<Case> cases = {
        {"the request itself", chain.action, true},
        {"the same request at another cost and time", changed([](Action& a) {
             a.action_cost = 5;
             a.timestamp = {fixtures::kNoon, 1};
         }),
         true},
        {"other parameters", changed([](Action& a) { a.parameters = R"({"id":43})"; }), false},
        {"no parameters", changed([](Action& a) { a.parameters.clear(); }), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The unbound proof is accepted for every action, so the refusals below come only from the
        // binding.
        EXPECT_THAT(
            core::verify_presentation_at(chain.leaf, c.action, chain.s.vc, chain.s.anchor, unbound, issued, 60, at),
            Succeeds());
        const VoidResult result =
            core::verify_presentation_at(chain.leaf, c.action, chain.s.vc, chain.s.anchor, bound, issued, 60, at);
        if (c.bound_proof_passes) {
            EXPECT_THAT(result, Succeeds());
        } else {
            EXPECT_THAT(result, PopFails(kOtherRequest));
        }
    }
}

TEST(Presentation, CreateProvesAsTheLeafAndVerifyIsThePresentationCheck) {
    const PopChain chain;
    const Instant at = base::now_utc();
    const PopChallenge challenge = challenge_at(at).with_request_binding(chain.action.request_binding());

    // Creating a presentation proves as the given agent. The second agent is not the leaf token's
    // last hop, so proving is refused.
    EXPECT_THAT(Presentation::create(chain.leaf, chain.s.vc, challenge, chain.s.second),
                ErrorIs(ErrorKind::ProofOfPossessionFailed, pop_failed(kOnlyLeaf)));

    const Presentation presentation = chain.present(challenge);
    EXPECT_EQ(presentation.token.to_cbor(), chain.leaf.to_cbor());
    EXPECT_EQ(presentation.credential, chain.s.vc);
    // The test expects the presentation's proof to equal one made separately, signature included.
    EXPECT_EQ(presentation.proof, proved(chain.leaf, challenge, chain.s.third));

    Action other = chain.action;
    // Changing the parameters to an empty object is enough to change the request binding, so the
    // bound proof is refused.
    other.parameters = "{}";
    EXPECT_THAT(presentation.verify_at(chain.action, chain.s.anchor, challenge, 60, at), Succeeds());
    EXPECT_THAT(presentation.verify_at(other, chain.s.anchor, challenge, 60, at), PopFails(kOtherRequest));
    EXPECT_THAT(presentation.verify_at(chain.action, chain.s.anchor, challenge_at(at), 60, at), PopFails(kMismatch));
    EXPECT_THAT(presentation.verify_at(chain.action, chain.s.anchor, challenge, 60, secs_later(at, 61)),
                PopFails("challenge is stale (61s > 60s)"));
    EXPECT_THAT(presentation.verify(chain.action, chain.s.anchor, challenge, 60), Succeeds());
    EXPECT_THAT(presentation.verify(chain.action, chain.s.anchor, challenge, 60), Succeeds());
}

// ---------------------------------------------------------------- CBOR

using fixtures::cbor_map;
using fixtures::cbor_text;
using fixtures::kCborNull;

// Joins byte sequences in order. It is used to prefix a tag or a byte-string head, or to append
// trailing bytes.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) append(out, part);
    return out;
}

// The challenge as its writer lays it out, key by key.
Bytes challenge_bytes(const PopChallenge& c) {
    // The writer's key order is nonce, audience, issued_at and request_binding. An absent optional
    // is written as null, not left out, and the nonce is written as hex text.
    return cbor_map({
        {"nonce", cbor_text(base::hex_encode(c.nonce))},
        {"audience", c.audience ? cbor_text(*c.audience) : kCborNull},
        {"issued_at", cbor_text(base::format_rfc3339(c.issued_at))},
        {"request_binding", c.request_binding ? cbor_text(*c.request_binding) : kCborNull},
    });
}

TEST(PopCbor, ChallengeKeysValuesAndRoundTrip) {
    const Bytes nonce32 = hex_bytes("f0e1d2c3b4a5968778695a4b3c2d1e0f00112233445566778899aabbccddeeff");
    // These cover nanosecond forms, an empty audience, a non-ASCII audience, an empty nonce, and
    // an instant one day and one nanosecond before 1970.
    const std::vector<PopChallenge> challenges = {
        {nonce32, "rp.example", {fixtures::kNoon, 123'456'789}, kBindingB},
        {nonce32, std::nullopt, {fixtures::kNoon, 0}, std::nullopt},
        {nonce32, "", {fixtures::kNoon, 5'000'000}, std::nullopt},
        {hex_bytes("0a0b0c0d"), "r\xc3\xa9sum\xc3\xa9", {fixtures::kNoon, 123'000}, kBindingA},
        {{}, "rp.example", {-86'400, 1}, std::nullopt},
    };
    for (const PopChallenge& challenge : challenges) {
        SCOPED_TRACE(base::format_rfc3339(challenge.issued_at));
        const Bytes written = challenge.to_cbor();
        // Comparing as hex text makes a failure print the two byte sequences readably.
        EXPECT_EQ(base::hex_encode(written), base::hex_encode(challenge_bytes(challenge)));
        auto back = PopChallenge::from_cbor(written);
        ASSERT_THAT(back, Succeeds());
        EXPECT_EQ(*back, challenge);
        // Writing again after reading gives the same bytes, so reading loses nothing the writer
        // wrote.
        EXPECT_EQ(back->to_cbor(), written);
    }
    // One challenge's bytes written out in full: the keys in their order,
    // the nonce as hexadecimal text, a three-digit fraction, null for none.
    const PopChallenge small{hex_bytes("0a0b0c0d"), "rp", {fixtures::kNoon, 5'000'000}, std::nullopt};
    // The leading a4 is cbor_head(5, 4): a map head with four entries. The trailing f6 is
    // kCborNull for the absent binding.
    EXPECT_EQ(base::hex_encode(small.to_cbor()),
              "a4"
              "656e6f6e6365"
              "683061306230633064"
              "6861756469656e6365"
              "627270"
              "696973737565645f6174"
              "7818323032342d30352d30315431323a30303a30302e3030355a"
              "6f726571756573745f62696e64696e67"
              "f6");
}

TEST(PopCbor, ChallengeReading) {
    const PopChallenge expected{hex_bytes("0a0b0c0d"), "rp.example", {fixtures::kNoon, 5'000'000}, std::nullopt};
    const Bytes nonce = cbor_text("0a0b0c0d");
    const Bytes audience = cbor_text("rp.example");
    const Bytes issued_at = cbor_text("2024-05-01T12:00:00.005Z");
    PopChallenge no_audience = expected;
    no_audience.audience.reset();

    struct Read {
        std::string name;
        Bytes cbor;
        PopChallenge value;
    };
    // Reading accepts any key order, skips unknown keys (even with nested values), treats null and
    // absence alike, accepts upper-case hex and other offsets, ignores a tag before the map, and
    // ignores bytes after the item.
    const std::vector<Read> reads = {
        {"as written",
         cbor_map({{"nonce", nonce}, {"audience", audience}, {"issued_at", issued_at}, {"request_binding", kCborNull}}),
         expected},
        {"keys in reverse order",
         cbor_map({{"request_binding", kCborNull}, {"issued_at", issued_at}, {"audience", audience}, {"nonce", nonce}}),
         expected},
        {"an unknown key with a nested value",
         cbor_map({{"nonce", nonce},
                   {"extra", cbor_map({{"a", {0x82, 0x01, 0xf6}}})},
                   {"audience", audience},
                   {"issued_at", issued_at}}),
         expected},
        {"null audience", cbor_map({{"nonce", nonce}, {"audience", kCborNull}, {"issued_at", issued_at}}), no_audience},
        {"no audience, no binding", cbor_map({{"nonce", nonce}, {"issued_at", issued_at}}), no_audience},
        {"upper-case nonce",
         cbor_map({{"nonce", cbor_text("0A0B0C0D")}, {"audience", audience}, {"issued_at", issued_at}}), expected},
        {"another offset",
         cbor_map(
             {{"nonce", nonce}, {"audience", audience}, {"issued_at", cbor_text("2024-05-01T14:30:00.005+02:30")}}),
         expected},
        {"a tag before the map",
         concat({{0xd9, 0xd9, 0xf7}, cbor_map({{"nonce", nonce}, {"audience", audience}, {"issued_at", issued_at}})}),
         expected},
        {"bytes after the item",
         concat({cbor_map({{"nonce", nonce}, {"audience", audience}, {"issued_at", issued_at}}), {0xff, 0x00}}),
         expected},
    };
    for (const Read& c : reads) {
        SCOPED_TRACE(c.name);
        auto read = PopChallenge::from_cbor(c.cbor);
        ASSERT_THAT(read, Succeeds());
        EXPECT_EQ(*read, c.value);
    }

    struct Refusal {
        std::string name;
        Bytes cbor;
        std::string message;
    };
    // These refusals carry the reader's semantic or input error text inside a Cbor error. A
    // duplicate key is refused, not overwritten.
    const std::vector<Refusal> refusals = {
        {"no issued_at", cbor_map({{"nonce", nonce}, {"audience", audience}}),
         R"(CBOR error: Semantic(None, "missing field `issued_at`"))"},
        {"no nonce", cbor_map({{"audience", audience}, {"issued_at", issued_at}}),
         R"(CBOR error: Semantic(None, "missing field `nonce`"))"},
        {"audience twice",
         cbor_map({{"nonce", nonce}, {"audience", audience}, {"audience", audience}, {"issued_at", issued_at}}),
         R"(CBOR error: Semantic(None, "duplicate field `audience`"))"},
        {"odd number of hex digits", cbor_map({{"nonce", cbor_text("0a0b0c0")}, {"issued_at", issued_at}}),
         R"(CBOR error: Semantic(None, "Odd number of digits"))"},
        {"not hex", cbor_map({{"nonce", cbor_text("0a0b0c0g")}, {"issued_at", issued_at}}),
         R"(CBOR error: Semantic(None, "Invalid character in hexadecimal text"))"},
        {"the nonce as a byte string", cbor_map({{"nonce", {0x44, 0x0a, 0x0b, 0x0c, 0x0d}}, {"issued_at", issued_at}}),
         R"(CBOR error: Semantic(None, "invalid type: bytes, expected string"))"},
        {"issued_at not a date", cbor_map({{"nonce", nonce}, {"issued_at", cbor_text("yesterday")}}),
         R"(CBOR error: Semantic(None, "input contains invalid characters"))"},
        {"issued_at a number", cbor_map({{"nonce", nonce}, {"issued_at", {0x1a, 0x66, 0x32, 0x2e, 0xc0}}}),
         R"(CBOR error: Semantic(None, "invalid type: integer `1714564800`, expected str"))"},
        {"an array", {0x82, 0x01, 0x02}, R"(CBOR error: Semantic(None, "invalid type: sequence, expected map"))"},
        {"nothing", {}, "CBOR error: Io(unexpected end of input)"},
        {"a map cut short", Bytes{0xa2, 0x65, 'n', 'o', 'n', 'c', 'e'}, "CBOR error: Io(unexpected end of input)"},
    };
    for (const Refusal& c : refusals) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(PopChallenge::from_cbor(c.cbor), ErrorIs(ErrorKind::Cbor, c.message));
    }
}

TEST(PopCbor, ProofKeysValuesAndReading) {
    const PopChain chain;
    // One nanosecond is added so that the written instant usually has a non-zero fraction.
    const Instant at = nanos_later(base::now_utc(), 1);
    const PopChallenge challenge = challenge_at(at).with_request_binding(chain.action.request_binding());
    const ProofOfPossession proof = proved(chain.leaf, challenge, chain.s.third);

    const Bytes leaf_did = cbor_text(proof.leaf_did);
    const Bytes binding = cbor_text(proof.token_binding);
    // The challenge is nested as a map, laid out as challenge_bytes writes it, not wrapped in a
    // byte string. The wrapped form is refused below.
    const Bytes nested = challenge_bytes(challenge);
    const Bytes signature = cbor_text(proof.signature);
    // The writer's key order is leaf_did, token_binding, challenge and signature.
    EXPECT_EQ(
        base::hex_encode(proof.to_cbor()),
        base::hex_encode(cbor_map(
            {{"leaf_did", leaf_did}, {"token_binding", binding}, {"challenge", nested}, {"signature", signature}})));
    auto back = ProofOfPossession::from_cbor(proof.to_cbor());
    ASSERT_THAT(back, Succeeds());
    EXPECT_EQ(*back, proof);
    EXPECT_EQ(back->to_cbor(), proof.to_cbor());

    struct Case {
        std::string name;
        Bytes cbor;
        std::optional<std::string> refusal;  // the Cbor error's detail
    };
    const std::vector<Case> cases = {
        {"keys in reverse order",
         cbor_map(
             {{"signature", signature}, {"challenge", nested}, {"token_binding", binding}, {"leaf_did", leaf_did}}),
         std::nullopt},
        {"an unknown key",
         cbor_map({{"leaf_did", leaf_did},
                   {"note", cbor_text("x")},
                   {"token_binding", binding},
                   {"challenge", nested},
                   {"signature", signature}}),
         std::nullopt},
        {"no signature", cbor_map({{"leaf_did", leaf_did}, {"token_binding", binding}, {"challenge", nested}}),
         "missing field `signature`"},
        {"no challenge", cbor_map({{"leaf_did", leaf_did}, {"token_binding", binding}, {"signature", signature}}),
         "missing field `challenge`"},
        {"no leaf_did", cbor_map({{"token_binding", binding}, {"challenge", nested}, {"signature", signature}}),
         "missing field `leaf_did`"},
        {"no token_binding", cbor_map({{"leaf_did", leaf_did}, {"challenge", nested}, {"signature", signature}}),
         "missing field `token_binding`"},
        {"the challenge wrapped in a byte string",
         cbor_map({{"leaf_did", leaf_did},
                   {"token_binding", binding},
                   {"challenge", concat({fixtures::cbor_head(2, nested.size()), nested})},
                   {"signature", signature}}),
         "invalid type: bytes, expected map"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = ProofOfPossession::from_cbor(c.cbor);
        if (c.refusal) {
            EXPECT_THAT(read, ErrorIs(ErrorKind::Cbor, "CBOR error: Semantic(None, \"" + *c.refusal + "\")"));
        } else {
            ASSERT_THAT(read, Succeeds());
            EXPECT_EQ(*read, proof);
        }
    }

    // The signature text is kept as read; the check refuses it.
    auto garbled = ProofOfPossession::from_cbor(cbor_map(
        {{"leaf_did", leaf_did}, {"token_binding", binding}, {"challenge", nested}, {"signature", cbor_text("%%")}}));
    ASSERT_THAT(garbled, Succeeds());
    EXPECT_EQ(garbled->signature, "%%");
    // The same text is refused only by the proof check, at its Base64 step.
    EXPECT_THAT(garbled->verify_at(chain.leaf, challenge, 60, at),
                PopFails("signature is not valid base64: invalid Base64 encoding"));
}

Bytes credential_cbor(const core::CapabilityCredential& credential) {
    Bytes out;
    core::write_credential_cbor(out, credential);
    return out;
}

TEST(PopCbor, PresentationKeysValuesAndReading) {
    const PopChain chain;
    const Instant at = base::now_utc();
    const PopChallenge challenge = challenge_at(at).with_request_binding(chain.action.request_binding());
    const Presentation presentation = chain.present(challenge);
    const Bytes written = presentation.to_cbor();

    const Bytes token = chain.leaf.to_cbor();
    const Bytes credential = credential_cbor(chain.s.vc);
    const Bytes proof = presentation.proof.to_cbor();
    // The writer's key order is token, credential and proof. Each value is that part's own CBOR
    // map, laid out as that part's writer lays it out.
    EXPECT_EQ(base::hex_encode(written),
              base::hex_encode(cbor_map({{"token", token}, {"credential", credential}, {"proof", proof}})));

    struct Case {
        std::string name;
        Bytes cbor;
        std::optional<std::string> refusal;  // the Cbor error's detail
    };
    const std::vector<Case> cases = {
        {"as written", written, std::nullopt},
        {"keys in the order proof, credential, token",
         cbor_map({{"proof", proof}, {"credential", credential}, {"token", token}}), std::nullopt},
        {"an unknown key", cbor_map({{"token", token}, {"credential", credential}, {"v", {0x01}}, {"proof", proof}}),
         std::nullopt},
        {"no proof", cbor_map({{"token", token}, {"credential", credential}}), "missing field `proof`"},
        {"no credential", cbor_map({{"token", token}, {"proof", proof}}), "missing field `credential`"},
        {"no token", cbor_map({{"credential", credential}, {"proof", proof}}), "missing field `token`"},
        {"token twice", cbor_map({{"token", token}, {"credential", credential}, {"proof", proof}, {"token", token}}),
         "duplicate field `token`"},
        {"the token wrapped in a byte string",
         cbor_map({{"token", concat({fixtures::cbor_head(2, token.size()), token})},
                   {"credential", credential},
                   {"proof", proof}}),
         "invalid type: bytes, expected map"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = Presentation::from_cbor(c.cbor);
        if (c.refusal) {
            EXPECT_THAT(read, ErrorIs(ErrorKind::Cbor, "CBOR error: Semantic(None, \"" + *c.refusal + "\")"));
            continue;
        }
        ASSERT_THAT(read, Succeeds());
        // Whatever the input's key order or extra keys, writing again gives the original bytes.
        EXPECT_EQ(read->to_cbor(), written);
        EXPECT_EQ(read->token.hops, chain.leaf.hops);
        EXPECT_EQ(read->credential, chain.s.vc);
        EXPECT_EQ(read->proof, presentation.proof);
        // Each accepted form also passes the full check at the same instant.
        EXPECT_THAT(read->verify_at(chain.action, chain.s.anchor, challenge, 60, at), Succeeds());
    }
}

TEST(PopCbor, ATokenThatCannotBeRebuiltFailsTheWholePresentation) {
    const PopChain chain;
    const PopChallenge challenge = challenge_at(base::now_utc());
    const Presentation presentation = chain.present(challenge);
    const Bytes credential = credential_cbor(chain.s.vc);
    const Bytes proof = presentation.proof.to_cbor();

    struct Case {
        std::string name;
        std::function<void(core::DelegationTokenWire&)> change;
    };
    // The wire form is changed so that rebuilding the token fails: no hops, bytes that are not a
    // Biscuit, a Biscuit cut in half, or a first hop naming the second agent's delegation key.
    const std::vector<Case> cases = {
        {"no hops", [](core::DelegationTokenWire& w) { w.hops.clear(); }},
        {"not a Biscuit",
         [](core::DelegationTokenWire& w) {
             w.biscuit = {0x0a, 0x02, 0x08, 0x01};
         }},
        {"Biscuit cut short", [](core::DelegationTokenWire& w) { w.biscuit.resize(w.biscuit.size() / 2); }},
        {"the first hop names another root key",
         [&](core::DelegationTokenWire& w) { w.hops.front().delegation_public = chain.s.second.delegation_public(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core::DelegationTokenWire wire = chain.leaf.to_wire();
        c.change(wire);
        auto own = DelegationToken::from_wire(wire);
        // The token's own from_wire must refuse first, and its message is what both the token
        // reader and the presentation reader are expected to carry.
        ASSERT_FALSE(own.has_value());
        const Bytes token = base::to_cbor(wire);
        EXPECT_THAT(DelegationToken::from_cbor(token), ErrorIs(ErrorKind::Cbor, HasSubstr(own.error().message())));
        // A token that cannot be rebuilt fails the whole presentation at reading, with the Cbor
        // kind, before any check runs.
        EXPECT_THAT(Presentation::from_cbor(cbor_map({{"token", token}, {"credential", credential}, {"proof", proof}})),
                    ErrorIs(ErrorKind::Cbor, HasSubstr(own.error().message())));
    }
}

// Where a byte lies, for a failure message: the printable text around it.
std::string around(const Bytes& bytes, std::size_t at) {
    // A window of up to 24 bytes on each side, cut off at the ends of the input. For example, a
    // byte at index 10 shows bytes 0 to 33, with the byte itself in brackets.
    const std::size_t from = at < 24 ? 0 : at - 24;
    const std::size_t to = std::min(bytes.size(), at + 24);
    std::string text;
    for (std::size_t i = from; i < to; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (i == at) text += '[';
        // A byte that cannot be printed is shown as a dot, so the window stays one line of text.
        text += std::isprint(c) ? static_cast<char>(c) : '.';
        if (i == at) text += ']';
    }
    return text;
}

TEST(PopCbor, EveryOneByteChangeOfAPresentationIsRefusedOrUnsigned) {
    const PopChain chain;
    const Instant at = base::now_utc();
    // Issued one second before the checking instant and bound to the action, with a 300-second
    // limit. Every field of the proof is then present on the wire.
    const PopChallenge challenge =
        challenge_at(secs_later(at, -1), "rp.example").with_request_binding(chain.action.request_binding());
    const Presentation presentation = chain.present(challenge);
    const Bytes original = presentation.to_cbor();
    ASSERT_THAT(presentation.verify_at(chain.action, chain.s.anchor, challenge, 300, at), Succeeds());

    // The sub-second kind is not allowed here. An issued challenge is passed, and step 1 compares
    // instants to the nanosecond, so a changed fraction must be refused.
    const std::set<std::string_view> allowed = {fixtures::kSameValue, fixtures::kHopAuditField,
                                                fixtures::kCredentialStatus, fixtures::kCredentialUnsignedMember};
    std::map<std::string_view, int> accepted;
    int refused_reading = 0;
    int refused_check = 0;
    for (std::size_t i = 0; i < original.size(); ++i) {
        Bytes changed = original;
        // Flipping the lowest bit of each byte in turn gives one changed input per byte of the
        // original.
        changed[i] ^= 0x01;
        auto read = Presentation::from_cbor(changed);
        if (!read) {
            ++refused_reading;
            continue;
        }
        if (!read->verify_at(chain.action, chain.s.anchor, challenge, 300, at)) {
            ++refused_check;
            continue;
        }
        // A change to anything signed makes unsigned_difference return nothing, so the byte counts
        // as unexplained and the expectation fails.
        const auto kinds = fixtures::unsigned_difference(presentation, *read);
        const bool explained =
            kinds && std::ranges::all_of(*kinds, [&](std::string_view kind) { return allowed.contains(kind); });
        // The failure names the byte index and shows the printable text around it in the original.
        EXPECT_TRUE(explained) << "byte " << i << " accepted: " << around(original, i);
        if (kinds) {
            for (std::string_view kind : *kinds) ++accepted[kind];
        }
    }
    // The byte count and the count of each outcome are written as test properties, which show how
    // the changes were split between reading, checking and the accepted kinds.
    RecordProperty("bytes", static_cast<int>(original.size()));
    RecordProperty("refused_reading", refused_reading);
    RecordProperty("refused_check", refused_check);
    for (const auto& [kind, count] : accepted) RecordProperty(std::string(kind), count);
}

}  // namespace
