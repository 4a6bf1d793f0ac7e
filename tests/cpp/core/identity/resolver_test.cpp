/*
 * Tests the identity layer's resolvers. InMemoryResolver answers only by exact string match on the
 * DID it was registered under; a later registration replaces an earlier one, and resolve hands
 * back a separate copy. ResolverHandOver collects documents and identities until take() hands them
 * over once. After that, every registration and every further take fails with a message about the
 * TrustRegistry binding, and the taken resolver holds only what was registered before.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/identity/identity.hpp"
#include "core/identity/resolver.hpp"
#include "support/core_fixtures.hpp"

namespace orvane::core {
namespace {

using fixtures::ErrorIs;

// Only the id is set, and the tests use it to tell which registration answered.
DidDocument document_with_id(std::string id) {
    DidDocument document;
    document.id = std::move(id);
    return document;
}

TEST(InMemoryResolver, LooksUpExactly) {
    InMemoryResolver resolver;
    EXPECT_EQ(resolver.method(), "memory");
    // An empty resolver handles nothing.
    EXPECT_FALSE(resolver.handles("did:web:a"));
    resolver.register_document("did:web:a", document_with_id("first"));
    // Registering the same DID twice replaces the first document.
    resolver.register_document("did:web:a", document_with_id("second"));
    // This document's own id differs from its key, which shows that lookup goes by the registered
    // DID.
    resolver.register_document("did:web:elsewhere", document_with_id("did:web:not-this"));

    struct Case {
        std::string did;
        std::string id;  // empty: not found
    };
    // A different case, a fragment, a leading space and empty text all miss, because the DID is
    // not normalised.
    const Case cases[] = {
        {"did:web:a", "second"}, {"did:web:elsewhere", "did:web:not-this"},
        {"did:web:A", ""},       {"did:web:a#key-1", ""},
        {" did:web:a", ""},      {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.did);
        const auto resolved = resolver.resolve(c.did);
        // handles must agree with resolve in every case.
        EXPECT_EQ(resolver.handles(c.did), !c.id.empty());
        if (c.id.empty()) {
            EXPECT_THAT(resolved, ErrorIs(ErrorKind::DidResolution,
                                          "DID resolution failed for " + c.did + ": DID not found in memory resolver"));
        } else {
            ASSERT_TRUE(resolved);
            EXPECT_EQ(resolved->id, c.id);
        }
    }
}

TEST(InMemoryResolver, ResolveReturnsACopy) {
    const AgentIdentity identity = fixtures::agent_identity(DidWeb{"example.com", std::nullopt}, KeyAlgorithm::Ed25519);
    InMemoryResolver resolver;
    resolver.register_identity(identity);
    auto first = resolver.resolve(identity.did());
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, identity.document());
    // Clearing the returned document must not reach the stored one, as the second resolve shows.
    first->verification_method.clear();
    const auto second = resolver.resolve(identity.did());
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, identity.document());
}

TEST(ResolverHandOver, TakingTheMapLeavesItConsumed) {
    // A did:key identity with a P-256 key, so both a did:web entry and a did:key entry are handed
    // over.
    const AgentIdentity identity = fixtures::agent_identity(DidKey{}, KeyAlgorithm::P256);
    ResolverHandOver hand_over;
    EXPECT_FALSE(hand_over.consumed());
    ASSERT_TRUE(hand_over.register_document("did:web:a", document_with_id("a")));
    ASSERT_TRUE(hand_over.register_identity(identity));

    auto taken = hand_over.take();
    ASSERT_TRUE(taken);
    EXPECT_TRUE(hand_over.consumed());
    EXPECT_TRUE(taken->handles("did:web:a"));
    EXPECT_TRUE(taken->handles(identity.did()));

    const auto modified = "resolver has already been bound to a TrustRegistry and can no longer be modified";
    const auto registered = hand_over.register_document("did:web:b", document_with_id("b"));
    ASSERT_FALSE(registered);
    EXPECT_EQ(registered.error().message, modified);
    const auto registered_identity = hand_over.register_identity(identity);
    ASSERT_FALSE(registered_identity);
    EXPECT_EQ(registered_identity.error().message, modified);
    // A second take fails with its own wording, which says "used" rather than "modified".
    const auto again = hand_over.take();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "resolver has already been bound to a TrustRegistry and can no longer be used");
    // What was handed over is exactly what was registered before.
    EXPECT_FALSE(taken->handles("did:web:b"));
}

}  // namespace
}  // namespace orvane::core
