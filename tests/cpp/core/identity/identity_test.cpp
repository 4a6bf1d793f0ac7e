/*
 * Tests AgentIdentity and the delegation attestation check. An identity has an identity key of
 * either algorithm, a separate 32-byte Ed25519 delegation key, and an attestation: the identity
 * key's signature over a fixed tag followed by the delegation public key.
 * verify_delegation_attestation_resolved takes the identity key from a did:key string, or resolves
 * the DID and uses the first verification method, and then checks the attestation against it.
 * Tables pin the error kind and message for each way that path can fail. Defective Ed25519
 * identity keys are refused as InvalidKey.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/hex.hpp"
#include "base/sha256.hpp"
#include "core/identity/identity.hpp"
#include "core/identity/resolver.hpp"
#include "support/core_fixtures.hpp"
#include "support/ed25519_defective_keys.hpp"

namespace orvane::core {
namespace {

using base::Bytes;
using fixtures::agent_identity;
using fixtures::ErrorIs;
using fixtures::Succeeds;

TEST(AgentIdentity, KeysAndDocumentForBothAlgorithms) {
    for (const auto algorithm : {KeyAlgorithm::Ed25519, KeyAlgorithm::P256}) {
        SCOPED_TRACE(std::string(key_algorithm_text(algorithm)));
        const AgentIdentity identity = agent_identity(DidKey{}, algorithm);
        EXPECT_EQ(identity.algorithm(), algorithm);
        EXPECT_EQ(identity.public_key().algorithm, algorithm);
        if (algorithm == KeyAlgorithm::P256) {
            // P-256 identity keys are held compressed: 33 bytes beginning with 0x02 or 0x03.
            ASSERT_EQ(identity.public_key().bytes.size(), 33u);
            EXPECT_TRUE(identity.public_key().bytes[0] == 0x02 || identity.public_key().bytes[0] == 0x03);
        } else {
            EXPECT_EQ(identity.public_key().bytes.size(), 32u);
        }
        EXPECT_EQ(identity.did(), "did:key:" + identity.public_key().to_multibase());
        // The delegation key is 32 bytes for both identity algorithms, and the second method
        // always declares it as Ed25519.
        EXPECT_EQ(identity.delegation_public().size(), 32u);
        ASSERT_EQ(identity.document().verification_method.size(), 2u);
        EXPECT_EQ(identity.document().verification_method[1].type, "Ed25519VerificationKey2020");
        EXPECT_EQ(identity.document().verification_method[1].public_key_multibase,
                  (PublicKey{identity.delegation_public(), KeyAlgorithm::Ed25519}.to_multibase()));
        // The attestation is the identity key's signature over tag and delegation key.
        const Bytes message = delegation_attestation_message(identity.delegation_public());
        EXPECT_EQ(base::as_text(message).substr(0, 24), "orvane-delegation-key-v1");
        // Worked size: the 24-byte tag plus the 32-byte delegation key gives a 56-byte message.
        EXPECT_EQ(message.size(), 24u + 32u);
        EXPECT_TRUE(identity.public_key().verify(message, identity.delegation_attestation()));
        // The attestation is 64 bytes exactly when the identity key is Ed25519.
        EXPECT_EQ(identity.delegation_attestation().size() == 64, algorithm == KeyAlgorithm::Ed25519);
    }
}

TEST(AgentIdentity, SignVerifyAndDeterminism) {
    for (const auto algorithm : {KeyAlgorithm::Ed25519, KeyAlgorithm::P256}) {
        SCOPED_TRACE(std::string(key_algorithm_text(algorithm)));
        const AgentIdentity identity = agent_identity(DidWeb{"example.com", std::nullopt}, algorithm);
        const Bytes message = {1, 2, 3};
        const auto first = identity.sign(message);
        const auto second = identity.sign(message);
        ASSERT_TRUE(first && second);
        // Two signatures over the same message are equal for both algorithms, so P-256 signing
        // here is deterministic.
        EXPECT_EQ(*first, *second);
        EXPECT_TRUE(identity.verify(message, *first));
        // A changed message is reported as a DidSignatureInvalid error, not as a plain false.
        EXPECT_THAT(identity.verify(Bytes{1, 2, 4}, *first), ErrorIs(ErrorKind::DidSignatureInvalid));
    }
}

TEST(AgentIdentity, FingerprintCoversDidAndKey) {
    // Same DID with separately generated keys: the fingerprints must differ, so the fingerprint
    // cannot come from the DID alone.
    const AgentIdentity a = agent_identity(DidWeb{"example.com", "agents/a"}, KeyAlgorithm::Ed25519);
    const AgentIdentity b = agent_identity(DidWeb{"example.com", "agents/a"}, KeyAlgorithm::Ed25519);
    EXPECT_EQ(a.did(), b.did());
    EXPECT_NE(a.public_key(), b.public_key());
    EXPECT_NE(a.fingerprint(), b.fingerprint());
    // The fingerprint preimage is the DID text followed by the raw key bytes, hashed with SHA-256
    // and hex encoded, which gives 64 characters.
    Bytes preimage(a.did().begin(), a.did().end());
    preimage.insert(preimage.end(), a.public_key().bytes.begin(), a.public_key().bytes.end());
    EXPECT_EQ(a.fingerprint(), base::hex_encode(base::sha256(preimage)));
    EXPECT_EQ(a.fingerprint().size(), 64u);
}

// A resolver answering with one fixed document, for the attestation check.
class FixedResolver final : public DidResolver {
public:
    explicit FixedResolver(DidDocument document) : document_(std::move(document)) {}
    // Ignores the DID it is asked for, and handles accepts any DID, so every resolution through
    // this resolver returns the stored document.
    std::expected<DidDocument, Error> resolve(std::string_view) const override { return document_; }
    std::string method() const override { return "fixed"; }
    bool handles(std::string_view) const override { return true; }

private:
    DidDocument document_;
};

TEST(DelegationAttestation, ResolvedAndDidKeyChecks) {
    const AgentIdentity key_agent = agent_identity(DidKey{}, KeyAlgorithm::Ed25519);
    const AgentIdentity web_agent = agent_identity(DidWeb{"agents.example", std::nullopt}, KeyAlgorithm::P256);
    const AgentIdentity other = agent_identity(DidKey{}, KeyAlgorithm::Ed25519);
    // Only web_agent is registered, so resolving any other DID through this resolver reports not
    // found.
    InMemoryResolver resolver;
    resolver.register_identity(web_agent);

    // Each copy of the web agent's document breaks one thing in the first verification method, the
    // only one the check reads.
    DidDocument swapped = web_agent.document();
    // With the delegation key first, the attestation is checked against the wrong key and fails as
    // DidSignatureInvalid.
    std::swap(swapped.verification_method[0], swapped.verification_method[1]);
    DidDocument empty = web_agent.document();
    empty.verification_method.clear();
    DidDocument not_multibase = web_agent.document();
    // This value lacks the z prefix, so it is refused before any base58 decoding.
    not_multibase.verification_method[0].public_key_multibase = "f0012";
    DidDocument bad_base58 = web_agent.document();
    // Starts with z, but 0 is not a base58 character, so decoding fails at byte 0.
    bad_base58.verification_method[0].public_key_multibase = "z0";
    DidDocument unknown_type = web_agent.document();
    unknown_type.verification_method[0].type = "JsonWebKey2020";
    // Only the type changes; the key bytes stay P-256, so the prefix decoded from them does not
    // match the Ed25519 type.
    DidDocument wrong_prefix = web_agent.document();
    wrong_prefix.verification_method[0].type = "Ed25519VerificationKey2020";  // the key carries 0x12 0x00
    const FixedResolver swapped_resolver(swapped), empty_resolver(empty), not_multibase_resolver(not_multibase),
        bad_base58_resolver(bad_base58), unknown_type_resolver(unknown_type), wrong_prefix_resolver(wrong_prefix);

    const std::string web_did = web_agent.did();
    struct Case {
        const char* name;
        std::string did;
        Bytes delegation;
        Bytes attestation;
        const DidResolver* resolver;
        std::optional<ErrorKind> kind;
        std::string message;
    };
    // did:key needs no resolver, since the key is in the DID itself. Other methods do, and the
    // message names the second colon-separated part, or unknown when there is no colon at all. A
    // real attestation from another identity still fails as a signature error, and a did:key that
    // does not decode fails as InvalidKey.
    const Case cases[] = {
        {"did:key without a resolver", key_agent.did(), key_agent.delegation_public(),
         key_agent.delegation_attestation(), nullptr, std::nullopt, ""},
        {"did:web through the resolver", web_did, web_agent.delegation_public(), web_agent.delegation_attestation(),
         &resolver, std::nullopt, ""},
        {"did:web without a resolver", web_did, web_agent.delegation_public(), web_agent.delegation_attestation(),
         nullptr, ErrorKind::ResolverRequired, "resolver required for DID method web"},
        {"no colon at all",
         "agent",
         {},
         {},
         nullptr,
         ErrorKind::ResolverRequired,
         "resolver required for DID method unknown"},
        {"one colon",
         "did:example",
         {},
         {},
         nullptr,
         ErrorKind::ResolverRequired,
         "resolver required for DID method example"},
        {"unregistered DID",
         "did:web:nobody",
         {},
         {},
         &resolver,
         ErrorKind::DidResolution,
         "DID resolution failed for did:web:nobody: DID not found in memory resolver"},
        {"another identity's attestation", key_agent.did(), key_agent.delegation_public(),
         other.delegation_attestation(), nullptr, ErrorKind::DidSignatureInvalid,
         "DID document signature invalid: signature error: Verification equation was not satisfied"},
        {"bad did:key",
         "did:key:zzz",
         {},
         {},
         nullptr,
         ErrorKind::InvalidKey,
         "invalid key material: unrecognised did:key multicodec prefix"},
        {"first method is the delegation key", web_did, web_agent.delegation_public(),
         web_agent.delegation_attestation(), &swapped_resolver, ErrorKind::DidSignatureInvalid, ""},
        {"no verification method",
         web_did,
         {},
         {},
         &empty_resolver,
         ErrorKind::DidResolution,
         "DID resolution failed for " + web_did + ": resolved DID document has no verification method"},
        {"multibase without z",
         web_did,
         {},
         {},
         &not_multibase_resolver,
         ErrorKind::DidResolution,
         "DID resolution failed for " + web_did +
             ": unsupported multibase prefix, expected base58btc starting with 'z'"},
        {"bad base58",
         web_did,
         {},
         {},
         &bad_base58_resolver,
         ErrorKind::DidResolution,
         "DID resolution failed for " + web_did +
             ": base58 decode failed: provided string contained invalid character '0' at byte 0"},
        {"unknown method type",
         web_did,
         {},
         {},
         &unknown_type_resolver,
         ErrorKind::DidResolution,
         "DID resolution failed for " + web_did + ": unsupported verification method type: JsonWebKey2020"},
        {"prefix of the other algorithm",
         web_did,
         {},
         {},
         &wrong_prefix_resolver,
         ErrorKind::DidResolution,
         "DID resolution failed for " + web_did + ": unexpected multicodec prefix on the public key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = verify_delegation_attestation_resolved(c.did, c.delegation, c.attestation, c.resolver);
        if (!c.kind) {
            EXPECT_THAT(result, Succeeds());
        } else {
            // An empty message means only the kind is compared, as in the swapped-method case.
            EXPECT_THAT(result, c.message.empty() ? ErrorIs(*c.kind) : ErrorIs(*c.kind, c.message));
        }
    }
}

// An agent whose DID names a defective Ed25519 key, by did:key or through
// its resolved document, is refused for the key before its attestation is
// looked at: such a key's attestation anyone could make.
TEST(DelegationAttestation, DefectiveIdentityKeysAreRefused) {
    const AgentIdentity delegate = agent_identity(DidKey{}, KeyAlgorithm::Ed25519);
    const AgentIdentity web_agent = agent_identity(DidWeb{"agents.example", std::nullopt}, KeyAlgorithm::Ed25519);
    // The signature content does not matter here: each case expects the key to be refused,
    // whatever these bytes are.
    Bytes neutral_r_zero_s(64, 0);
    neutral_r_zero_s[0] = 1;
    for (const auto& defective : fixtures::kDefectiveEd25519Keys) {
        SCOPED_TRACE(defective.name);
        // Each defective key is placed in the resolved document's first method and also used as a
        // did:key, so both routes to the identity key are checked.
        const PublicKey key{*base::hex_decode(defective.hex), KeyAlgorithm::Ed25519};
        // The expected message is the shared InvalidKey prefix followed by the defect's own text.
        const auto refused = ErrorIs(ErrorKind::InvalidKey, "invalid key material: " +
                                                                std::string(base::ed25519::key_defect_text(defective.defect)));
        DidDocument document = web_agent.document();
        document.verification_method[0].public_key_multibase = key.to_multibase();
        const FixedResolver resolver(document);

        // first_method_key on its own already refuses the key, before any attestation is involved.
        EXPECT_THAT(first_method_key(web_agent.did(), document, {"no method", "bad prefix"}), refused);
        EXPECT_THAT(verify_delegation_attestation_resolved(web_agent.did(), delegate.delegation_public(),
                                                           neutral_r_zero_s, &resolver),
                    refused);
        EXPECT_THAT(verify_delegation_attestation_resolved("did:key:" + key.to_multibase(),
                                                           delegate.delegation_public(), neutral_r_zero_s, nullptr),
                    refused);
    }
}

}  // namespace
}  // namespace orvane::core
