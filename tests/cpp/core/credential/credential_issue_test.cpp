/*
 * Tests for issuing, signing and verifying capability credentials. They pin the exact canonical
 * JSON signing payload and its hash, the identifier derived from issuer, subject and instant, and
 * the fields an issued credential carries. They then check how issuance clamps the expiry to the
 * principal's consent and to the representable dates, and which errors issuance reports. Further
 * cases show the order in which verification reports issuer, expiry, hash, encoding and signature
 * problems. A fixed issuance instant keeps the expected bytes, hashes and identifiers
 * reproducible; only a few checks use the current clock.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "base/base64.hpp"
#include "base/rfc3339.hpp"
#include "core/credential/credential_forms.hpp"
#include "core/credential/credential_issue.hpp"
#include "core/identity/anchor.hpp"
#include "support/core_fixtures.hpp"

namespace orvane::core {
namespace {

using base::Instant;
using fixtures::capability_claims;
using fixtures::ErrorIs;
using fixtures::human_principal;
using fixtures::Succeeds;
using fixtures::web_anchor;

// The web fixture anchor's DID, so credentials issued by web_anchor() pass the strict issuer
// check.
constexpr std::string_view kIssuer = fixtures::kWebAnchorDid;
constexpr std::string_view kSubjectDid = "did:key:z6MkAgent";
// Non-zero nanoseconds, so every date written from it must carry all nine fractional digits.
constexpr Instant kIssuedAt{1'714'564'800, 123'456'789};  // 2024-05-01T12:00:00.123456789Z

// Every optional claim present, texts that need escaping, a nested principal
// and a gate: the members of each object must come out in key order.
CredentialSubject full_subject() {
    CapabilityClaims c;
    c.tools = {"search", "mail/send"};
    c.resources = std::vector<std::string>{"ns:a/*"};
    c.budget_usd = 250;
    c.max_delegation_depth = 2;
    c.valid_for_secs = 3600;
    c.autonomy_level = 1;
    // A quote and a backslash, which the payload writes escaped.
    c.model_version = "m\"1\\";
    c.authorized_by = "\xc3\xa9\n\x01\t";
    c.accountable_party = "Acme";
    c.accountability_source = AuthoritySource::Policy;
    c.party_version = 7;
    c.party_commitment = "ab";
    auto p = human_principal();
    // Overrides the fixture's kind and source, which the payload shows as "workload" and
    // "attested".
    p.kind = PrincipalKind::Workload;
    p.entitlement_source = AuthoritySource::Attested;
    p.scope_consented = {"search", "mail/send"};
    c.on_behalf_of = p;
    c.required_gates = {Gate::approval("mail/send")};
    return CredentialSubject{std::string(kSubjectDid), c};
}

// Pins the whole payload. Members are sorted by key at every depth, some absent claims such as
// artifact_hash appear as null, credential dates use +00:00, and the principal's own dates use Z.
// Any change to member order, escaping or date form changes these bytes, and with them the hash
// below and every signature.
TEST(CredentialSigningPayload, ExactBytes) {
    const auto payload = credential_signing_payload("urn:vc:orvane:x", kIssuer, kIssuedAt,
                                                    Instant{1'714'568'400, 123'456'789}, full_subject());
    ASSERT_TRUE(payload);
    EXPECT_EQ(*payload,
              R"({"credentialSubject":{"accountability_source":"policy","accountable_party":"Acme",)"
              R"("artifact_hash":null,"authorized_by":"é\n\u0001\t","autonomy_level":1,"budget_usd":250,)"
              R"("id":"did:key:z6MkAgent","max_delegation_depth":2,"model_version":"m\"1\\",)"
              R"("on_behalf_of":{"authorized_at":"2023-11-14T22:13:20.000000005Z","entitlement_source":"attested",)"
              R"("expires_at":"2023-11-14T23:13:20Z","issuer":"https://idp.example","kind":"workload",)"
              R"("principal_did":"did:web:idp.example:u:z1","resource_authority":[],)"
              R"("scope_consented":["search","mail/send"],"subject":"alice"},)"
              R"("party_commitment":"ab","party_version":7,)"
              R"("required_gates":[{"kind":"approval","tool":"mail/send"}],"resources":["ns:a/*"],)"
              R"("tools":["search","mail/send"],"valid_for_secs":3600},)"
              R"("expirationDate":"2024-05-01T13:00:00.123456789+00:00","id":"urn:vc:orvane:x",)"
              R"("issuanceDate":"2024-05-01T12:00:00.123456789+00:00","issuer":"did:web:org.example:trust"})");
    // Hex digest of exactly the pinned bytes above.
    EXPECT_EQ(credential_payload_hash(base::as_bytes(*payload)),
              "ae5933e6f338d5bb54b10c65150d7eece1a802f575f0493b4e732f4ed89b636c");
}

// Fractions are written with the fewest of 3, 6 or 9 digits that hold the value, and zero drops
// the fraction. For example, 120,000,000 ns becomes .120, 250,500,000 becomes .250500, and 5
// becomes .000000005. The minimal subject shows some absent claims written as null and others,
// such as resources and on_behalf_of, left out; the empty subject id is still written.
TEST(CredentialSigningPayload, MinimalSubjectAndDateForms) {
    struct Case {
        Instant issued;
        const char* text;
    };
    const Case cases[] = {
        {Instant{1'714'564'800, 0}, "2024-05-01T12:00:00+00:00"},
        {Instant{1'714'564'800, 120'000'000}, "2024-05-01T12:00:00.120+00:00"},
        {Instant{1'714'564'800, 250'500'000}, "2024-05-01T12:00:00.250500+00:00"},
        {Instant{1'714'564'800, 5}, "2024-05-01T12:00:00.000000005+00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto payload =
            credential_signing_payload("id", "iss", c.issued, c.issued, CredentialSubject{"", capability_claims()});
        ASSERT_TRUE(payload);
        const std::string date(c.text);
        EXPECT_EQ(*payload, R"({"credentialSubject":{"artifact_hash":null,"authorized_by":null,"autonomy_level":0,)"
                            R"("budget_usd":null,"id":"","max_delegation_depth":2,"model_version":null,)"
                            R"("tools":["search"],"valid_for_secs":3600},"expirationDate":")" +
                                date + R"(","id":"id","issuanceDate":")" + date + R"(","issuer":"iss"})");
    }
}

// The identifier is urn:vc:orvane: followed by 64 hex characters derived from issuer, subject and
// instant. {9,223,372,036, 854,775,807} is 2^63 − 1 ns and {−9,223,372,037, 145,224,192} is −2^63
// ns. Each case one nanosecond beyond those limits gives the same id as the epoch, so out-of-range
// instants count as 0.
TEST(CredentialId, FixedInputs) {
    struct Case {
        const char* name;
        std::string_view issuer;
        std::string_view subject;
        Instant at;
        const char* id;
    };
    const Case cases[] = {
        {"after the epoch", kIssuer, kSubjectDid, kIssuedAt,
         "urn:vc:orvane:4671d2af7aa6be2c374f7da2e1aae3899efc293e6ca68d573d588e454064714f"},
        {"before the epoch", kIssuer, kSubjectDid, Instant{-1, 5},
         "urn:vc:orvane:5bd9177c3f06a4b9fb8b7e5dbcb6e7b7451cde6c316cb3a2f142a43bc81c3940"},
        {"the epoch", kIssuer, kSubjectDid, Instant{0, 0},
         "urn:vc:orvane:d2c4192eafca6cc63d7e432ee81942d09852bfdf1c71d231d661be67e08b7790"},
        {"last nanosecond of 64 bits", kIssuer, kSubjectDid, Instant{9'223'372'036, 854'775'807},
         "urn:vc:orvane:85dc7209e61e5e942c3fed41817d3305c6bf31a319cc8b1aa9d0ebb63e305a50"},
        {"first nanosecond of 64 bits", kIssuer, kSubjectDid, Instant{-9'223'372'037, 145'224'192},
         "urn:vc:orvane:6b93c9aad70a619ab63d2c77ffc8ab1df9010cde741acfbbc03f2c399b8a373a"},
        {"one past the end counts as 0", kIssuer, kSubjectDid, Instant{9'223'372'036, 854'775'808},
         "urn:vc:orvane:d2c4192eafca6cc63d7e432ee81942d09852bfdf1c71d231d661be67e08b7790"},
        {"one before the start counts as 0", kIssuer, kSubjectDid, Instant{-9'223'372'037, 145'224'191},
         "urn:vc:orvane:d2c4192eafca6cc63d7e432ee81942d09852bfdf1c71d231d661be67e08b7790"},
        {"empty texts", "", "", Instant{0, 0},
         "urn:vc:orvane:af5570f5a1810b7af78caf4bc70a660f0df51e42baf91d4de5b2328de0e83dfc"},
        {"non-ASCII issuer", "did:key:z\xc3\xa9", "", Instant{0, 1},
         "urn:vc:orvane:926ea2a674f7c42116bb3fde2bd98489d26688d101f93c6ce1d7a1f208894284"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(generate_credential_id(c.issuer, c.subject, c.at), c.id);
    }
}

// Issuance sets fixed context and type lists. The id matches CredentialId's first case. The expiry
// is issuance plus the fixture's 3600 s, keeping the nanoseconds. The signature covers the payload
// rebuilt from the credential's own fields.
TEST(CredentialIssue, IssuedFields) {
    const auto anchor = web_anchor();
    const auto status = CredentialStatus::make("https://status.example/list", 42);
    const auto credential =
        issue_credential_at(anchor, std::string(kSubjectDid), capability_claims(), status, kIssuedAt);
    ASSERT_TRUE(credential);
    EXPECT_EQ(credential->context,
              (std::vector<std::string>{"https://www.w3.org/2018/credentials/v1", "https://orvane.dev/orvane/v1"}));
    EXPECT_EQ(credential->type, (std::vector<std::string>{"VerifiableCredential", "AgentCapabilityCredential"}));
    EXPECT_EQ(credential->id, "urn:vc:orvane:4671d2af7aa6be2c374f7da2e1aae3899efc293e6ca68d573d588e454064714f");
    EXPECT_EQ(credential->issuer, kIssuer);
    EXPECT_EQ(credential->issuance_date, kIssuedAt);
    EXPECT_EQ(credential->expiration_date, (Instant{1'714'568'400, 123'456'789}));
    EXPECT_EQ(credential->credential_subject, (CredentialSubject{std::string(kSubjectDid), capability_claims()}));
    EXPECT_EQ(credential->credential_status, status);
    EXPECT_EQ(credential->format, CredentialFormat::W3cLinkedData);

    const auto& proof = credential->proof;
    EXPECT_EQ(proof.type, "Ed25519Signature2020");
    EXPECT_EQ(proof.created, kIssuedAt);
    EXPECT_EQ(proof.verification_method, "did:web:org.example:trust#key-1");
    EXPECT_EQ(proof.proof_purpose, "assertionMethod");
    const auto payload = credential_signing_payload(*credential);
    ASSERT_TRUE(payload);
    EXPECT_EQ(proof.payload_hash, credential_payload_hash(base::as_bytes(*payload)));
    const auto signature = base::base64_std_decode(proof.proof_value);
    ASSERT_TRUE(signature);
    // A raw 64-byte signature, the size Ed25519 produces.
    EXPECT_EQ(signature->size(), 64u);
    EXPECT_TRUE(anchor.public_key().verify(base::as_bytes(*payload), *signature));
}

// The expiry is the earlier of issuance plus 3600 s and the principal's consent expiry, compared
// to the nanosecond. A principal that has already expired is not refused; it gives an expiry
// before issuance.
TEST(CredentialIssue, ExpiryClampedToThePrincipal) {
    const auto anchor = web_anchor();
    const Instant plain_expiry{kIssuedAt.unix_seconds + 3600, kIssuedAt.nanos};
    struct Case {
        const char* name;
        std::optional<Instant> principal_expiry;
        Instant expected;
    };
    const Case cases[] = {
        {"no principal", std::nullopt, plain_expiry},
        {"principal ends earlier", Instant{kIssuedAt.unix_seconds + 60, 7}, Instant{kIssuedAt.unix_seconds + 60, 7}},
        {"principal ends one nanosecond earlier", Instant{plain_expiry.unix_seconds, plain_expiry.nanos - 1},
         Instant{plain_expiry.unix_seconds, plain_expiry.nanos - 1}},
        {"principal ends at the same instant", plain_expiry, plain_expiry},
        {"principal ends later", Instant{kIssuedAt.unix_seconds + 7200, 0}, plain_expiry},
        {"principal already expired", Instant{kIssuedAt.unix_seconds - 10, 0}, Instant{kIssuedAt.unix_seconds - 10, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto claims = capability_claims();
        // The second argument of human_principal sets the consent expiry. With no principal, the
        // plain expiry applies.
        if (c.principal_expiry) claims.on_behalf_of = human_principal({}, *c.principal_expiry);
        const auto credential = issue_credential_at(anchor, std::string(kSubjectDid), claims, std::nullopt, kIssuedAt);
        ASSERT_TRUE(credential);
        EXPECT_EQ(credential->expiration_date, c.expected);
        // The clamped expiry is what was signed.
        EXPECT_TRUE(verify_credential_at(*credential, anchor, true, c.expected));
    }
}

// Instants one nanosecond apart give different ids. issue_credential takes the current time, so
// its id is checked by recomputing it from the issued date rather than against a constant.
TEST(CredentialIssue, IdentifiersDifferByTheNanosecond) {
    const auto anchor = web_anchor();
    const auto first = issue_credential_at(anchor, "did:key:a", capability_claims(), std::nullopt, kIssuedAt);
    const auto second = issue_credential_at(anchor, "did:key:a", capability_claims(), std::nullopt,
                                            Instant{kIssuedAt.unix_seconds, kIssuedAt.nanos + 1});
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->id, second->id);
    const auto now1 = issue_credential(anchor, "did:key:a", capability_claims(), std::nullopt);
    ASSERT_TRUE(now1);
    EXPECT_EQ(now1->id, generate_credential_id(anchor.did(), "did:key:a", now1->issuance_date));
    EXPECT_TRUE(verify_credential(*now1, anchor, true));
}

// A verify-only anchor given bad claims reports the claims error, not the signing error, so claims
// are checked before signing. Both entry points must give identical errors.
TEST(CredentialIssue, Failures) {
    const auto signing = TrustAnchor::generate();
    ASSERT_TRUE(signing);
    const auto public_only = TrustAnchor::from_did_key(signing->did());
    ASSERT_TRUE(public_only);

    auto bad_claims = capability_claims();
    // An empty tools list makes the claims invalid.
    bad_claims.tools.clear();
    struct Case {
        const char* name;
        const TrustAnchor* anchor;
        CapabilityClaims claims;
        ErrorKind kind;
        const char* message;
    };
    const Case cases[] = {
        {"verify-only anchor", &*public_only, capability_claims(), ErrorKind::Crypto,
         "cryptographic operation failed: verify-only trust anchor has no private key and cannot sign"},
        {"claims are checked before signing", &*public_only, bad_claims, ErrorKind::MissingField,
         "missing required field: tools"},
        {"invalid claims", &*signing, bad_claims, ErrorKind::MissingField, "missing required field: tools"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(issue_credential_at(*c.anchor, "did:key:a", c.claims, std::nullopt, kIssuedAt),
                    ErrorIs(c.kind, c.message));
        EXPECT_THAT(issue_credential(*c.anchor, "did:key:a", c.claims, std::nullopt), ErrorIs(c.kind, c.message));
    }
}

// An expiry past the end of the year 9999 would be written as text no
// reader takes back: issuance refuses it, unless the principal's consent ends
// within the dates and so becomes the expiry.
TEST(CredentialIssue, ExpiryWithinTheDates) {
    const auto anchor = web_anchor();
    constexpr std::int64_t kLast = 253'402'300'799;  // 9999-12-31T23:59:59Z
    const Instant last{kLast, 999'999'999};
    // (kLast − 3600, 999,999,999) plus 3600 s lands exactly on `last`. (kLast − 3599, 0) plus 3600
    // s is (kLast + 1, 0), one nanosecond past it, and is refused.
    const struct {
        const char* name;
        Instant issued_at;
        std::optional<Instant> principal_expiry;
        std::optional<Instant> expected;  // none: refused
    } cases[] = {
        {"ends at the last nanosecond", Instant{kLast - 3600, 999'999'999}, std::nullopt, last},
        {"ends one nanosecond later", Instant{kLast - 3599, 0}, std::nullopt, std::nullopt},
        {"ends a year later", Instant{kLast, 0}, std::nullopt, std::nullopt},
        {"the principal's consent ends at the last second", Instant{kLast - 60, 0}, Instant{kLast, 0},
         Instant{kLast, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto claims = capability_claims();
        if (c.principal_expiry) claims.on_behalf_of = human_principal({}, *c.principal_expiry);
        const auto credential = issue_credential_at(anchor, std::string(kSubjectDid), claims, std::nullopt, c.issued_at);
        if (!c.expected) {
            EXPECT_THAT(credential, ErrorIs(ErrorKind::OutOfBounds, "value out of bounds for field 'valid_for_secs': "
                                                                    "the expiry falls outside the representable dates"));
            continue;
        }
        ASSERT_TRUE(credential);
        EXPECT_EQ(credential->expiration_date, *c.expected);
        // The boundary expiry must survive writing the credential as JSON and reading it back.
        const auto back = credential_from_json(credential_to_json(*credential));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->expiration_date, *c.expected);
    }
}

// The subject id is neither validated nor rewritten: empty text, non-DID text and text with quotes
// and backslashes are all issued and verify.
TEST(CredentialIssue, SubjectDidTakenAsGiven) {
    const auto anchor = web_anchor();
    for (const std::string subject : {"", "not a DID", "did:key:\xc3\xa9\"\\"}) {
        const auto credential = issue_credential_at(anchor, subject, capability_claims(), std::nullopt, kIssuedAt);
        ASSERT_TRUE(credential);
        EXPECT_EQ(credential->credential_subject.id, subject);
        EXPECT_TRUE(verify_credential_at(*credential, anchor, true, kIssuedAt));
    }
}

// A P-256 anchor still labels the proof Ed25519Signature2020, but signs in DER. Byte 0 is the
// SEQUENCE tag and byte 1 is the length of the rest, so the total is byte 1 plus 2.
TEST(CredentialIssue, P256AnchorSignsDer) {
    const auto anchor = web_anchor(KeyAlgorithm::P256);
    const auto credential = issue_credential_at(anchor, "did:key:a", capability_claims(), std::nullopt, kIssuedAt);
    ASSERT_TRUE(credential);
    EXPECT_EQ(credential->proof.type, "Ed25519Signature2020");
    const auto signature = base::base64_std_decode(credential->proof.proof_value);
    ASSERT_TRUE(signature);
    ASSERT_GE(signature->size(), 8u);
    EXPECT_EQ((*signature)[0], 0x30);  // a DER SEQUENCE
    EXPECT_EQ((*signature)[1] + 2u, signature->size());
    EXPECT_TRUE(verify_credential_at(*credential, anchor, true, kIssuedAt));
}

// The JSON read-back equals the issued credential and verifies at its own expiry, the inclusive
// boundary.
TEST(CredentialVerify, JsonRoundTripVerifies) {
    const auto anchor = web_anchor();
    const auto credential = issue_credential_at(anchor, std::string(kSubjectDid), full_subject().claims,
                                                CredentialStatus::make("https://s.example/l", 3), kIssuedAt);
    ASSERT_TRUE(credential);
    const auto read = credential_from_json(credential_to_json(*credential));
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, *credential);
    EXPECT_TRUE(verify_credential_at(*read, anchor, true, read->expiration_date));
}

// One change after issuance, and where verification must stop.
struct Tamper {
    const char* name;
    // Edits a copy of the issued credential.
    std::function<void(CapabilityCredential&)> change;
    // Third argument of verify_credential_at. When true, the issuer is compared with the anchor
    // before anything else.
    bool strict;
    Instant at;
    std::optional<ErrorKind> kind;  // none: verifies
    // Exact expected message; ignored when `kind` is empty.
    std::string message;
};

// With strict on, the issuer mismatch is reported even when the credential has also expired, and
// expiry is reported even when a claim was changed. After those come the proof checks: payload
// hash, Base64 decoding, then the signature. The signed payload holds only subject, dates, id and
// issuer, so editing status, context, type, format-free proof fields or verification method still
// verifies.
TEST(CredentialVerify, ChecksInOrder) {
    const auto anchor = web_anchor();
    const auto other = TrustAnchor::create(DidWeb{"other.example", "trust"}, KeyAlgorithm::Ed25519, nullptr);
    ASSERT_TRUE(other);
    auto issued = issue_credential_at(anchor, std::string(kSubjectDid), full_subject().claims,
                                      CredentialStatus::make("https://s.example/l", 3), kIssuedAt);
    ASSERT_TRUE(issued);
    // full_subject()'s principal expired long before kIssuedAt, so the expiry
    // is the principal's; verify before it.
    const Instant expiry = issued->expiration_date;
    const Instant before = Instant{expiry.unix_seconds - 1, 0};
    // `after` is one nanosecond past the expiry. `before` drops the nanoseconds and one full
    // second.
    const Instant after = Instant{expiry.unix_seconds, expiry.nanos + 1};
    const std::string mismatch = "issuer mismatch: expected did:web:org.example:trust, got did:web:evil.example";
    // The principal's expiry has zero nanoseconds, so the message writes no fraction.
    const std::string expired = "credential expired at 2023-11-14T23:13:20+00:00";
    const std::string hash_mismatch = "VC proof verification failed: payload hash mismatch";
    const std::string bad_signature =
        "VC proof verification failed: DID document signature invalid: signature error: Verification equation was "
        "not satisfied";
    // Recomputes the hash after an edit, so the hash check passes and only the signature can fail.
    const auto rehash = [](CapabilityCredential& c) {
        c.proof.payload_hash = credential_payload_hash(base::as_bytes(*credential_signing_payload(c)));
    };

    // Each case starts from a fresh copy. "AAAA" decodes to 3 bytes and fails the length check. A
    // 64-byte signature is 88 Base64 characters ending in "==", so cutting to 86 removes only the
    // padding, which the decoder refuses.
    const Tamper cases[] = {
        {"untouched", [](CapabilityCredential&) {}, true, before, std::nullopt, ""},
        {"at the expiry instant", [](CapabilityCredential&) {}, true, expiry, std::nullopt, ""},
        {"one nanosecond after the expiry", [](CapabilityCredential&) {}, true, after, ErrorKind::CredentialExpired,
         expired},
        {"issuer changed, and expired: the issuer is reported",
         [](CapabilityCredential& c) { c.issuer = "did:web:evil.example"; }, true, after, ErrorKind::IssuerMismatch,
         mismatch},
        {"issuer changed, not strict: the payload decides",
         [](CapabilityCredential& c) { c.issuer = "did:web:evil.example"; }, false, before, ErrorKind::VcProof,
         hash_mismatch},
        {"claim changed, and expired: the expiry is reported",
         [](CapabilityCredential& c) { c.credential_subject.claims.budget_usd = 1; }, true, after,
         ErrorKind::CredentialExpired, expired},
        {"sd-jwt-vc format on a linked-data proof",
         [](CapabilityCredential& c) { c.format = CredentialFormat::SdJwtVc; }, true, before, ErrorKind::VcProof,
         "VC proof verification failed: malformed SD-JWT VC (no signature)"},
        {"empty payload hash, bad proof value too",
         [](CapabilityCredential& c) {
             // With the hash empty, verification stops before decoding the proof value. The
             // message quotes the proof type with its quote, backslash and newline escaped.
             c.proof.payload_hash.clear();
             c.proof.proof_value = "!";
             c.proof.type = "Sd\"Jwt\\\n";
         },
         true, before, ErrorKind::VcProof,
         "VC proof verification failed: credential carries no W3C payload hash (proof type \"Sd\\\"Jwt\\\\\\n\"); "
         "it is likely a newer credential format that this build does not support - upgrade the verifier, or "
         "reissue as w3c-linked-data"},
        {"claim changed", [](CapabilityCredential& c) { c.credential_subject.claims.tools.push_back("x"); }, true,
         before, ErrorKind::VcProof, hash_mismatch},
        {"principal changed",
         [](CapabilityCredential& c) { c.credential_subject.claims.on_behalf_of->subject = "mallory"; }, true, before,
         ErrorKind::VcProof, hash_mismatch},
        {"gate removed", [](CapabilityCredential& c) { c.credential_subject.claims.required_gates.clear(); }, true,
         before, ErrorKind::VcProof, hash_mismatch},
        {"subject DID changed", [](CapabilityCredential& c) { c.credential_subject.id = "did:key:z6MkOther"; }, true,
         before, ErrorKind::VcProof, hash_mismatch},
        {"identifier changed", [](CapabilityCredential& c) { c.id += "0"; }, true, before, ErrorKind::VcProof,
         hash_mismatch},
        {"issuance date moved by a nanosecond", [](CapabilityCredential& c) { c.issuance_date.nanos += 1; }, true,
         before, ErrorKind::VcProof, hash_mismatch},
        {"expiry shortened", [](CapabilityCredential& c) { c.expiration_date.unix_seconds -= 10; }, true,
         Instant{before.unix_seconds - 10, 0}, ErrorKind::VcProof, hash_mismatch},
        {"payload hash in upper case",
         [](CapabilityCredential& c) {
             // The hash comparison is case-sensitive, so the same digits in upper case are a
             // mismatch.
             for (auto& ch : c.proof.payload_hash) ch = static_cast<char>(std::toupper(ch));
         },
         true, before, ErrorKind::VcProof, hash_mismatch},
        {"proof value with a character outside Base64", [](CapabilityCredential& c) { c.proof.proof_value[3] = '-'; },
         true, before, ErrorKind::VcProof,
         "VC proof verification failed: base64 decode failed: invalid Base64 encoding"},
        {"proof value without its padding", [](CapabilityCredential& c) { c.proof.proof_value.resize(86); }, true,
         before, ErrorKind::VcProof, "VC proof verification failed: base64 decode failed: invalid Base64 encoding"},
        {"signature of the wrong length", [](CapabilityCredential& c) { c.proof.proof_value = "AAAA"; }, true, before,
         ErrorKind::VcProof, "VC proof verification failed: DID document signature invalid: signature wrong length"},
        {"claim changed and hash recomputed",
         [&](CapabilityCredential& c) {
             // A signed claim changed under a matching hash leaves only the signature to catch it.
             c.credential_subject.claims.autonomy_level = 3;
             rehash(c);
         },
         true, before, ErrorKind::VcProof, bad_signature},
        {"status reference replaced",
         [](CapabilityCredential& c) { c.credential_status = CredentialStatus::make("https://x/y", 9); }, true, before,
         std::nullopt, ""},
        {"status reference removed", [](CapabilityCredential& c) { c.credential_status.reset(); }, true, before,
         std::nullopt, ""},
        {"descriptive fields edited",
         [](CapabilityCredential& c) {
             // None of these fields are in the signed payload.
             c.context = {"x"};
             c.type.clear();
             c.proof.type = "Other";
             c.proof.created = Instant{};
             c.proof.verification_method = "did:web:evil.example#key-9";
             c.proof.proof_purpose = "authentication";
         },
         true, before, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, so each case edits the untouched issued credential.
        auto credential = *issued;
        c.change(credential);
        const auto verdict = verify_credential_at(credential, anchor, c.strict, c.at);
        if (!c.kind) {
            EXPECT_THAT(verdict, Succeeds());
        } else {
            EXPECT_THAT(verdict, ErrorIs(*c.kind, c.message));
        }
    }
}

// Strict mode stops at the issuer, with fields {expected, got} = {other's DID, issuer's DID}.
// Non-strict mode goes on to the signature, which fails under the other key. A verify-only anchor
// rebuilt from the issuer's did:key passes the strict check.
TEST(CredentialVerify, AgainstAnotherAnchor) {
    const auto anchor = TrustAnchor::generate();
    const auto other = TrustAnchor::generate();
    ASSERT_TRUE(anchor && other);
    const auto same_key = TrustAnchor::from_did_key(anchor->did());
    ASSERT_TRUE(same_key);
    const auto credential = issue_credential_at(*anchor, "did:key:a", capability_claims(), std::nullopt, kIssuedAt);
    ASSERT_TRUE(credential);

    const auto strict = verify_credential_at(*credential, *other, true, kIssuedAt);
    ASSERT_THAT(strict, ErrorIs(ErrorKind::IssuerMismatch));
    EXPECT_EQ(strict.error().fields(), (std::vector<std::string>{other->did(), anchor->did()}));

    EXPECT_THAT(verify_credential_at(*credential, *other, false, kIssuedAt),
                ErrorIs(ErrorKind::VcProof,
                        "VC proof verification failed: DID document signature invalid: signature error: "
                        "Verification equation was not satisfied"));

    EXPECT_TRUE(verify_credential_at(*credential, *same_key, true, kIssuedAt));
}

// A credential is valid up to and including its expiry instant; one nanosecond later it is not.
// credential_is_valid reads the current clock, so the fixed past expiry is invalid and one an hour
// ahead is valid.
TEST(CredentialValidity, BoundaryIsInclusive) {
    // Only the expiration date is set; these validity checks read nothing else.
    CapabilityCredential credential;
    credential.expiration_date = kIssuedAt;
    EXPECT_TRUE(credential_is_valid_at(credential, Instant{kIssuedAt.unix_seconds - 1, 999'999'999}));
    EXPECT_TRUE(credential_is_valid_at(credential, kIssuedAt));
    EXPECT_FALSE(credential_is_valid_at(credential, Instant{kIssuedAt.unix_seconds, kIssuedAt.nanos + 1}));
    EXPECT_FALSE(credential_is_valid(credential));
    credential.expiration_date = base::now_utc();
    credential.expiration_date.unix_seconds += 3600;
    EXPECT_TRUE(credential_is_valid(credential));
}

}  // namespace
}  // namespace orvane::core
