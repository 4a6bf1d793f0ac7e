/*
 * Tests signed checkpoints of a decision stream, which record the stream's count and head hash,
 * its issuer DID and a signature. The tests sign streams with Ed25519 and P-256 did:key anchors
 * and recompute the signed digest by hand. They check that a verify-only anchor can verify but not
 * sign, that verification rejects tampered checkpoints with its checks in a fixed order, and that
 * the JSON reader and writer accept or refuse given inputs with exact error texts. Only
 * sign_checkpoint, verify, signing_payload and the JSON functions are exercised; the stream is
 * only read.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/base64.hpp"
#include "base/hex.hpp"
#include "core/decision/adr_checkpoint.hpp"
#include "core/decision/adr_stream.hpp"
#include "core/decision/decision_fixtures.hpp"
#include "support/core_fixtures.hpp"

namespace orvane::core {
namespace {

using fixtures::did_key_anchor;
using fixtures::ErrorIs;
using fixtures::Framing;
using fixtures::made;
using fixtures::Succeeds;
using fixtures::web_anchor;
using ::testing::MatchesRegex;

// Expected error texts, used below as regular expressions; neither contains a regex metacharacter,
// so each matches only itself.
constexpr char kIssuerMismatch[] = "VC proof verification failed: checkpoint issuer does not match the anchor";
constexpr char kDoesNotVerify[] = "VC proof verification failed: checkpoint signature does not verify";

// Independent recomputation of the signed digest: a domain tag, the count as 8 little-endian
// bytes, the head text and the issuer DID, passed through the test Framing helper and hashed to a
// 32-byte SHA-256 digest.
base::Sha256Digest hand_payload(const AdrCheckpoint& c) {
    return Framing("orvane-adr-checkpoint-v1").le(c.count, 8).text(c.head).text(c.issuer_did).digest();
}

// A stream that has recorded `n` bare records.
AdrStream stream_of(int n) {
    // Each stream_of call starts from a fresh stream, so two streams of the same n end at the same
    // head.
    AdrStream stream;
    for (int i = 0; i < n; ++i) stream.record(fixtures::sparse_record());
    return stream;
}

TEST(AdrCheckpoint, SignsTheStreamsCountAndHead) {
    // Both key algorithms, each with an empty stream and a three-record stream, give four signed
    // checkpoints.
    for (const KeyAlgorithm algorithm : {KeyAlgorithm::Ed25519, KeyAlgorithm::P256}) {
        const TrustAnchor anchor = did_key_anchor(algorithm);
        for (const int n : {0, 3}) {
            const AdrStream stream = stream_of(n);
            const AdrCheckpoint c = made(stream.sign_checkpoint(anchor));
            EXPECT_EQ(c.count, static_cast<std::uint64_t>(n));
            EXPECT_EQ(c.head, stream.head());
            EXPECT_EQ(c.issuer_did, anchor.did());
            EXPECT_EQ(c.signing_payload(), hand_payload(c));
            // The 32 payload bytes themselves are what is signed.
            const auto signature = base::base64_std_decode(c.signature);
            ASSERT_TRUE(signature);
            // Verifying the decoded signature against the hand-built digest with the bare public
            // key shows that the digest, not its hex or the JSON form, is what gets signed.
            EXPECT_THAT(anchor.public_key().verify(hand_payload(c), *signature), Succeeds());
            EXPECT_THAT(c.verify(anchor), Succeeds());
            EXPECT_EQ(stream.count(), static_cast<std::uint64_t>(n)) << "signing leaves the stream as it was";
        }
    }
    // An empty stream's checkpoint carries the hex of the genesis digest as its head.
    EXPECT_EQ(made(AdrStream().sign_checkpoint(did_key_anchor())).head, base::hex_encode(fixtures::hand_genesis()));
}

TEST(AdrCheckpoint, AVerifyOnlyAnchorVerifiesButCannotSign) {
    const TrustAnchor anchor = did_key_anchor();
    // Rebuilt from the DID alone, this anchor holds only the public key of the original.
    const TrustAnchor verify_only = made(TrustAnchor::from_did_key(anchor.did()));
    AdrStream stream = stream_of(2);
    const AdrCheckpoint c = made(stream.sign_checkpoint(anchor));
    EXPECT_THAT(c.verify(verify_only), Succeeds());
    const std::string head = stream.head();
    EXPECT_THAT(stream.sign_checkpoint(verify_only),
                ErrorIs(ErrorKind::Crypto,
                        "cryptographic operation failed: verify-only trust anchor has no private key and cannot sign"));
    // A failed signing leaves the stream's head and count untouched.
    EXPECT_EQ(stream.head(), head);
    EXPECT_EQ(stream.count(), 2u);
}

// The checks in their order: the issuer, the signature's encoding, then the
// signature over the payload.
TEST(AdrCheckpoint, VerifyFailuresInOrder) {
    // Every case copies one good checkpoint, applies one change and verifies it against a chosen
    // anchor; the expected message shows which check rejected it.
    const TrustAnchor web = web_anchor();
    const TrustAnchor same_key_other_did =
        made(TrustAnchor::from_did_key("did:key:" + web.public_key().to_multibase()));
    const TrustAnchor same_did_other_key = web_anchor();
    const AdrCheckpoint signed_checkpoint = made(stream_of(1).sign_checkpoint(web));

    struct Case {
        const char* name;
        void (*change)(AdrCheckpoint&);
        const TrustAnchor* anchor;
        std::string message;
    };
    // A captureless lambda, so it converts to the plain function pointer the Case field holds.
    const auto nothing = [](AdrCheckpoint&) {};
    // "wrong issuer and a malformed signature" expects the issuer error, which shows the issuer is
    // compared before the signature is decoded.
    const Case cases[] = {
        {"another DID, the same key", nothing, &same_key_other_did, kIssuerMismatch},
        {"the same DID, another key", nothing, &same_did_other_key, kDoesNotVerify},
        {"wrong issuer and a malformed signature", [](AdrCheckpoint& c) { c.signature = "!!"; }, &same_key_other_did,
         kIssuerMismatch},
        {"a malformed signature", [](AdrCheckpoint& c) { c.signature = "!!!!"; }, &web,
         "VC proof verification failed: signature base64: invalid Base64 encoding"},
        {"a signature without its padding", [](AdrCheckpoint& c) { c.signature.pop_back(); }, &web,
         "VC proof verification failed: signature base64: .*"},
        {"an empty signature", [](AdrCheckpoint& c) { c.signature.clear(); }, &web, kDoesNotVerify},
        {"count changed", [](AdrCheckpoint& c) { c.count += 1; }, &web, kDoesNotVerify},
        {"head in capitals",
         [](AdrCheckpoint& c) {
             for (char& ch : c.head) ch = static_cast<char>(std::toupper(ch));
         },
         &web, kDoesNotVerify},
        {"head changed", [](AdrCheckpoint& c) { c.head[0] = c.head[0] == '0' ? '1' : '0'; }, &web, kDoesNotVerify},
        {"issuer changed", [](AdrCheckpoint& c) { c.issuer_did += "x"; }, &web, kIssuerMismatch},
        // The anchor carries the new DID with the same key: the signature check fails.
        {"issuer changed to the anchor's", [](AdrCheckpoint& c) { c.issuer_did = "did:key:placeholder"; },
         &same_key_other_did, kDoesNotVerify},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AdrCheckpoint changed = signed_checkpoint;
        c.change(changed);
        // The captureless lambdas cannot reach same_key_other_did, so the placeholder is swapped
        // for its DID here, after the change has run.
        if (changed.issuer_did == "did:key:placeholder") changed.issuer_did = same_key_other_did.did();
        EXPECT_THAT(changed.verify(*c.anchor), ErrorIs(ErrorKind::VcProof, MatchesRegex(c.message)));
    }
    // Each case changed a copy, so the original still verifies.
    EXPECT_THAT(signed_checkpoint.verify(web), Succeeds());
}

TEST(AdrCheckpoint, JsonForm) {
    // Count, head, issuer and signature are given in that field order, which is also the order of
    // the array form read below.
    const AdrCheckpoint c{7, std::string(64, 'a'), "did:key:z6MkIssuer", "c2ln"};
    const std::string text =
        R"({"count":7,"head":")" + std::string(64, 'a') + R"(","issuer_did":"did:key:z6MkIssuer","signature":"c2ln"})";
    // The writer emits compact text with the keys in name order.
    EXPECT_EQ(c.to_json(), text);
    EXPECT_EQ(made(AdrCheckpoint::from_json(text)), c);

    // Unknown fields, with any value, are skipped, and the known fields may come in any order.
    const std::string reordered = R"({"signature":"c2ln","extra":[1,{"a":2}],"issuer_did":"did:key:z6MkIssuer",)"
                                  R"("head":")" +
                                  std::string(64, 'a') + R"(","count":7})";
    const AdrCheckpoint read = made(AdrCheckpoint::from_json(reordered));
    EXPECT_EQ(read, c);
    EXPECT_EQ(read.to_json(), text) << "written in key order whatever the input's order";
    // A four-element array is read by position as count, head, issuer and signature.
    EXPECT_EQ(made(AdrCheckpoint::from_json(R"([7,")" + std::string(64, 'a') + R"(","did:key:z6MkIssuer","c2ln"])")),
              c);
    // Nothing beyond the shape is examined.
    EXPECT_EQ(made(AdrCheckpoint::from_json(R"({"count":0,"head":"not hex","issuer_did":"","signature":"?"})")).head,
              "not hex");

    struct Case {
        std::string text;
        std::string message;
    };
    // Its text is 39 characters long, so the missing-field error points at column 39, its closing
    // brace; likewise the 12-character {"head":"h"} reports column 12.
    const std::string no_signature = R"({"count":1,"head":"h","issuer_did":"d"})";
    const Case cases[] = {
        {no_signature, "JSON error: missing field `signature` at line 1 column 39"},
        {R"({"head":"h"})", "JSON error: missing field `count` at line 1 column 12"},
        {R"({"count":1,"count":2,"head":"h","issuer_did":"d","signature":"s"})",
         "JSON error: duplicate field `count` at line 1 column [0-9]+"},
        {R"({"count":-1,"head":"h","issuer_did":"d","signature":"s"})", "JSON error: invalid value: .*"},
        {R"({"count":"1","head":"h","issuer_did":"d","signature":"s"})", "JSON error: invalid type: string .*"},
        {R"({"count":1,"head":1,"issuer_did":"d","signature":"s"})", "JSON error: invalid type: integer .*"},
        {R"([1,"h","d"])",
         "JSON error: invalid length 3, expected struct AdrCheckpoint with 4 elements at line 1 column 11"},
        {R"([1,"h","d","s","x"])", "JSON error: trailing characters at line 1 column 16"},
        {R"("checkpoint")", "JSON error: invalid type: string \"checkpoint\", expected struct AdrCheckpoint .*"},
        {R"({"count":1,"head":"h","issuer_did":"d","signature":"s"} x)", "JSON error: trailing characters .*"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        EXPECT_THAT(AdrCheckpoint::from_json(k.text), ErrorIs(ErrorKind::Json, MatchesRegex(k.message)));
    }
}

}  // namespace
}  // namespace orvane::core
