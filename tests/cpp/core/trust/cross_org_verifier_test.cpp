/*
 * Tests how a TrustRegistry, called directly or through CrossOrgVerifier, checks a capability
 * credential against the issuer entry it holds. The checks cover the entry's trust level against
 * the registry's minimum, the expiry, and the proof signature over the payload fields. A registry
 * built with a resolver caches any issuer it resolves. The rotated path takes a sealed KeyHistory,
 * authorizes the issuer through it and answers with the root's entry. RotatedMember supplies a
 * history rotated from an Ed25519 key to a P-256 key and sealed by the latter. Several cases pair
 * two faults, so the error that comes back shows which check runs first.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/credential/credential_issue.hpp"
#include "core/identity/resolver.hpp"
#include "core/trust/cross_org_verifier.hpp"
#include "core/trust/trust_fixtures.hpp"
#include "core/trust/trust_registry.hpp"
#include "support/core_fixtures.hpp"

namespace orvane::core {
namespace {

using base::Instant;
using fixtures::anchor_entry;
using fixtures::did_key_anchor;
using fixtures::ErrorIs;
using fixtures::issued_credential;
using fixtures::kNoon;
using fixtures::rotated_history;
using fixtures::Succeeds;
using ::testing::StartsWith;

// Prefix of every VcProof message; below() and the case tables append the detail to it.
constexpr char kProofLead[] = "VC proof verification failed: ";

// Builds the trust-level refusal text: for Unverified against SelfAsserted it is the lead, then
// "issuer trust level", Unverified's name, " below minimum " and SelfAsserted's name.
std::string below(TrustLevel level, TrustLevel minimum) {
    return std::string(kProofLead) + "issuer trust level " + std::string(trust_level_name(level)) + " below minimum " +
           std::string(trust_level_name(minimum));
}

TEST(CrossOrgVerifier, TheEntryLevelMustReachTheMinimum) {
    const TrustAnchor issuer = did_key_anchor();
    const CapabilityCredential vc = issued_credential(issuer);
    // The levels are listed in ascending order. The nested loops try all 16 pairs, and the 10
    // pairs with level >= minimum must succeed, so the test relies on TrustLevel comparing in this
    // order.
    const TrustLevel levels[] = {TrustLevel::Unverified, TrustLevel::SelfAsserted, TrustLevel::Verified,
                                 TrustLevel::Authoritative};
    for (const TrustLevel level : levels) {
        for (const TrustLevel minimum : levels) {
            SCOPED_TRACE(std::string(trust_level_name(level)) + " against " + std::string(trust_level_name(minimum)));
            // A fresh registry per pair keeps one pair's entry or minimum from leaking into the
            // next.
            TrustRegistry registry;
            registry.register_entry(anchor_entry(issuer, "Issuer", level));
            registry.set_minimum_trust_level(minimum);
            const auto verified = CrossOrgVerifier(registry).verify(vc);
            if (level >= minimum) {
                ASSERT_THAT(verified, Succeeds());
                // On success the verifier returns what the registry itself resolves for the issuer
                // DID.
                EXPECT_EQ(*verified, *registry.resolve(issuer.did()));
            } else {
                EXPECT_THAT(verified, ErrorIs(ErrorKind::VcProof, below(level, minimum)));
            }
        }
    }
    // The default minimum is self-asserted.
    TrustRegistry registry;
    registry.register_entry(anchor_entry(issuer, "Issuer", TrustLevel::Unverified));
    // Only an Unverified entry falls below the default. Here the registry's own verify_credential
    // must report the same refusal text as the verifier.
    EXPECT_THAT(registry.verify_credential(vc),
                ErrorIs(ErrorKind::VcProof, below(TrustLevel::Unverified, TrustLevel::SelfAsserted)));
}

TEST(CrossOrgVerifier, AnIssuerFoundThroughTheResolverStaysCached) {
    const AgentIdentity identity = fixtures::agent_identity(DidKey{}, KeyAlgorithm::Ed25519);
    // The issuer is a P-256 did:key anchor, and the credential it issues names its DID.
    const TrustAnchor issuer = TrustAnchor::from_identity(fixtures::agent_identity(DidKey{}, KeyAlgorithm::P256));
    const CapabilityCredential vc = issued_credential(issuer);

    // Unknown to registry and resolver alike.
    TrustRegistry empty;
    // Without a resolver, an unregistered issuer fails at resolution, before any proof check, and
    // the message names the DID.
    EXPECT_THAT(empty.verify_credential(vc),
                ErrorIs(ErrorKind::DidResolution,
                        "DID resolution failed for " + issuer.did() + ": DID not found in memory resolver"));

    // The resolver knows the issuer's document. with_resolver takes ownership, so the resolver is
    // moved and not touched again.
    auto resolver = std::make_unique<InMemoryResolver>();
    resolver->register_document(issuer.did(), issuer.document());
    TrustRegistry registry = TrustRegistry::with_resolver(std::move(resolver));
    registry.set_minimum_trust_level(TrustLevel::Verified);
    // An issuer found through the resolver enters at SelfAsserted, which a Verified minimum
    // refuses.
    EXPECT_THAT(registry.verify_credential(vc),
                ErrorIs(ErrorKind::VcProof, below(TrustLevel::SelfAsserted, TrustLevel::Verified)));
    // The resolution stays, though the verification failed.
    EXPECT_EQ(registry.size(), 1u);
    // Lowering the minimum lets the same cached entry pass; it carries SelfAsserted and the
    // issuer's own public key.
    registry.set_minimum_trust_level(TrustLevel::SelfAsserted);
    const auto verified = registry.verify_credential(vc);
    ASSERT_THAT(verified, Succeeds());
    EXPECT_EQ((*verified)->trust_level, TrustLevel::SelfAsserted);
    EXPECT_EQ((*verified)->public_key, issuer.public_key());
}

TEST(CrossOrgVerifier, ChecksRunInOrder) {
    const TrustAnchor issuer = did_key_anchor();
    const CapabilityCredential good = issued_credential(issuer);
    // Each copy of the good credential carries one or two faults. A case with two faults shows
    // which check reports first: trust level, then expiry, then decoding the proof value, then the
    // signature, then the entry's key.
    CapabilityCredential expired = good;
    // An expiry at kNoon makes verification at the current time report the credential as expired.
    expired.expiration_date = Instant{kNoon, 0};
    CapabilityCredential not_base64 = good;
    // "***" is not Base64, so decoding the proof value fails.
    not_base64.proof.proof_value = "***";
    CapabilityCredential expired_not_base64 = not_base64;
    expired_not_base64.expiration_date = Instant{kNoon, 0};
    // Signed by a fresh key. With the issuer field set to the registered DID, the lookup succeeds
    // and only the signature check can fail.
    const CapabilityCredential by_other_key = issued_credential(did_key_anchor());
    CapabilityCredential other_key_same_issuer = by_other_key;
    other_key_same_issuer.issuer = issuer.did();

    TrustEntry short_key = anchor_entry(issuer, "Issuer", TrustLevel::Verified);
    // Dropping one byte leaves the registered Ed25519 key the wrong length, so reading the entry's
    // key fails even for a good credential.
    short_key.public_key.bytes.pop_back();

    const std::string expiry = "credential expired at 2024-05-01T12:00:00+00:00";
    const struct {
        const char* what;
        TrustEntry entry;
        // A pointer, so the table refers to the credentials above instead of copying them.
        const CapabilityCredential* vc;
        ErrorKind kind;
        ::testing::Matcher<const std::string&> message;
    } cases[] = {
        {"low level before expiry", anchor_entry(issuer, "I", TrustLevel::Unverified), &expired, ErrorKind::VcProof,
         below(TrustLevel::Unverified, TrustLevel::SelfAsserted)},
        {"expiry before the proof value", anchor_entry(issuer, "I", TrustLevel::Verified), &expired_not_base64,
         ErrorKind::CredentialExpired, expiry},
        {"proof value not base64", anchor_entry(issuer, "I", TrustLevel::Verified), &not_base64, ErrorKind::VcProof,
         std::string(kProofLead) + "base64 decode: invalid Base64 encoding"},
        {"signed by another key", anchor_entry(issuer, "I", TrustLevel::Verified), &other_key_same_issuer,
         ErrorKind::VcProof, StartsWith(std::string(kProofLead) + "DID document signature invalid: ")},
        {"entry key too short", short_key, &good, ErrorKind::VcProof,
         std::string(kProofLead) + "invalid key material: Ed25519 key wrong length"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh registry per case keeps the default minimum, so the first case's Unverified
        // entry is refused by level before its expiry is looked at.
        TrustRegistry registry;
        registry.register_entry(c.entry);
        EXPECT_THAT(registry.verify_credential(*c.vc), ErrorIs(c.kind, c.message));
    }
}

TEST(CrossOrgVerifier, ACredentialIsValidUntilItsExpiryInstant) {
    const TrustAnchor issuer = did_key_anchor();
    const CapabilityCredential vc = issued_credential(issuer);
    TrustRegistry registry;
    registry.register_entry(anchor_entry(issuer, "Issuer", TrustLevel::Verified));
    // The expiry instant itself still verifies: the bound is inclusive.
    EXPECT_THAT(CrossOrgVerifier(registry).verify_at(vc, vc.expiration_date), Succeeds());
    Instant later = vc.expiration_date;
    // One nanosecond past the expiry. If nanos was 999,999,999 it reaches 1,000,000,000 and rolls
    // to the next second with zero nanos, so later stays a normalized Instant.
    later.nanos += 1;
    if (later.nanos == 1'000'000'000) later = Instant{later.unix_seconds + 1, 0};
    EXPECT_THAT(CrossOrgVerifier(registry).verify_at(vc, later),
                ErrorIs(ErrorKind::CredentialExpired,
                        "credential expired at " + base::format_rfc3339_offset(vc.expiration_date)));
}

TEST(CrossOrgVerifier, TheSignatureCoversThePayloadFieldsOnly) {
    // Both algorithms are run, since the signed payload must be the same fields whichever key
    // signs.
    for (const auto algorithm : {KeyAlgorithm::Ed25519, KeyAlgorithm::P256}) {
        SCOPED_TRACE(std::string(key_algorithm_text(algorithm)));
        const TrustAnchor issuer = did_key_anchor(algorithm);
        const CapabilityCredential vc = issued_credential(issuer);
        TrustRegistry registry;
        registry.register_entry(anchor_entry(issuer, "Issuer", TrustLevel::Verified));

        // Each case changes one field. It must fail as VcProof if that field is signed and still
        // verify if it is not.
        const struct {
            const char* what;
            std::function<void(CapabilityCredential&)> change;
            bool verifies;
        } cases[] = {
            {"nothing", [](CapabilityCredential&) {}, true},
            {"a claim", [](CapabilityCredential& c) { c.credential_subject.claims.tools.push_back("deploy"); }, false},
            {"the depth", [](CapabilityCredential& c) { c.credential_subject.claims.max_delegation_depth += 1; },
             false},
            {"the subject", [](CapabilityCredential& c) { c.credential_subject.id += "x"; }, false},
            {"the id", [](CapabilityCredential& c) { c.id += "x"; }, false},
            {"the issuance date", [](CapabilityCredential& c) { c.issuance_date.unix_seconds -= 1; }, false},
            {"the expiration date", [](CapabilityCredential& c) { c.expiration_date.unix_seconds -= 1; }, false},
            {"the proof value",
             [](CapabilityCredential& c) { c.proof.proof_value = c.proof.proof_value.substr(4) + "AAAA"; }, false},
            // Outside the payload: nothing of the proof record but its value.
            {"the payload hash", [](CapabilityCredential& c) { c.proof.payload_hash = "00"; }, true},
            {"the proof type", [](CapabilityCredential& c) { c.proof.type = "Other"; }, true},
            {"the verification method", [](CapabilityCredential& c) { c.proof.verification_method = "x"; }, true},
            {"the proof purpose", [](CapabilityCredential& c) { c.proof.proof_purpose = "x"; }, true},
            {"the context", [](CapabilityCredential& c) { c.context.clear(); }, true},
            {"the type list", [](CapabilityCredential& c) { c.type.push_back("Extra"); }, true},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            // Each case edits its own copy, so vc stays as issued.
            CapabilityCredential changed = vc;
            c.change(changed);
            if (c.verifies) {
                EXPECT_THAT(registry.verify_credential(changed), Succeeds());
            } else {
                // Only the kind is checked; the message depends on which part of the proof failed.
                EXPECT_THAT(registry.verify_credential(changed), ErrorIs(ErrorKind::VcProof));
            }
        }
    }
}

// A member whose key rotated from A to B, sealed by B, registered by its
// root A.
struct RotatedMember {
    // a and b are declared before history because members initialize in declaration order and
    // sealed() reads b.
    TrustAnchor a = did_key_anchor();
    TrustAnchor b = did_key_anchor(KeyAlgorithm::P256);
    KeyHistory history = sealed(rotated_history({&a, &b}));

    // Throws instead of returning an unsealed history, so a fixture that cannot be sealed fails
    // the test at construction; it seals at version 1 with no expiry.
    KeyHistory sealed(KeyHistory h) {
        if (!h.seal(b, 1, std::nullopt)) throw std::runtime_error("cannot seal");
        return h;
    }
};

TEST(CrossOrgVerifier, RotatedKeysAnswerForTheirRoot) {
    RotatedMember m;
    TrustRegistry registry;
    registry.register_entry(anchor_entry(m.a, "Member", TrustLevel::Verified));
    const CapabilityCredential by_a = issued_credential(m.a);
    const CapabilityCredential by_b = issued_credential(m.b);

    // Credentials from both A and B are authorized through the history and answered with the
    // registered root A's entry.
    for (const CapabilityCredential* vc : {&by_a, &by_b}) {
        SCOPED_TRACE(vc->issuer);
        const auto root = registry.verify_credential_rotated(*vc, m.history);
        ASSERT_THAT(root, Succeeds());
        EXPECT_EQ((*root)->did, m.a.did());
        EXPECT_EQ(*root, *registry.resolve(m.a.did()));
    }
    // B is no registered member: the plain verification cannot find it.
    EXPECT_THAT(registry.verify_credential(by_b), ErrorIs(ErrorKind::DidResolution));

    // Once A is repudiated and the history sealed again, A's credentials fail.
    ASSERT_THAT(m.history.repudiate(m.a.did()), Succeeds());
    // After the repudiation the history counts as unsealed, so even B's credential is refused
    // until a new seal.
    EXPECT_THAT(registry.verify_credential_rotated(by_b, m.history),
                ErrorIs(ErrorKind::DidSignatureInvalid,
                        "DID document signature invalid: key history is not sealed - repudiations and expiry are "
                        "unauthenticated"));
    // Resealing by the current key B at version 2 authenticates the repudiation, which then
    // refuses A.
    ASSERT_THAT(m.history.seal(m.b, 2, std::nullopt), Succeeds());
    EXPECT_THAT(registry.verify_credential_rotated(by_a, m.history),
                ErrorIs(ErrorKind::DidSignatureInvalid, "DID document signature invalid: issuer has been repudiated"));
    EXPECT_THAT(registry.verify_credential_rotated(by_b, m.history), Succeeds());
}

TEST(CrossOrgVerifier, RotatedVerificationChecksInOrder) {
    RotatedMember m;
    const CapabilityCredential by_a = issued_credential(m.a);
    const CapabilityCredential by_b = issued_credential(m.b);
    const CapabilityCredential by_stranger = issued_credential(did_key_anchor());
    CapabilityCredential expired_by_b = by_b;
    expired_by_b.expiration_date = Instant{kNoon, 0};
    CapabilityCredential changed_by_b = by_b;
    changed_by_b.id += "x";
    // The same chain as m.history, never sealed.
    const KeyHistory unsealed = rotated_history({&m.a, &m.b});

    // Each case gets a registry with A at the case's level, B at Authoritative and the minimum at
    // Verified.
    auto member_at = [&](TrustLevel level) {
        TrustRegistry registry;
        registry.register_entry(anchor_entry(m.a, "Member", level));
        // B's own entry, however trusted, plays no part.
        registry.register_entry(anchor_entry(m.b, "Rotated key", TrustLevel::Authoritative));
        registry.set_minimum_trust_level(TrustLevel::Verified);
        return registry;
    };
    const std::string lead = "DID document signature invalid: ";
    // Listed in check order: the root's level, the seal (required even when the root itself
    // issued), membership in the history, expiry, then the payload. On this path a changed field
    // shows as a payload hash mismatch.
    const struct {
        const char* what;
        TrustLevel root_level;
        const CapabilityCredential* vc;
        const KeyHistory* history;
        ErrorKind kind;
        std::string message;
    } cases[] = {
        {"root level below the minimum", TrustLevel::SelfAsserted, &by_b, &m.history, ErrorKind::VcProof,
         below(TrustLevel::SelfAsserted, TrustLevel::Verified)},
        {"unsealed, even for the root itself", TrustLevel::Verified, &by_a, &unsealed, ErrorKind::DidSignatureInvalid,
         lead + "key history is not sealed - repudiations and expiry are unauthenticated"},
        {"issuer outside the history", TrustLevel::Verified, &by_stranger, &m.history, ErrorKind::DidSignatureInvalid,
         lead + "issuer is not in the verified key history"},
        {"expired credential", TrustLevel::Verified, &expired_by_b, &m.history, ErrorKind::CredentialExpired,
         "credential expired at 2024-05-01T12:00:00+00:00"},
        {"changed credential", TrustLevel::Verified, &changed_by_b, &m.history, ErrorKind::VcProof,
         std::string(kProofLead) + "payload hash mismatch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TrustRegistry registry = member_at(c.root_level);
        EXPECT_THAT(registry.verify_credential_rotated(*c.vc, *c.history), ErrorIs(c.kind, c.message));
    }

    // The root must be known; the key it is registered with is not used.
    TrustRegistry unknown;
    EXPECT_THAT(unknown.verify_credential_rotated(by_b, m.history), ErrorIs(ErrorKind::DidResolution));
    TrustRegistry odd_key;
    TrustEntry root = anchor_entry(m.a, "Member", TrustLevel::Verified);
    // Three bytes cannot be a key of either algorithm, yet verification succeeds, because the
    // rotated path takes keys from the history alone.
    root.public_key.bytes.resize(3);
    odd_key.register_entry(root);
    EXPECT_THAT(odd_key.verify_credential_rotated(by_b, m.history), Succeeds());
}

}  // namespace
}  // namespace orvane::core
