/*
 * Checks how TrustAnchor is built and the order of checks in verify_anchor_signed. did:key and
 * did:web anchors are created alone, but did:indy and did:cheqd need a resolver. Verify-only
 * anchors are rebuilt from a did:key string and can verify but not sign, and generate yields an
 * Ed25519 did:key. A table fixes which failure verify_anchor_signed reports when several apply,
 * and the exact VcProof message for each.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/identity/anchor.hpp"
#include "core/identity/resolver.hpp"
#include "support/core_fixtures.hpp"

namespace orvane::core {
namespace {

using base::Bytes;
using fixtures::ErrorIs;
using fixtures::Succeeds;

TEST(TrustAnchor, CreationByMethod) {
    // An empty resolver is enough for did:indy and did:cheqd anchors to be created, so creation
    // does not depend on the new DID being registered anywhere.
    const InMemoryResolver empty;
    struct Case {
        const char* name;
        DidMethod method;
        KeyAlgorithm algorithm;
        const DidResolver* resolver;
        std::string did;  // empty: did:key
        // Expected ResolverRequired message, which names the full DID that would have been made;
        // empty means creation must succeed.
        std::string failure;
    };
    const Case cases[] = {
        {"did:key", DidKey{}, KeyAlgorithm::P256, nullptr, "", ""},
        {"did:web", DidWeb{"org.example", "trust"}, KeyAlgorithm::Ed25519, nullptr, "did:web:org.example:trust", ""},
        {"did:indy with a resolver", DidIndy{"sovrin", "abc"}, KeyAlgorithm::P256, &empty, "did:indy:sovrin:abc", ""},
        {"did:cheqd with a resolver", DidCheqd{CheqdNetwork::Testnet, "x"}, KeyAlgorithm::Ed25519, &empty,
         "did:cheqd:testnet:x", ""},
        {"did:cheqd without a resolver", DidCheqd{CheqdNetwork::Mainnet, "x"}, KeyAlgorithm::Ed25519, nullptr, "",
         "resolver required for DID method did:cheqd:mainnet:x"},
        {"did:indy without a resolver", DidIndy{"sovrin", "abc"}, KeyAlgorithm::P256, nullptr, "",
         "resolver required for DID method did:indy:sovrin:abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto anchor = TrustAnchor::create(c.method, c.algorithm, c.resolver);
        if (!c.failure.empty()) {
            EXPECT_THAT(anchor, ErrorIs(ErrorKind::ResolverRequired, c.failure));
            continue;
        }
        ASSERT_TRUE(anchor);
        EXPECT_EQ(anchor->algorithm(), c.algorithm);
        // A did:key DID is derived from the freshly made key, so its expected value is rebuilt
        // from that key's multibase form.
        if (c.did.empty()) {
            EXPECT_EQ(anchor->did(), "did:key:" + anchor->public_key().to_multibase());
        } else {
            EXPECT_EQ(anchor->did(), c.did);
        }
        EXPECT_EQ(anchor->document().id, anchor->did());
        // Created anchors carry two verification methods, unlike the verify-only anchor below,
        // which carries one and no capability delegation.
        EXPECT_EQ(anchor->document().verification_method.size(), 2u);
        // Signing and verifying a one-byte message shows the private and public halves belong
        // together.
        const auto signature = anchor->sign(Bytes{9});
        ASSERT_TRUE(signature);
        EXPECT_TRUE(anchor->verify_signature(Bytes{9}, *signature));
    }
}

TEST(TrustAnchor, VerifyOnlyAnchorFromDidKey) {
    for (const auto algorithm : {KeyAlgorithm::Ed25519, KeyAlgorithm::P256}) {
        SCOPED_TRACE(std::string(key_algorithm_text(algorithm)));
        const TrustAnchor signing = fixtures::did_key_anchor(algorithm);
        // Only the DID string is given, so the algorithm and key bytes must both be decoded from
        // it.
        auto verify_only = TrustAnchor::from_did_key(signing.did());
        ASSERT_TRUE(verify_only);
        EXPECT_EQ(verify_only->did(), signing.did());
        EXPECT_EQ(verify_only->algorithm(), algorithm);
        EXPECT_EQ(verify_only->public_key(), signing.public_key());
        ASSERT_EQ(verify_only->document().verification_method.size(), 1u);
        EXPECT_TRUE(verify_only->document().capability_delegation.empty());
        const auto signature = signing.sign(Bytes{1, 2});
        ASSERT_TRUE(signature);
        EXPECT_TRUE(verify_only->verify_signature(Bytes{1, 2}, *signature));
        // With no private key, sign returns a Crypto error instead of a signature.
        EXPECT_THAT(verify_only->sign(Bytes{1, 2}),
                    ErrorIs(ErrorKind::Crypto,
                            "cryptographic operation failed: "
                            "verify-only trust anchor has no private key and cannot sign"));
    }
    // Any method other than did:key is refused as InvalidKey, and the message quotes the DID.
    EXPECT_THAT(TrustAnchor::from_did_key("did:web:example.com"),
                ErrorIs(ErrorKind::InvalidKey, "invalid key material: not a did:key identifier: did:web:example.com"));
}

TEST(TrustAnchor, GenerateIsAnEd25519DidKey) {
    auto anchor = TrustAnchor::generate();
    ASSERT_TRUE(anchor);
    EXPECT_EQ(anchor->algorithm(), KeyAlgorithm::Ed25519);
    // rfind at position 0 acts as a starts-with check on the DID.
    EXPECT_EQ(anchor->did().rfind("did:key:z6Mk", 0), 0u);
}

TEST(VerifyAnchorSigned, ChecksInOrder) {
    const TrustAnchor anchor = fixtures::did_key_anchor(KeyAlgorithm::P256);
    const Bytes message = {'c', 'f', 'g'};
    // The helper takes signatures as encoded text, so both the good signature and the one over
    // other bytes are encoded first.
    const std::string signature = encode_signature(*anchor.sign(message));
    const std::string other_signature = encode_signature(*anchor.sign(Bytes{'x'}));
    // second_before is one whole second before now; fraction_before is a quarter second after
    // that, still earlier than now.
    const base::Instant now{1'700'000'000, 0};
    const base::Instant second_before{1'699'999'999, 0};
    const base::Instant fraction_before{1'699'999'999, 250'000'000};

    // Changing only the first letter makes the issuer differ from the anchor's DID by case alone,
    // so the comparison is case-sensitive.
    std::string upper_did = anchor.did();
    upper_did[0] = 'D';
    struct Case {
        const char* name;
        std::string issuer;
        std::string signature;
        std::optional<base::Instant> not_after;
        std::string failure;  // empty: success
    };
    // Expiry equal to now passes, so an anchor expires only once now is past not_after. Expiry
    // messages print the instant with +00:00 and show milliseconds only when there is a fraction.
    // The issuer is checked before the base64 is decoded, and a wrong signature is reported ahead
    // of an expiry, so the signature is checked before the expiry.
    const Case cases[] = {
        {"valid without expiry", anchor.did(), signature, std::nullopt, ""},
        {"not-after equal to now", anchor.did(), signature, now, ""},
        {"expired a second ago", anchor.did(), signature, second_before,
         "trust config expired at 2023-11-14T22:13:19+00:00"},
        {"expired with a fraction", anchor.did(), signature, fraction_before,
         "trust config expired at 2023-11-14T22:13:19.250+00:00"},
        {"issuer in other case, before the base64", upper_did, "!!", std::nullopt,
         "trust config issuer does not match the anchor"},
        {"bad base64", anchor.did(), "!!", std::nullopt, "trust config signature base64: invalid Base64 encoding"},
        {"signature over other bytes beats expiry", anchor.did(), other_signature, second_before,
         "trust config signature does not verify"},
        {"empty signature", anchor.did(), "", std::nullopt, "trust config signature does not verify"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The last argument is the label that begins each failure message; every failure is a
        // VcProof error.
        const auto result =
            verify_anchor_signed(c.issuer, message, c.signature, c.not_after, now, anchor, "trust config");
        if (c.failure.empty()) {
            EXPECT_THAT(result, Succeeds());
        } else {
            EXPECT_THAT(result, ErrorIs(ErrorKind::VcProof, "VC proof verification failed: " + c.failure));
        }
    }
}

}  // namespace
}  // namespace orvane::core
