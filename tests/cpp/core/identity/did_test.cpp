/*
 * Pins derive_did's output for each DID method against one fixture key, and the contents of the
 * documents made by build_document and build_anchor_document. Identity and delegation verification
 * methods, their types and the relation lists are checked for both key algorithms.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/identity/did.hpp"
#include "support/core_fixtures.hpp"

namespace orvane::core {
namespace {

using base::Bytes;

// One shared fixture key; among the cases below, only the did:key result depends on it.
const PublicKey kTest1Key = fixtures::test1_public_key();

TEST(DeriveDid, EveryMethod) {
    struct Case {
        DidMethod method;
        std::string did;
    };
    // did:web path rules shown by the table: a path that is present, even an empty one, adds a
    // colon after the host; leading and trailing slashes are dropped; each remaining slash becomes
    // a colon, so "a//b" keeps an empty segment as "a::b". Host and path are otherwise copied with
    // no escaping.
    const Case cases[] = {
        {DidKey{}, "did:key:z6MktwupdmLXVVqTzCw4i46r4uGyosGXRnR3XjN4Zq7oMMsw"},
        {DidWeb{"example.com", std::nullopt}, "did:web:example.com"},
        {DidWeb{"example.com", "agents/alpha"}, "did:web:example.com:agents:alpha"},
        {DidWeb{"example.com", "/a/b/"}, "did:web:example.com:a:b"},
        {DidWeb{"example.com", "a/b"}, "did:web:example.com:a:b"},
        {DidWeb{"example.com", "a//b"}, "did:web:example.com:a::b"},
        {DidWeb{"example.com", ""}, "did:web:example.com:"},
        {DidWeb{"example.com", "///"}, "did:web:example.com:"},
        {DidWeb{"localhost:8443", std::nullopt}, "did:web:localhost:8443"},
        {DidWeb{"Ex Ample%", "P a/th"}, "did:web:Ex Ample%:P a:th"},
        {DidCheqd{CheqdNetwork::Mainnet, "abc"}, "did:cheqd:mainnet:abc"},
        {DidCheqd{CheqdNetwork::Testnet, "X-1"}, "did:cheqd:testnet:X-1"},
        {DidIndy{"sovrin:staging", "WRfXPg8dantKVubE3HX8pw"}, "did:indy:sovrin:staging:WRfXPg8dantKVubE3HX8pw"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.did);
        EXPECT_EQ(derive_did(c.method, kTest1Key), c.did);
    }
}

TEST(DidDocument, IdentityDocumentForBothAlgorithms) {
    // Arbitrary bytes stand in for the delegation key and a 33-byte P-256 key, since only their
    // multibase encodings reach the document.
    const Bytes delegation(32, 7);
    const PublicKey p256_key{Bytes(33, 2), KeyAlgorithm::P256};
    const base::Instant at{1'700'000'000, 500'000'000};
    for (const PublicKey& key : {kTest1Key, p256_key}) {
        const DidDocument document = build_document("did:web:h", key, delegation, at);
        // Both algorithms get the same context list, which names the Ed25519 suite even when the
        // identity key is P-256.
        EXPECT_EQ(document.context, (std::vector<std::string>{"https://www.w3.org/ns/did/v1",
                                                              "https://w3id.org/security/suites/ed25519-2020/v1"}));
        EXPECT_EQ(document.id, "did:web:h");
        ASSERT_EQ(document.verification_method.size(), 2u);
        const auto& identity_method = document.verification_method[0];
        EXPECT_EQ(identity_method.id, "did:web:h#key-1");
        // Only the identity method's type follows the key algorithm; the delegation method is
        // Ed25519 in both cases.
        EXPECT_EQ(identity_method.type, key.algorithm == KeyAlgorithm::P256 ? "EcdsaSecp256r1VerificationKey2019"
                                                                            : "Ed25519VerificationKey2020");
        EXPECT_EQ(identity_method.controller, "did:web:h");
        EXPECT_EQ(identity_method.public_key_multibase, key.to_multibase());
        const auto& delegation_method = document.verification_method[1];
        EXPECT_EQ(delegation_method.id, "did:web:h#deleg-1");
        EXPECT_EQ(delegation_method.type, "Ed25519VerificationKey2020");
        EXPECT_EQ(delegation_method.public_key_multibase,
                  (PublicKey{delegation, KeyAlgorithm::Ed25519}.to_multibase()));
        // Authentication and assertion point only at the identity key; the delegation key appears
        // only under capability_delegation.
        EXPECT_EQ(document.authentication, std::vector<std::string>{"did:web:h#key-1"});
        EXPECT_EQ(document.assertion_method, std::vector<std::string>{"did:web:h#key-1"});
        EXPECT_EQ(document.capability_delegation, std::vector<std::string>{"did:web:h#deleg-1"});
        EXPECT_EQ(document.created, at);
        EXPECT_EQ(document.updated, at);
    }
}

TEST(DidDocument, AnchorDocumentHasOneMethod) {
    const DidDocument document = build_anchor_document("did:key:zX", kTest1Key);
    ASSERT_EQ(document.verification_method.size(), 1u);
    EXPECT_EQ(document.verification_method[0].id, "did:key:zX#key-1");
    EXPECT_TRUE(document.capability_delegation.empty());
    EXPECT_EQ(document.authentication, std::vector<std::string>{"did:key:zX#key-1"});
    // Even without an explicit time, created and updated come out equal.
    EXPECT_EQ(document.created, document.updated);
}

}  // namespace
}  // namespace orvane::core
