/*
 * Tests PublicKey, the did:key reader and checker, multibase decoding and base64 signature text of
 * the identity layer. Table-driven cases pair a key, message and signature with a gtest matcher
 * for the expected std::expected outcome. Several tables put two faults in one case so that only
 * the fault checked first can show: key length, then key point, then signature length, then the
 * signature itself. A P-256 key keeps a parsed point, and one test checks that this point follows
 * later changes to its bytes. A random sweep at the end checks that any input yields only errors
 * of the expected kinds.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <optional>
#include <string>

#include "base/base58.hpp"
#include "base/ed25519.hpp"
#include "base/hex.hpp"
#include "base/p256.hpp"
#include "base/random.hpp"
#include "core/identity/key.hpp"
#include "support/core_fixtures.hpp"
#include "support/ed25519_defective_keys.hpp"
#include "support/p256_non_points.hpp"

namespace orvane::core {
namespace {

using base::Bytes;
using fixtures::ErrorIs;
using fixtures::kTest1Did;
using fixtures::Succeeds;
using ::testing::AnyOf;

// The outcome a table of cases expects of a signature check.
using VerifyOutcome = ::testing::Matcher<const std::expected<void, Error>&>;

// The hex text must decode, since the result is dereferenced without a check; only fixed literals
// are passed in.
Bytes unhex(std::string_view text) { return *base::hex_decode(text); }

Bytes bytes_of(std::string_view text) {
    const auto view = base::as_bytes(text);
    return Bytes(view.begin(), view.end());
}

// Takes a by value so the caller's bytes stay as they were; for example, concat({0x12, 0x00}, key)
// puts a two-byte prefix in front of a key.
Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(PublicKey, Ed25519VerifyReportsTheFirstFaultInOrder) {
    const auto pair = fixtures::test1_key_pair();
    const Bytes key(pair.public_key().begin(), pair.public_key().end());
    const Bytes message = bytes_of("message");
    const auto signature_array = pair.sign(message);
    const Bytes signature(signature_array.begin(), signature_array.end());
    Bytes high_s = signature;
    // Sets the top three bits of S's last byte, so S is out of range while the length and R stay
    // as signed.
    high_s[63] |= 0xe0;
    Bytes no_point(32, 0);
    no_point[0] = 2;  // y = 2 has no x on the curve

    struct Case {
        const char* name;
        Bytes key;
        Bytes message;
        Bytes signature;
        VerifyOutcome expected;
    };
    // In the cases named "before", the first fault must be reported and the second must not; a
    // 33-byte key with a 3-byte signature yields the key-length error, which shows the key is
    // checked first.
    const Case cases[] = {
        {"valid", key, message, signature, Succeeds()},
        {"33-byte key before a short signature", concat(key, {0}), message, Bytes(3, 0),
         ErrorIs(ErrorKind::InvalidKey, "invalid key material: Ed25519 public key wrong length")},
        {"31-byte key", Bytes(key.begin(), key.end() - 1), message, signature,
         ErrorIs(ErrorKind::InvalidKey, "invalid key material: Ed25519 public key wrong length")},
        {"key off the curve before a short signature", no_point, message, Bytes(63, 0),
         ErrorIs(ErrorKind::InvalidKey, "invalid key material: signature error: Cannot decompress Edwards point")},
        {"63-byte signature", key, message, Bytes(signature.begin(), signature.end() - 1),
         ErrorIs(ErrorKind::DidSignatureInvalid, "DID document signature invalid: signature wrong length")},
        {"65-byte signature", key, message, concat(signature, {0}),
         ErrorIs(ErrorKind::DidSignatureInvalid, "DID document signature invalid: signature wrong length")},
        {"S with high bits", key, message, high_s,
         ErrorIs(ErrorKind::DidSignatureInvalid,
                 "DID document signature invalid: signature error: Cannot use scalar with high-bit set")},
        {"other message", key, bytes_of("messagf"), signature,
         ErrorIs(ErrorKind::DidSignatureInvalid,
                 "DID document signature invalid: signature error: Verification equation was not satisfied")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each key is built straight from bytes, so no reader has checked it and verify must do
        // every check itself.
        EXPECT_THAT((PublicKey{c.key, KeyAlgorithm::Ed25519}.verify(c.message, c.signature)), c.expected);
    }
}

// A key keeps its parsed P-256 point; changing its bytes must not leave the
// Texts far longer than any key are refused before the quadratic base58
// decoding can be made to run long.
TEST(PublicKey, OverlongMultibaseTextsAreRefusedBeforeDecoding) {
    // This is 200001 characters, far past any key's text; the refusal depends on the length alone
    // and comes before any base58 work.
    const std::string body = "z" + std::string(200000, '2');
    EXPECT_THAT(PublicKey::from_did_key("did:key:" + body),
                ErrorIs(ErrorKind::InvalidKey, "invalid key material: did:key body is too long to hold a public key"));
    // decode_multibase has the same bound and reports it as a plain string error.
    const auto decoded = decode_multibase(body);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error(), "multibase text is too long to hold a public key");
    // The longest real key, P-256 with its prefix, stays well inside the bound.
    const Bytes p256_key = base::p256::generate()->public_key;
    // The two prefix bytes are the ones from_did_key reads as P256 (see FromDidKeyFailures), so a
    // real generated key must fit inside the bound.
    const std::string p256 = "did:key:z" + base::base58_encode(concat({0x12, 0x00}, p256_key));
    EXPECT_TRUE(PublicKey::from_did_key(p256).has_value());
}

// old point in use.
TEST(PublicKey, P256ParsedPointFollowsTheBytes) {
    const Bytes message = {'m'};
    const auto first = *base::p256::generate();
    const auto second = *base::p256::generate();
    // Both pairs sign the same one-byte message, and fixed_to_der turns each r||s into DER, the
    // only signature form that verify takes.
    const Bytes first_signature = base::p256::fixed_to_der(*base::p256::sign(first.scalar.view(), message));
    const Bytes second_signature = base::p256::fixed_to_der(*base::p256::sign(second.scalar.view(), message));

    PublicKey key{first.public_key, KeyAlgorithm::P256};
    EXPECT_TRUE(key.verify(message, first_signature));
    const PublicKey copy = key;  // shares the parsed point
    // Replacing the bytes must make verify decode the new point rather than reuse the one parsed
    // from the first key.
    key.bytes = second.public_key;
    // From here on, the key accepts only the second pair's signature and the copy only the first
    // pair's.
    EXPECT_FALSE(key.verify(message, first_signature));
    EXPECT_TRUE(key.verify(message, second_signature));
    EXPECT_TRUE(copy.verify(message, first_signature));
    EXPECT_FALSE(copy.verify(message, second_signature));
    // Equality treats the copy as a fresh key of the first bytes, whatever point it holds.
    EXPECT_EQ(copy, (PublicKey{first.public_key, KeyAlgorithm::P256}));

    key.bytes.assign(33, 0xff);  // x = 2^256 - 1 lies beyond the field
    key.bytes[0] = 0x02;
    // A genuine signature from the second pair still fails as a key error, because the bytes are
    // decoded before the signature is used.
    EXPECT_THAT(key.verify(message, second_signature), ErrorIs(ErrorKind::InvalidKey));
}

TEST(PublicKey, P256VerifyTakesSec1KeysAndDerOnly) {
    // A fixed private scalar, so the compressed and uncompressed forms below name one point, and
    // both verify the same DER signature.
    const Bytes scalar = unhex("c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721");
    const Bytes compressed = *base::p256::public_key_from_scalar(scalar);
    const Bytes uncompressed = unhex(
        "0460fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb67903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e"
        "9f"
        "5177a3c294d4462299");
    const Bytes message = {'s', 'a', 'm', 'p', 'l', 'e'};
    const auto fixed = *base::p256::sign(scalar, message);
    const Bytes der = base::p256::fixed_to_der(fixed);
    // P-256 failures carry a shorter reason than Ed25519 ones; the error kind is what tells a key
    // fault from a signature fault.
    const VerifyOutcome bad_key = ErrorIs(ErrorKind::InvalidKey, "invalid key material: signature error");
    const VerifyOutcome bad_signature =
        ErrorIs(ErrorKind::DidSignatureInvalid, "DID document signature invalid: signature error");

    struct Case {
        const char* name;
        Bytes key;
        Bytes signature;
        VerifyOutcome expected;
    };
    const Case cases[] = {
        {"compressed key, DER", compressed, der, Succeeds()},
        {"uncompressed key, DER", uncompressed, der, Succeeds()},
        {"raw r||s", compressed, Bytes(fixed.begin(), fixed.end()), bad_signature},
        {"DER with a trailing byte", compressed, concat(der, {0}), bad_signature},
        {"empty signature", compressed, {}, bad_signature},
        {"Ed25519-sized key", Bytes(32, 2), der, bad_key},
        {"x without a curve point", concat(concat({0x02}, Bytes(31, 0)), {0x01}), der, bad_key},
        {"bad key before a bad signature", Bytes(33, 0), Bytes(1, 0), bad_key},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT((PublicKey{c.key, KeyAlgorithm::P256}.verify(message, c.signature)), c.expected);
    }
}

TEST(PublicKey, Rfc8032Test1DidKey) {
    const PublicKey key = fixtures::test1_public_key();
    // to_multibase gives the body without the did:key: scheme, so the scheme is prepended before
    // comparing with the fixture DID.
    EXPECT_EQ("did:key:" + key.to_multibase(), kTest1Did);
    const auto read = PublicKey::from_did_key(kTest1Did);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, key);
}

TEST(PublicKey, MultibaseRoundTripsForBothAlgorithms) {
    // Odd rounds build P-256 keys and even rounds Ed25519 keys; even rounds divisible by 5 (0, 10,
    // 20, 30 and 40) also get a zero first key byte.
    for (int round = 0; round < 50; ++round) {
        const bool p256 = round % 2 == 1;
        Bytes bytes(32);
        ASSERT_TRUE(orvane::base::fill_random(bytes));
        if (p256) {
            // The random bytes are replaced by a generated key, because a P-256 body must be a
            // real curve point to be read back.
            bytes = base::p256::generate()->public_key;
        } else if (round % 5 == 0) {
            bytes[0] = 0;  // a leading zero byte inside the key
        }
        const PublicKey key{bytes, p256 ? KeyAlgorithm::P256 : KeyAlgorithm::Ed25519};
        const std::string multibase = key.to_multibase();
        EXPECT_EQ(multibase.front(), 'z');
        if (!p256) {
            // rfind from position 0 can only match at the start, so this asserts that every
            // Ed25519 multibase begins with z6Mk.
            EXPECT_EQ(multibase.rfind("z6Mk", 0), 0u) << multibase;
        }
        const auto read = PublicKey::from_did_key("did:key:" + multibase);
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, key);
    }
}

TEST(PublicKey, FromDidKeyFailures) {
    // Encodes raw bytes, prefix included, as a did:key, so the cases can set the multicodec bytes
    // directly.
    const auto did_key_of = [](const Bytes& bytes) { return "did:key:z" + base::base58_encode(bytes); };
    const std::string test1_fragment = std::string(kTest1Did) + "#key-1";
    // Nine is the length of "did:key:z", so this gives the body length, which is the offset of the
    // appended '#'; error offsets count from after the 'z'.
    const std::string body_length = std::to_string(std::string_view(kTest1Did).size() - 9);
    struct Case {
        std::string did;
        std::string reason;
    };
    // The cases go through the layers in order: the case-sensitive scheme, the 'z' prefix, base58
    // characters, the known prefix, then the key length for its algorithm. In
    // "did:key:z6Mk\xc3\xa9", bytes 0 to 2 are '6', 'M' and 'k', so the non-ASCII character starts
    // at byte 3. A bare "did:key:z" decodes to no bytes and fails on the prefix.
    const Case cases[] = {
        {"", "not a did:key identifier: "},
        {"did:key", "not a did:key identifier: did:key"},
        {"did:web:example.com", "not a did:key identifier: did:web:example.com"},
        {"DID:KEY:z6Mk", "not a did:key identifier: DID:KEY:z6Mk"},
        {"did:key:", "did:key body is not base58btc multibase (expected 'z' prefix)"},
        {"did:key:f00", "did:key body is not base58btc multibase (expected 'z' prefix)"},
        {"did:key:z", "unrecognised did:key multicodec prefix"},
        {"did:key:z0", "did:key base58 decode failed: provided string contained invalid character '0' at byte 0"},
        {test1_fragment,
         "did:key base58 decode failed: provided string contained invalid character '#' at byte " + body_length},
        {"did:key:z6Mk\xc3\xa9",
         "did:key base58 decode failed: provided string contained non-ascii character starting at byte 3"},
        {did_key_of({0xed}), "unrecognised did:key multicodec prefix"},
        {did_key_of(concat({0x80, 0x24}, Bytes(33, 2))), "unrecognised did:key multicodec prefix"},
        {did_key_of(concat({0xed, 0x01}, Bytes(33, 1))),
         "did:key public key length 33 does not match algorithm Ed25519"},
        {did_key_of({0xed, 0x01}), "did:key public key length 0 does not match algorithm Ed25519"},
        {did_key_of(concat({0x12, 0x00}, Bytes(32, 1))), "did:key public key length 32 does not match algorithm P256"},
        {did_key_of(concat({0x12, 0x00}, Bytes(65, 4))), "did:key public key length 65 does not match algorithm P256"},
    };
    // A 65-byte P-256 body is refused here, although verify accepts a 65-byte uncompressed key.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.did);
        // Every reason comes under the InvalidKey kind with the "invalid key material: " prefix.
        EXPECT_THAT(PublicKey::from_did_key(c.did),
                    ErrorIs(ErrorKind::InvalidKey, "invalid key material: " + c.reason));
    }
}

// A P-256 key is decoded when it is read: bytes that are no curve point
// fail there rather than at the first signature, and the check of a did:key
// alone (a rotation's successor) refuses them the same way.
TEST(PublicKey, FromDidKeyRefusesAP256KeyThatIsNoPoint) {
    // The same helper as above, but with the two-byte P256 prefix built in.
    const auto did_key_of = [](const Bytes& key) {
        return "did:key:z" + base::base58_encode(concat({0x12, 0x00}, key));
    };
    for (const auto& non_point : fixtures::kP256NonPoints) {
        SCOPED_TRACE(non_point.name);
        const std::string did = did_key_of(unhex(non_point.hex));
        // The reader and the standalone check must give the same kind and the same reason.
        const auto refused =
            ErrorIs(ErrorKind::InvalidKey, "invalid key material: P-256 public key is not a curve point");
        EXPECT_THAT(PublicKey::from_did_key(did), refused);
        EXPECT_THAT(check_did_key_material(did), refused);
    }

    const Bytes message = {'m'};
    const auto pair = *base::p256::generate();
    const auto read = PublicKey::from_did_key(did_key_of(pair.public_key));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->algorithm, KeyAlgorithm::P256);
    ASSERT_TRUE(read->parsed_p256);  // kept for the signature check
    EXPECT_TRUE(read->verify(message, base::p256::fixed_to_der(*base::p256::sign(pair.scalar.view(), message))));
    // A real point also passes the standalone check, so the refusals above come from the point
    // test alone.
    EXPECT_THAT(check_did_key_material(did_key_of(pair.public_key)), Succeeds());
}

// Each defective Ed25519 key is refused for its defect by every reader of
// keys in the identity layer, and by verification where a key was never read
// (a JSON trust entry, say).
TEST(PublicKey, DefectiveEd25519KeysAreRefusedByEveryReader) {
    // A 64-byte signature whose R bytes encode y = 1, the neutral point, and whose S is zero; its
    // length is right, so the expected key reason shows that the key is what gets tested.
    Bytes neutral_r_zero_s(64, 0);
    neutral_r_zero_s[0] = 1;
    for (const auto& defective : fixtures::kDefectiveEd25519Keys) {
        SCOPED_TRACE(defective.name);
        const Bytes bytes = unhex(defective.hex);
        // key_defect_text supplies one reason per defect, so every reader is held to the same
        // wording.
        const std::string reason = std::string(base::ed25519::key_defect_text(defective.defect));
        const auto refused = ErrorIs(ErrorKind::InvalidKey, "invalid key material: " + reason);
        // Built from bytes directly, so the defective key exists without having passed any reader.
        const PublicKey key{bytes, KeyAlgorithm::Ed25519};

        EXPECT_THAT(PublicKey::from_did_key("did:key:" + key.to_multibase()), refused);
        EXPECT_THAT(check_ed25519_encoding(key), refused);
        EXPECT_THAT(check_did_key_material("did:key:" + key.to_multibase()), refused);
        EXPECT_THAT(key.verify({}, neutral_r_zero_s), refused);
        EXPECT_THAT(key.verify(Bytes{'x'}, Bytes(65, 0)), refused);  // before the signature is looked at
        // The JSON round trip keeps the defective bytes without refusing them, which leaves verify
        // as the place that must catch the defect.
        const auto from_json = public_key_from_json(public_key_to_json(key));
        ASSERT_TRUE(from_json);
        EXPECT_THAT(from_json->verify(Bytes{'y'}, neutral_r_zero_s), refused);
    }
    EXPECT_THAT(check_ed25519_encoding(fixtures::test1_public_key()), Succeeds());
    // check_ed25519_encoding passes a P-256 key, even one of all-zero bytes.
    EXPECT_THAT(check_ed25519_encoding(PublicKey{Bytes(33, 0), KeyAlgorithm::P256}), Succeeds());
    // A text whose key does not read as a did:key of a known algorithm passes:
    // its faults are found where it is read as a key.
    const auto did_key_of = [](const Bytes& bytes) { return "did:key:z" + base::base58_encode(bytes); };
    // A 32-byte P-256 body passes here even though from_did_key refuses it for its length.
    for (const std::string& did :
         {"did:key:" + fixtures::test1_public_key().to_multibase(), std::string("did:key:zSuccessor"),
          did_key_of(concat({0x80, 0x24}, Bytes(33, 0))), did_key_of(concat({0x12, 0x00}, Bytes(32, 0))),
          std::string("did:web:org.example"), std::string("not a DID")}) {
        SCOPED_TRACE(did);
        EXPECT_THAT(check_did_key_material(did), Succeeds());
    }
}

TEST(Multibase, Decode) {
    struct Case {
        std::string text;
        std::optional<std::string> bytes_hex;
        std::string failure;
    };
    // Error positions count from after the 'z', so 'l' in "z1l" is byte 1. Each leading '1'
    // decodes to a zero byte, so "z11" gives two zero bytes. "z5Q" is 4 × 58 + 23 = 255, the
    // single byte ff. A bare "z" gives no bytes, and 'Z' is refused because the prefix is
    // case-sensitive.
    const Case cases[] = {
        {"", std::nullopt, "unsupported multibase prefix, expected base58btc starting with 'z'"},
        {"f00", std::nullopt, "unsupported multibase prefix, expected base58btc starting with 'z'"},
        {"Z11", std::nullopt, "unsupported multibase prefix, expected base58btc starting with 'z'"},
        {"z", "", ""},
        {"z11", "0000", ""},
        {"z5Q", "ff", ""},
        {"z0", std::nullopt, "base58 decode failed: provided string contained invalid character '0' at byte 0"},
        {"z1l", std::nullopt, "base58 decode failed: provided string contained invalid character 'l' at byte 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto decoded = decode_multibase(c.text);
        // A case with bytes_hex expects success; any other case expects failure with exactly the
        // message in failure.
        if (c.bytes_hex) {
            ASSERT_TRUE(decoded);
            EXPECT_EQ(base::hex_encode(*decoded), *c.bytes_hex);
        } else {
            ASSERT_FALSE(decoded);
            EXPECT_EQ(decoded.error(), c.failure);
        }
    }
}

TEST(SignatureText, RoundTripAndStrictDecoding) {
    const Bytes signature = {0xfb, 0xff, 0x00, 0x01};
    // Four bytes encode to eight characters with two '=' of padding, in the standard alphabet with
    // + and /.
    EXPECT_EQ(encode_signature(signature), "+/8AAQ==");
    EXPECT_EQ(*decode_signature("+/8AAQ==", "approval"), signature);
    // Refused in turn: a length that is not a multiple of four, missing padding, the URL-safe
    // alphabet, an inner space, a trailing newline, and "+/8AAR==", whose last character leaves
    // nonzero bits where "+/8AAQ==" leaves zeros.
    const char* refused[] = {"AAAAA", "+/8AAQ", "-_8AAQ==", "+/8A AQ==", "+/8AAQ==\n", "+/8AAR=="};
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        EXPECT_THAT(decode_signature(text, "approval"),
                    ErrorIs(ErrorKind::VcProof,
                            "VC proof verification failed: approval signature base64: invalid Base64 encoding"));
    }
    // The second argument names the context and appears in the message; the 9-character text fails
    // on its length.
    EXPECT_THAT(decode_signature("AAAAAAAAA", "trust config"),
                ErrorIs(ErrorKind::VcProof,
                        "VC proof verification failed: trust config signature base64: invalid Base64 encoding"));
}

// Outside input of any shape gives an error of the right kind, never a crash.
TEST(PublicKey, RandomInputGivesErrorsOfTheRightKind) {
    for (int round = 0; round < 2000; ++round) {
        // Each round makes a key of 0 to 69 random bytes and a signature of 0 to 79.
        Bytes key(randombytes_uniform(70));
        Bytes signature(randombytes_uniform(80));
        ASSERT_TRUE(orvane::base::fill_random(key));
        ASSERT_TRUE(orvane::base::fill_random(signature));
        // Inside this branch round % 3 is zero, so the first byte becomes 2, the compressed SEC1
        // prefix byte.
        if (round % 3 == 0 && !key.empty()) key[0] = static_cast<std::uint8_t>(2 + round % 3);
        for (const auto algorithm : {KeyAlgorithm::Ed25519, KeyAlgorithm::P256}) {
            // The key also serves as the message, and ASSERT ends the test at the first result of
            // another kind.
            ASSERT_THAT((PublicKey{key, algorithm}.verify(key, signature)),
                        AnyOf(ErrorIs(ErrorKind::InvalidKey), ErrorIs(ErrorKind::DidSignatureInvalid)));
        }

        std::string text(randombytes_uniform(60), '\0');
        for (auto& c : text)
            c = static_cast<char>(round % 2 ? randombytes_uniform(256) : 0x30 + randombytes_uniform(75));
        EXPECT_THAT(PublicKey::from_did_key(text), AnyOf(Succeeds(), ErrorIs(ErrorKind::InvalidKey)));
        EXPECT_THAT(PublicKey::from_did_key("did:key:z" + text), AnyOf(Succeeds(), ErrorIs(ErrorKind::InvalidKey)));
        (void)decode_multibase("z" + text);
        EXPECT_THAT(decode_signature(text, "x"), AnyOf(Succeeds(), ErrorIs(ErrorKind::VcProof)));
    }
}

}  // namespace
}  // namespace orvane::core
