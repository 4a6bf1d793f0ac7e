/*
 * Checks RotationStatement against an independent HandFrame rebuild of its signed payload, then
 * tests issuing, verifying, and reading and writing JSON. hand_payload frames the tag, both DIDs
 * and the whole seconds of effective_at, so any difference in the type's own payload() shows up as
 * a hex mismatch. Statements come from issue or the rotation fixture with a signing anchor, then
 * are copied and altered one field at a time, so each verify result is tied to a single change.
 * The JSON tests pin the exact written text, the shapes the reader accepts and the error text for
 * what it refuses.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/base64.hpp"
#include "base/hex.hpp"
#include "core/trust/rotation_statement.hpp"
#include "core/trust/trust_fixtures.hpp"
#include "support/core_fixtures.hpp"
#include "support/hand_frame.hpp"

namespace orvane::core {
namespace {

using base::Instant;
using fixtures::did_key_anchor;
using fixtures::ErrorIs;
using fixtures::HandFrame;
using fixtures::kNoon;
using fixtures::rotation;
using fixtures::Succeeds;

// Domain tag that opens every framed payload; it must equal the tag the type frames with, or every
// payload comparison fails.
constexpr char kRotationTag[] = "orvane-key-rotation-v1";
// Full message verify returns when the decoded signature does not check against the key taken from
// previous_did; most refusal cases below share it.
constexpr char kDoesNotVerify[] = "DID document signature invalid: rotation statement signature does not verify";

// Frames the signed fields in payload order: tag, previous_did, next_did, then effective_at's
// whole seconds as a little-endian i64. Nanoseconds and the signature are never fed in.
base::Sha256Digest hand_payload(const RotationStatement& s) {
    return HandFrame(kRotationTag).text(s.previous_did).text(s.next_did).i64_le(s.effective_at.unix_seconds).digest();
}

TEST(RotationStatement, PayloadIsTheHandFramedFields) {
    // Edge inputs: all-empty fields, the largest nanosecond fraction, a non-ASCII DID beside text
    // that is no DID, negative and very large seconds, and identical DIDs. The payload must not
    // depend on whether a text is a valid DID.
    const RotationStatement cases[] = {
        {"", "", Instant{}, ""},
        {"did:key:zA", "did:key:zB", Instant{kNoon, 999'999'999}, "ignored"},
        {"did:web:örg.example", "not a DID at all", Instant{-62'135'596'800, 1}, ""},
        {"did:key:zSame", "did:key:zSame", Instant{253'402'300'799, 0}, "c2ln"},
    };
    for (const RotationStatement& s : cases) {
        SCOPED_TRACE(s.to_json());
        // Comparing hex strings makes a mismatch print readably rather than as raw digest bytes.
        EXPECT_EQ(base::hex_encode(s.payload()), base::hex_encode(hand_payload(s)));
    }
    // The fraction and the signature are outside; the split between the two
    // DIDs is not.
    RotationStatement s{"did:key:zA", "did:key:zB", Instant{kNoon, 1}, "x"};
    const auto before = s.payload();
    s.effective_at.nanos = 999'999'999;
    s.signature = "y";
    EXPECT_EQ(s.payload(), before);
    // These two texts join to the same did:key:zAdid:key:zB as the pair above, so the digests
    // differ only because the framing marks where each text ends.
    EXPECT_NE((RotationStatement{"did:key:zAd", "id:key:zB", Instant{kNoon, 1}, "x"}.payload()), before);
}

TEST(RotationStatement, IssueSignsThePayloadWithTheOutgoingKey) {
    // Both outgoing key algorithms must be able to sign; the successor keeps the fixture's
    // default, since only its DID is recorded.
    for (const auto algorithm : {KeyAlgorithm::Ed25519, KeyAlgorithm::P256}) {
        SCOPED_TRACE(std::string(key_algorithm_text(algorithm)));
        const TrustAnchor old = did_key_anchor(algorithm);
        const TrustAnchor next = did_key_anchor();
        // Reading the clock on both sides of issue bounds effective_at, which must fall between
        // the two readings.
        const Instant before = base::now_utc();
        const auto statement = RotationStatement::issue(old, next);
        const Instant after = base::now_utc();
        ASSERT_THAT(statement, Succeeds());
        EXPECT_EQ(statement->previous_did, old.did());
        EXPECT_EQ(statement->next_did, next.did());
        EXPECT_LE(before, statement->effective_at);
        EXPECT_LE(statement->effective_at, after);
        // The signature is stored as standard padded Base64 text; decoding it here lets the raw
        // bytes be checked against the hand payload without relying on verify.
        const auto signature = base::base64_std_decode(statement->signature);
        ASSERT_TRUE(signature.has_value()) << statement->signature;
        EXPECT_THAT(old.public_key().verify(hand_payload(*statement), *signature), Succeeds());
        EXPECT_THAT(statement->verify(), Succeeds());
    }
}

TEST(RotationStatement, AnchorsAreNotChecked) {
    const TrustAnchor a = did_key_anchor();
    // Rebuilt from the DID alone, this anchor has only the public key, which is why issue refuses
    // it below.
    const TrustAnchor verify_only = *TrustAnchor::from_did_key(a.did());
    const TrustAnchor web = fixtures::web_anchor();

    // An anchor endorsing itself, and a verify-only successor: only its DID is read.
    EXPECT_THAT(rotation(a, a).verify(), Succeeds());
    // rotation reads only the successor's DID, so a self-endorsement names the same DID on both
    // sides.
    EXPECT_EQ(rotation(a, a).next_did, a.did());
    EXPECT_THAT(rotation(a, verify_only).verify(), Succeeds());
    // A verify-only anchor cannot sign.
    EXPECT_THAT(RotationStatement::issue(verify_only, a),
                ErrorIs(ErrorKind::Crypto,
                        "cryptographic operation failed: verify-only trust anchor has no private key and cannot sign"));
    // A did:web anchor signs, but its statement names no key that can check it.
    const RotationStatement from_web = rotation(web, a);
    // verify derives the checking key from previous_did itself, so a did:web DID is refused as
    // InvalidKey before any signature work.
    EXPECT_EQ(from_web.previous_did, web.did());
    EXPECT_THAT(from_web.verify(),
                ErrorIs(ErrorKind::InvalidKey, "invalid key material: not a did:key identifier: " + web.did()));
}

TEST(RotationStatement, VerifyRefusesEveryChangeInOrder) {
    const TrustAnchor old = did_key_anchor();
    const TrustAnchor next = did_key_anchor();
    const RotationStatement issued = rotation(old, next);
    // Prefix that verify puts in front of the Base64 decoder's own message.
    const std::string base64_lead = "DID document signature invalid: signature base64: ";

    // Each case names one change, the expected error kind and the full expected message.
    const struct {
        const char* what;
        std::function<void(RotationStatement&)> change;
        std::optional<ErrorKind> kind;  // none: still verifies
        std::string message;
    } cases[] = {
        {"nothing", [](RotationStatement&) {}, std::nullopt, ""},
        {"next_did", [&](RotationStatement& s) { s.next_did = old.did(); }, ErrorKind::DidSignatureInvalid,
         kDoesNotVerify},
        {"next_did not a DID", [](RotationStatement& s) { s.next_did += "x"; }, ErrorKind::DidSignatureInvalid,
         kDoesNotVerify},
        {"previous_did another key", [&](RotationStatement& s) { s.previous_did = next.did(); },
         ErrorKind::DidSignatureInvalid, kDoesNotVerify},
        {"effective_at another second", [](RotationStatement& s) { s.effective_at.unix_seconds += 1; },
         ErrorKind::DidSignatureInvalid, kDoesNotVerify},
        {"effective_at within its second",
         [](RotationStatement& s) { s.effective_at.nanos = s.effective_at.nanos == 0 ? 1 : 0; }, std::nullopt, ""},
        {"signature character", [](RotationStatement& s) { s.signature[10] = s.signature[10] == 'A' ? 'B' : 'A'; },
         ErrorKind::DidSignatureInvalid, kDoesNotVerify},
        {"signature empty", [](RotationStatement& s) { s.signature.clear(); }, ErrorKind::DidSignatureInvalid,
         kDoesNotVerify},
        {"signature url-safe alphabet", [](RotationStatement& s) { s.signature[0] = '-'; },
         ErrorKind::DidSignatureInvalid, base64_lead + "invalid Base64 encoding"},
        {"signature without padding", [](RotationStatement& s) { s.signature.resize(s.signature.size() - 2); },
         ErrorKind::DidSignatureInvalid, base64_lead + "invalid Base64 encoding"},
        // The DID is read before the signature is decoded.
        {"previous_did not a did:key and signature not base64",
         [](RotationStatement& s) {
             // With the did:web DID refused first, the '!', which no Base64 alphabet accepts, is
             // never reported.
             s.previous_did = "did:web:org.example";
             s.signature = "!";
         },
         ErrorKind::InvalidKey, "invalid key material: not a did:key identifier: did:web:org.example"},
        {"previous_did not multibase", [](RotationStatement& s) { s.previous_did = "did:key:abc"; },
         ErrorKind::InvalidKey, "invalid key material: did:key body is not base58btc multibase (expected 'z' prefix)"},
    };
    // Each case starts from a fresh copy of issued, so changes never stack. A changed nanosecond
    // still verifies because only whole seconds are signed. Toggling one signature character
    // between A and B keeps the text valid Base64, so only the check fails. An emptied signature
    // also ends in the does-not-verify message. A URL-safe '-' or dropped padding fails Base64
    // decoding instead.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RotationStatement changed = issued;
        c.change(changed);
        if (c.kind) {
            EXPECT_THAT(changed.verify(), ErrorIs(*c.kind, c.message));
        } else {
            EXPECT_THAT(changed.verify(), Succeeds());
        }
    }
}

TEST(RotationStatement, JsonWritesFourKeysWithStandardEscaping) {
    // Escaping probe: a quote and a backslash in one DID; in the other, every JSON short escape,
    // two control bytes that have none, DEL and two non-ASCII bytes. The explicit length keeps all
    // eleven bytes.
    const RotationStatement s{"did:key:z\"q\\", std::string("n\x01\x1f\b\f\n\r\t\x7f\xc3\xa9", 11),
                              Instant{1'740'830'405, 250'000'000}, "c2ln"};
    EXPECT_EQ(s.to_json(), R"({"previous_did":"did:key:z\"q\\","next_did":"n\u0001\u001f\b\f\n\r\t)"
                           "\x7f\xc3\xa9"
                           R"(","effective_at":"2025-03-01T12:00:05.250Z","signature":"c2ln"})");
    // Reading the written text back must give an equal statement, so every escape round-trips.
    const auto back = RotationStatement::from_json(s.to_json());
    ASSERT_THAT(back, Succeeds());
    EXPECT_EQ(*back, s);
}

TEST(RotationStatement, JsonReadsBackAStatementThatVerifiesAlike) {
    // The default and P256 anchors give a real signature, and verify after the round trip shows
    // the read statement still carries it intact.
    const RotationStatement issued = rotation(did_key_anchor(), did_key_anchor(KeyAlgorithm::P256));
    const std::string text = issued.to_json();
    const auto back = RotationStatement::from_json(text);
    ASSERT_THAT(back, Succeeds());
    EXPECT_EQ(*back, issued);
    // Writing the read statement again must reproduce the text byte for byte.
    EXPECT_EQ(back->to_json(), text);
    EXPECT_THAT(back->verify(), Succeeds());

    // Other shapes of one statement: an offset, an extra key (dropped), the
    // array form, keys in another order.
    const struct {
        // Accepted input, and the canonical text it is written back as.
        std::string text;
        std::string written;
    } shapes[] = {
        {R"({"signature":"s","effective_at":"2025-03-01T13:00:05+01:00","next_did":"n","previous_did":"p"})",
         R"({"previous_did":"p","next_did":"n","effective_at":"2025-03-01T12:00:05Z","signature":"s"})"},
        {R"({"previous_did":"p","next_did":"n","effective_at":"2025-03-01T12:00:05Z","signature":"s","x":[{}]})",
         R"({"previous_did":"p","next_did":"n","effective_at":"2025-03-01T12:00:05Z","signature":"s"})"},
        {R"(["p","n","2025-03-01T12:00:05.000001Z","s"])",
         R"({"previous_did":"p","next_did":"n","effective_at":"2025-03-01T12:00:05.000001Z","signature":"s"})"},
    };
    // Expected rewrites: the +01:00 offset becomes the same UTC instant with Z, a zero fraction is
    // dropped, a microsecond fraction keeps six digits, the extra key vanishes, and the four array
    // items map to the fields in the written key order.
    for (const auto& c : shapes) {
        SCOPED_TRACE(c.text);
        const auto read = RotationStatement::from_json(c.text);
        ASSERT_THAT(read, Succeeds());
        EXPECT_EQ(read->to_json(), c.written);
    }
}

// Every refusal surfaces as ErrorKind::Json, whether the fault is structure, type, count or a
// trailing value.
TEST(RotationStatement, JsonRefusesWhatIsNotAStatement) {
    const struct {
        std::string_view text;
        std::string_view message;
    } cases[] = {
        {R"({"previous_did":"p","next_did":"n","effective_at":"2025-03-01T12:00:05Z"})",
         "missing field `signature` at line 1 column 73"},
        {R"({"next_did":"n"})", "missing field `previous_did` at line 1 column 16"},
        {R"({"previous_did":"p","previous_did":"q"})", "duplicate field `previous_did` at line 1 column 34"},
        {R"(["p","n","2025-03-01T12:00:05Z"])",
         "invalid length 3, expected struct RotationStatement with 4 elements at line 1 column 32"},
        {R"(["p","n","2025-03-01T12:00:05Z","s","t"])", ""},
        {R"(["p","n","2025-03-01T12:00:05Z","s"] ["p"])", ""},
        {R"(["p","n","yesterday","s"])", ""},
        {R"(["p",1,"2025-03-01T12:00:05Z","s"])", ""},
        {"7", "invalid type: integer `7`, expected struct RotationStatement at line 1 column 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Only the kind is pinned for these: a fifth array item, a second JSON value after the
        // first, an unparseable time, and a number where a DID belongs.
        if (c.message.empty()) {
            EXPECT_THAT(RotationStatement::from_json(c.text), ErrorIs(ErrorKind::Json));
        } else {
            // Otherwise the whole message is fixed, including the "JSON error: " prefix and where
            // the reader stopped, such as column 73 for the object that lacks signature.
            EXPECT_THAT(RotationStatement::from_json(c.text),
                        ErrorIs(ErrorKind::Json, "JSON error: " + std::string(c.message)));
        }
    }
}

}  // namespace
}  // namespace orvane::core
