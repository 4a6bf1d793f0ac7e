/*
 * Exercises TrustRegistry in four areas: resolving unknown DIDs through a DidResolver and caching
 * the self-asserted entries this makes, registering entries by hand, exporting a signed config
 * sorted by DID bytes, and loading or importing configs. A CountingResolver wraps an in-memory
 * resolver, so tests can tell whether the registry asked again or answered from its own store.
 * Configs are either exported from a registry or signed directly over a chosen entry list, so
 * order and repeated DIDs can be tested. Failures are checked to leave the registry as it was.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/base58.hpp"
#include "core/identity/resolver.hpp"
#include "core/trust/trust_fixtures.hpp"
#include "core/trust/trust_registry.hpp"
#include "support/core_fixtures.hpp"

namespace orvane::core {
namespace {

using base::Instant;
using fixtures::did_key_anchor;
using fixtures::ErrorIs;
using fixtures::kNoon;
using fixtures::kTest1Did;
using fixtures::Succeeds;
using fixtures::test1_public_key;
using fixtures::trust_entry;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::UnorderedElementsAre;

// An in-memory resolver that counts the lookups it is asked for.
class CountingResolver final : public DidResolver {
public:
    // resolve is const in the interface, so the counter is mutable; every call is counted, whether
    // it succeeds or fails.
    std::expected<DidDocument, Error> resolve(std::string_view did) const override {
        ++calls;
        return inner.resolve(did);
    }
    std::string method() const override { return inner.method(); }
    bool handles(std::string_view did) const override { return inner.handles(did); }

    InMemoryResolver inner;
    mutable int calls = 0;
};

// A registry over a counting resolver that it owns; `resolver` stays valid
// for as long as the registry lives.
struct Counted {
    TrustRegistry registry;
    // Points into the resolver the registry owns, so it stays valid only as long as that registry
    // does; the two are kept together for that reason.
    CountingResolver* resolver;
};

// The raw pointer is taken before ownership moves into the registry, because the unique_ptr is
// empty afterwards.
Counted counted_registry() {
    auto owned = std::make_unique<CountingResolver>();
    CountingResolver* seen = owned.get();
    return {TrustRegistry::with_resolver(std::move(owned)), seen};
}

// Builds a base58btc multibase string from raw bytes, so tests can plant any decoded key bytes,
// prefix included.
std::string multibase(base::Bytes bytes) { return "z" + base::base58_encode(bytes); }

std::vector<std::string> dids_of(const SignedTrustConfig& config) {
    std::vector<std::string> dids;
    for (const TrustEntry& entry : config.entries) dids.push_back(entry.did);
    return dids;
}

// Exports as version 1, with no expiry unless one is given.
SignedTrustConfig exported(const TrustRegistry& registry, const TrustAnchor& anchor,
                           std::optional<Instant> not_after = std::nullopt) {
    return fixtures::built_or_throw(registry.export_valid_until(anchor, 1, not_after), "an export");
}

TEST(TrustRegistry, NewRegistryIsEmptyAndResolvesNothing) {
    // The registry is taken by value, so both ways of building it are checked the same way. A
    // failed resolve must not add an entry.
    auto check = [](TrustRegistry registry) {
        EXPECT_TRUE(registry.empty());
        EXPECT_EQ(registry.size(), 0u);
        // SelfAsserted is the default minimum level.
        EXPECT_EQ(registry.minimum_trust_level(), TrustLevel::SelfAsserted);
        EXPECT_THAT(registry.resolve(kTest1Did),
                    ErrorIs(ErrorKind::DidResolution, std::string("DID resolution failed for ") + kTest1Did +
                                                          ": DID not found in memory resolver"));
        EXPECT_TRUE(registry.empty());
        EXPECT_TRUE(registry.registered_dids().empty());
    };
    check(TrustRegistry());
    // A null resolver stands for an empty one.
    check(TrustRegistry::with_resolver(nullptr));
}

TEST(TrustRegistry, ResolveCachesASelfAssertedEntryOnce) {
    for (const auto algorithm : {KeyAlgorithm::Ed25519, KeyAlgorithm::P256}) {
        SCOPED_TRACE(std::string(key_algorithm_text(algorithm)));
        const AgentIdentity identity = fixtures::agent_identity(DidKey{}, algorithm);
        auto [registry, resolver] = counted_registry();
        resolver->inner.register_identity(identity);

        const Instant before = base::now_utc();
        // The first resolve asks the resolver and builds an entry from the document. org_name is
        // the document id, the key comes from the document's verification method, and the level is
        // SelfAsserted.
        const auto first = registry.resolve(identity.did());
        ASSERT_THAT(first, Succeeds());
        const TrustEntry& entry = **first;
        EXPECT_EQ(resolver->calls, 1);
        EXPECT_EQ(entry.did, identity.did());
        EXPECT_EQ(entry.org_name, identity.document().id);
        EXPECT_EQ(entry.public_key, identity.public_key());
        EXPECT_EQ(entry.did_method, "key");
        EXPECT_EQ(entry.trust_level, TrustLevel::SelfAsserted);
        EXPECT_LE(before, entry.registered_at);
        EXPECT_FALSE(entry.revocation_endpoint.has_value());
        EXPECT_FALSE(entry.key_history_url.has_value());
        EXPECT_THAT(registry.registered_dids(), ElementsAre(identity.did()));

        // The copy taken before the second resolve shows the cached entry was not rebuilt or
        // changed. The count staying at one shows the second answer came from the store.
        const TrustEntry copy = entry;
        const auto second = registry.resolve(identity.did());
        ASSERT_THAT(second, Succeeds());
        EXPECT_EQ(*second, *first);
        EXPECT_EQ(**second, copy);
        EXPECT_EQ(resolver->calls, 1);
        EXPECT_EQ(registry.size(), 1u);
    }
}

TEST(TrustRegistry, ResolvedEntryNamesTheDocumentAndTheAskedDid) {
    const AgentIdentity identity = fixtures::agent_identity(DidKey{}, KeyAlgorithm::Ed25519);
    auto [registry, resolver] = counted_registry();
    // A document held under another DID than its own id: the entry is kept
    // under the asked DID, named by the document's id.
    resolver->inner.register_document("did:web:elsewhere.example:org", identity.document());
    // did and did_method follow the asked DID, so the method is "web" although the document is a
    // did:key one.
    const auto entry = registry.resolve("did:web:elsewhere.example:org");
    ASSERT_THAT(entry, Succeeds());
    EXPECT_EQ((*entry)->did, "did:web:elsewhere.example:org");
    EXPECT_EQ((*entry)->org_name, identity.did());
    EXPECT_EQ((*entry)->did_method, "web");
    // Exact text: another spelling is another DID.
    EXPECT_THAT(registry.resolve("did:web:Elsewhere.example:org"), ErrorIs(ErrorKind::DidResolution));
}

// Each bad document fails with the resolution prefix followed by the reason, and the registry
// stays empty.
TEST(TrustRegistry, ResolveRefusesDocumentsItCannotUseAndStoresNothing) {
    const AgentIdentity identity = fixtures::agent_identity(DidKey{}, KeyAlgorithm::Ed25519);
    const VerificationMethod good = identity.document().verification_method.front();
    auto method = [&](std::string type, std::string key) {
        VerificationMethod m = good;
        m.type = std::move(type);
        m.public_key_multibase = std::move(key);
        return m;
    };
    const std::string ed_type(kEd25519VerificationKeyType);
    const std::string p256_type(kP256VerificationKeyType);
    // Multibase of bytes led by the prefix that the "Ed25519 type, P-256 prefix" case names, so a
    // verification method type and a key prefix can be crossed.
    const std::string p256_prefixed = multibase({0x12, 0x00, 1, 2, 3});

    // Only the first method is used, so a good method after an unsupported one does not help. The
    // multibase letter is checked first, then the base58 decoding, then the prefix against the
    // type. A one-byte or empty decode has no full prefix and fails the same prefix check.
    const struct {
        const char* what;
        std::vector<VerificationMethod> methods;
        std::string reason;
    } cases[] = {
        {"no method", {}, "resolved DID document contains no verification method"},
        {"first type unsupported",
         {method("JsonWebKey2020", good.public_key_multibase), good},
         "unsupported verification method type: JsonWebKey2020"},
        {"type compared exactly",
         {method("ed25519verificationkey2020", good.public_key_multibase)},
         "unsupported verification method type: ed25519verificationkey2020"},
        {"not multibase",
         {method(ed_type, "u" + good.public_key_multibase.substr(1))},
         "unsupported multibase prefix, expected base58btc starting with 'z'"},
        {"empty multibase",
         {method(ed_type, "")},
         "unsupported multibase prefix, expected base58btc starting with 'z'"},
        {"not base58",
         {method(ed_type, "z0abc")},
         "base58 decode failed: provided string contained invalid character '0' at byte 0"},
        // The key is decoded before its type is looked at.
        {"unsupported type and bad multibase",
         {method("JsonWebKey2020", "x")},
         "unsupported multibase prefix, expected base58btc starting with 'z'"},
        {"Ed25519 type, P-256 prefix",
         {method(ed_type, p256_prefixed)},
         "public key multibase has an unexpected multicodec prefix"},
        {"P-256 type, Ed25519 prefix",
         {method(p256_type, good.public_key_multibase)},
         "public key multibase has an unexpected multicodec prefix"},
        {"one byte", {method(ed_type, multibase({0xed}))}, "public key multibase has an unexpected multicodec prefix"},
        {"nothing decoded", {method(ed_type, "z")}, "public key multibase has an unexpected multicodec prefix"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DidDocument document = identity.document();
        document.verification_method = c.methods;
        auto [registry, resolver] = counted_registry();
        resolver->inner.register_document("did:web:org.example", document);
        EXPECT_THAT(registry.resolve("did:web:org.example"),
                    ErrorIs(ErrorKind::DidResolution, "DID resolution failed for did:web:org.example: " + c.reason));
        EXPECT_TRUE(registry.empty());
        // Nothing cached: the next resolve asks again.
        (void)registry.resolve("did:web:org.example");
        // Two calls, one for each resolve, show that the failure was not cached.
        EXPECT_EQ(resolver->calls, 2);
    }
}

// Only the prefix is checked against the type. The bytes after it become the key whatever their
// length, even none, so no key length is checked on resolve.
TEST(TrustRegistry, ResolveKeepsKeysOfAnyLength) {
    const AgentIdentity identity = fixtures::agent_identity(DidKey{}, KeyAlgorithm::Ed25519);
    const struct {
        const char* what;
        std::string type;
        base::Bytes decoded;
        PublicKey key;
    } cases[] = {
        {"prefix alone", std::string(kEd25519VerificationKeyType), {0xed, 0x01}, PublicKey{{}, KeyAlgorithm::Ed25519}},
        {"short Ed25519 key",
         std::string(kEd25519VerificationKeyType),
         {0xed, 0x01, 7},
         PublicKey{{7}, KeyAlgorithm::Ed25519}},
        {"short P-256 key",
         std::string(kP256VerificationKeyType),
         {0x12, 0x00, 7, 8},
         PublicKey{{7, 8}, KeyAlgorithm::P256}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DidDocument document = identity.document();
        document.verification_method.front().type = c.type;
        document.verification_method.front().public_key_multibase = multibase(c.decoded);
        auto [registry, resolver] = counted_registry();
        resolver->inner.register_document("did:example:x", document);
        const auto entry = registry.resolve("did:example:x");
        ASSERT_THAT(entry, Succeeds());
        EXPECT_EQ((*entry)->public_key, c.key);
    }
}

// A registered entry replaces a cached resolved one for the same DID, and a later registration
// replaces an earlier one; size counts DIDs, not registrations.
TEST(TrustRegistry, RegisterReplacesRegisteredAndResolvedEntries) {
    const AgentIdentity identity = fixtures::agent_identity(DidKey{}, KeyAlgorithm::Ed25519);
    auto [registry, resolver] = counted_registry();
    resolver->inner.register_identity(identity);
    ASSERT_THAT(registry.resolve(identity.did()), Succeeds());

    registry.register_entry(trust_entry(identity.did(), "Registered", identity.public_key(), TrustLevel::Verified));
    registry.register_entry(trust_entry(kTest1Did, "First", test1_public_key(), TrustLevel::Unverified));
    registry.register_entry(trust_entry(kTest1Did, "Second", test1_public_key(), TrustLevel::Authoritative));
    EXPECT_EQ(registry.size(), 2u);
    EXPECT_THAT(registry.registered_dids(), UnorderedElementsAre(identity.did(), kTest1Did));
    EXPECT_EQ((*registry.resolve(identity.did()))->org_name, "Registered");
    EXPECT_EQ((*registry.resolve(kTest1Did))->org_name, "Second");
    // Only the first resolve reached the resolver; every later lookup found a stored entry.
    EXPECT_EQ(resolver->calls, 1);
}

TEST(TrustRegistry, ExportSortsEntriesByDidBytesAndSigns) {
    const TrustAnchor anchor = did_key_anchor();
    const AgentIdentity resolved = fixtures::agent_identity(DidKey{}, KeyAlgorithm::P256);
    auto [registry, resolver] = counted_registry();
    resolver->inner.register_identity(resolved);
    registry.set_minimum_trust_level(TrustLevel::Verified);
    // These DIDs test unsigned byte order. "Did:key:zz" sorts first because 'D' is below 'd', and
    // "zB" comes before "zb". The bare "did:key:z" precedes its extensions, the UTF-8 é comes
    // after every ASCII letter, and "did:web:a" is last since 'w' follows 'k'.
    const std::vector<std::string> dids = {"did:key:zb",        "did:web:a",  "did:key:zB",  "did:key:z",
                                           "did:key:z\xc3\xa9", "did:key:za", "did:key:zb1", "Did:key:zz"};
    for (const std::string& did : dids) {
        registry.register_entry(trust_entry(did, "Org " + did, test1_public_key(), TrustLevel::Authoritative));
    }
    // A resolved entry is stored like a registered one, so it appears in the export too.
    ASSERT_THAT(registry.resolve(resolved.did()), Succeeds());

    std::vector<std::string> sorted = dids;
    sorted.push_back(resolved.did());
    // Compares chars as unsigned, since a signed plain char would put the é bytes before ASCII.
    std::ranges::sort(sorted, [](std::string_view a, std::string_view b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
        });
    });
    ASSERT_EQ(sorted.front(), "Did:key:zz");
    ASSERT_EQ(sorted.back(), "did:web:a");

    const Instant before = base::now_utc();
    // export_config writes no expiry, takes the version and minimum level as given, and signs so
    // that the same anchor verifies it.
    const auto config = registry.export_config(anchor, 42);
    ASSERT_THAT(config, Succeeds());
    EXPECT_THAT(dids_of(*config), ElementsAreArray(sorted));
    EXPECT_EQ(config->version, 42u);
    EXPECT_EQ(config->issuer_did, anchor.did());
    EXPECT_EQ(config->minimum_trust_level, TrustLevel::Verified);
    EXPECT_FALSE(config->not_after.has_value());
    EXPECT_LE(before, config->generated_at);
    EXPECT_THAT(config->verify_current(anchor), Succeeds());
    // Each exported entry equals the stored one for its DID.
    for (const TrustEntry& entry : config->entries) EXPECT_EQ(entry, **registry.resolve(entry.did));
    EXPECT_EQ(registry.size(), sorted.size());

    // The bound is a fixed second already past, so the config still verifies its signature but
    // is_current is false.
    const auto bounded = registry.export_valid_until(anchor, 43, Instant{kNoon, 0});
    ASSERT_THAT(bounded, Succeeds());
    EXPECT_EQ(bounded->not_after, (Instant{kNoon, 0}));
    EXPECT_THAT(bounded->verify(anchor), Succeeds());
    EXPECT_FALSE(bounded->is_current());

    // An anchor rebuilt from the DID alone has only the public key, so signing an export fails
    // with a Crypto error.
    const TrustAnchor verify_only = *TrustAnchor::from_did_key(anchor.did());
    EXPECT_THAT(registry.export_config(verify_only, 1),
                ErrorIs(ErrorKind::Crypto,
                        "cryptographic operation failed: verify-only trust anchor has no private key and cannot sign"));
}

// from_config adopts the config's minimum level and has no resolver. import_config merges entries
// into an existing registry: it replaces entries with the same DID, keeps the rest and leaves the
// registry's own minimum level.
TEST(TrustRegistry, FromConfigTakesTheConfigLevelAndImportKeepsItsOwn) {
    const TrustAnchor anchor = did_key_anchor();
    const TrustAnchor member = did_key_anchor();
    const AgentIdentity known = fixtures::agent_identity(DidKey{}, KeyAlgorithm::Ed25519);
    auto [source, resolver] = counted_registry();
    resolver->inner.register_identity(known);
    source.set_minimum_trust_level(TrustLevel::Authoritative);
    TrustEntry with_url = fixtures::anchor_entry(member, "Member", TrustLevel::Verified);
    with_url.key_history_url = "https://member.example/keys";
    source.register_entry(with_url);
    source.register_entry(trust_entry(kTest1Did, "Exported", test1_public_key(), TrustLevel::Unverified));
    // known was never resolved, so the export holds only the two registered entries.
    const SignedTrustConfig config = exported(source, anchor);

    auto built = TrustRegistry::from_config(config, anchor);
    ASSERT_THAT(built, Succeeds());
    TrustRegistry loaded = std::move(*built);
    EXPECT_EQ(loaded.minimum_trust_level(), TrustLevel::Authoritative);
    EXPECT_THAT(loaded.registered_dids(), UnorderedElementsAre(member.did(), kTest1Did));
    // The optional key_history_url survives export and loading.
    EXPECT_EQ(**loaded.resolve(member.did()), with_url);
    // The exporter's resolver does not travel with the config.
    EXPECT_THAT(loaded.resolve(known.did()), ErrorIs(ErrorKind::DidResolution));

    TrustRegistry target;
    target.register_entry(trust_entry(kTest1Did, "Own", test1_public_key(), TrustLevel::Verified));
    target.register_entry(trust_entry("did:web:kept.example", "Kept", test1_public_key(), TrustLevel::Verified));
    ASSERT_THAT(target.import_config(config, anchor), Succeeds());
    EXPECT_EQ(target.minimum_trust_level(), TrustLevel::SelfAsserted);
    EXPECT_THAT(target.registered_dids(), UnorderedElementsAre(member.did(), kTest1Did, "did:web:kept.example"));
    EXPECT_EQ((*target.resolve(kTest1Did))->org_name, "Exported");
    EXPECT_EQ((*target.resolve("did:web:kept.example"))->org_name, "Kept");
}

// The expired config checked against a stranger reports the issuer mismatch, not the expiry, so
// the issuer is checked first. In every case, loading fails and the target keeps its entries and
// level.
TEST(TrustRegistry, ConfigsThatDoNotVerifyStoreNothing) {
    const TrustAnchor anchor = did_key_anchor();
    const TrustAnchor stranger = did_key_anchor();
    TrustRegistry source;
    source.register_entry(trust_entry(kTest1Did, "Org", test1_public_key(), TrustLevel::Verified));
    const SignedTrustConfig expired = exported(source, anchor, Instant{kNoon, 0});
    SignedTrustConfig tampered = exported(source, anchor);
    // Raising a level after signing changes the signed content, so the signature no longer
    // verifies.
    tampered.entries.front().trust_level = TrustLevel::Authoritative;

    const std::string lead = "VC proof verification failed: trust config ";
    const struct {
        const char* what;
        const SignedTrustConfig* config;
        const TrustAnchor* anchor;
        std::string message;
    } cases[] = {
        {"expired", &expired, &anchor, lead + "expired at 2024-05-01T12:00:00+00:00"},
        {"tampered", &tampered, &anchor, lead + "signature does not verify"},
        {"another anchor", &expired, &stranger, lead + "issuer does not match the anchor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THAT(TrustRegistry::from_config(*c.config, *c.anchor), ErrorIs(ErrorKind::VcProof, c.message));
        TrustRegistry target;
        // A non-default minimum level shows that a failed import leaves the level unchanged as
        // well as the entries.
        target.set_minimum_trust_level(TrustLevel::Unverified);
        target.register_entry(trust_entry("did:web:own.example", "Own", test1_public_key(), TrustLevel::Verified));
        EXPECT_THAT(target.import_config(*c.config, *c.anchor), ErrorIs(ErrorKind::VcProof, c.message));
        EXPECT_THAT(target.registered_dids(), ElementsAre("did:web:own.example"));
        EXPECT_EQ(target.minimum_trust_level(), TrustLevel::Unverified);
    }
}

// A config of these entries, in this order, signed by the anchor.
SignedTrustConfig signed_config(const TrustAnchor& anchor, std::vector<TrustEntry> entries) {
    // Fills version 1, the current time, the issuer DID, SelfAsserted, the entries, no expiry and
    // an empty signature. Entries are kept as given: unsorted, and possibly repeating a DID.
    SignedTrustConfig config{
        1, base::now_utc(), anchor.did(), TrustLevel::SelfAsserted, std::move(entries), std::nullopt, ""};
    // The digest is taken while the signature is still empty, and the signature is filled in
    // afterwards.
    config.signature = encode_signature(*anchor.sign(config.digest()));
    return config;
}

// Within one config the last entry for a DID wins in both loading paths, and size counts the two
// distinct DIDs.
TEST(TrustRegistry, ALaterEntryOfAConfigWinsOverAnEarlierOne) {
    const TrustAnchor anchor = did_key_anchor();
    const SignedTrustConfig config =
        signed_config(anchor, {trust_entry(kTest1Did, "Earlier", test1_public_key(), TrustLevel::Verified),
                               trust_entry("did:web:b", "Other", test1_public_key(), TrustLevel::Verified),
                               trust_entry(kTest1Did, "Later", test1_public_key(), TrustLevel::Unverified)});

    auto built = TrustRegistry::from_config(config, anchor);
    ASSERT_THAT(built, Succeeds());
    TrustRegistry from_config = std::move(*built);
    TrustRegistry imported;
    ASSERT_THAT(imported.import_config(config, anchor), Succeeds());
    for (TrustRegistry* registry : {&from_config, &imported}) {
        EXPECT_EQ(registry->size(), 2u);
        EXPECT_EQ((*registry->resolve(kTest1Did))->org_name, "Later");
        EXPECT_EQ((*registry->resolve(kTest1Did))->trust_level, TrustLevel::Unverified);
    }
}

// An export lists its entries in ascending order, but a config read from JSON
// may list them in any order and repeat a DID anywhere: loading and importing
// must come to the same entries whatever the order.
TEST(TrustRegistry, ConfigsLoadTheSameEntriesInAnyOrder) {
    const TrustAnchor anchor = did_key_anchor();
    // Each entry's name is its DID's last letter and its place in the list.
    const auto entries_of = [](std::vector<std::string_view> names) {
        std::vector<TrustEntry> entries;
        for (const std::string_view name : names) {
            const std::string did = "did:web:" + std::string(name.substr(0, 1));
            entries.push_back(trust_entry(did, std::string(name), test1_public_key(), TrustLevel::Verified));
        }
        return entries;
    };
    // What the config makes, and what importing it into a registry that
    // holds its own b and d makes, each by ascending DID.
    const struct {
        const char* what;
        std::vector<std::string_view> names;
        std::vector<std::string_view> loaded;
        std::vector<std::string_view> merged;
    } cases[] = {
        {"ascending", {"a1", "b2", "c3"}, {"a1", "b2", "c3"}, {"a1", "b2", "c3", "own d"}},
        {"descending", {"c1", "b2", "a3"}, {"a3", "b2", "c1"}, {"a3", "b2", "c1", "own d"}},
        {"a repeat next to the first", {"a1", "b2", "b3", "c4"}, {"a1", "b3", "c4"}, {"a1", "b3", "c4", "own d"}},
        {"a repeat after a smaller DID", {"b1", "c2", "a3", "b4"}, {"a3", "b4", "c2"}, {"a3", "b4", "c2", "own d"}},
        {"one DID throughout", {"a1", "a2", "a3"}, {"a3"}, {"a3", "own b", "own d"}},
    };
    // Reads the names back through an export, which lists entries by ascending DID.
    const auto names_in = [&](const TrustRegistry& registry) {
        std::vector<std::string> names;
        for (const TrustEntry& entry : exported(registry, anchor).entries) names.push_back(entry.org_name);
        return names;
    };
    // In "a repeat after a smaller DID", b4 replaces b1 although a3 comes between them, giving a3,
    // b4, c2. Importing that config replaces own b with b4 and keeps own d. With one DID
    // throughout only a3 survives, and both own entries stay.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const SignedTrustConfig config = signed_config(anchor, entries_of(c.names));
        auto built = TrustRegistry::from_config(config, anchor);
        ASSERT_THAT(built, Succeeds());
        EXPECT_THAT(names_in(*built), ElementsAreArray(c.loaded));
        TrustRegistry target;
        target.register_entry(trust_entry("did:web:b", "own b", test1_public_key(), TrustLevel::Verified));
        target.register_entry(trust_entry("did:web:d", "own d", test1_public_key(), TrustLevel::Verified));
        ASSERT_THAT(target.import_config(config, anchor), Succeeds());
        EXPECT_THAT(names_in(target), ElementsAreArray(c.merged));
    }
}

}  // namespace
}  // namespace orvane::core
