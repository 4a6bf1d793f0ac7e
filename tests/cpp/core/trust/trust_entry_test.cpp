/*
 * Checks TrustEntry: how the DID method is cut from a DID, what create fills in, and the JSON form
 * it writes and reads in object and array shape, with the error messages. It also checks which
 * error kind verify_signature gives for each bad key or signature. Entries come from the trust
 * fixtures, mostly at a fixed registration second, so JSON text can be compared exactly. Where the
 * real clock is used, two readings bracket it. Round trips check that the read entry equals the
 * written one and that writing it again gives the same text.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/hex.hpp"
#include "base/record/json_record.hpp"
#include "core/identity/key.hpp"
#include "core/trust/trust_entry.hpp"
#include "core/trust/trust_fixtures.hpp"
#include "support/core_fixtures.hpp"

namespace orvane::core {
namespace {

using base::Instant;
using fixtures::did_key_anchor;
using fixtures::ErrorIs;
using fixtures::kTest1Did;
using fixtures::kTest1PublicHex;
using fixtures::Succeeds;
using fixtures::test1_public_key;
using fixtures::trust_entry;

// The JSON of the RFC 8032 TEST 1 key.
const std::string kTest1KeyJson = std::string(R"({"algorithm":"Ed25519","bytes":")") + kTest1PublicHex + "\"}";

// The method is the text between the first and second colon, whatever the first piece is: "x:y:z"
// gives "y" and ":key" gives "key". A DID with one colon still yields what follows it ("did:web"
// gives "web"), and an empty second piece stays empty. Only text with no colon at all gives
// "unknown".
TEST(TrustEntry, MethodIsTheSecondColonSeparatedPiece) {
    const struct {
        std::string_view did;
        std::string_view method;
    } cases[] = {
        {kTest1Did, "key"},
        {"did:web:org.example:path:to", "web"},
        {"did:indy:sovrin:123", "indy"},
        {"did:cheqd:mainnet:abc", "cheqd"},
        {"did:", ""},
        {"did::x", ""},
        {"did:web", "web"},
        {"no-colon-here", "unknown"},
        {"", "unknown"},
        {":key", "key"},
        {"x:y:z", "y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.did);
        EXPECT_EQ(did_method_of(c.did), c.method);
        // create must derive did_method the same way as the free function, so both are checked on
        // every case.
        EXPECT_EQ(TrustEntry::create(std::string(c.did), "Org", test1_public_key(), TrustLevel::Verified).did_method,
                  c.method);
    }
}

TEST(TrustEntry, CreateTakesTheFieldsAndStampsNow) {
    const Instant before = base::now_utc();
    // The two clock readings around create bound registered_at, since the stamp comes from the
    // clock and not from an argument.
    const TrustEntry entry = TrustEntry::create(kTest1Did, "Org A", test1_public_key(), TrustLevel::Authoritative);
    const Instant after = base::now_utc();
    EXPECT_EQ(entry.did, kTest1Did);
    EXPECT_EQ(entry.org_name, "Org A");
    EXPECT_EQ(entry.public_key, test1_public_key());
    EXPECT_EQ(entry.trust_level, TrustLevel::Authoritative);
    EXPECT_LE(before, entry.registered_at);
    EXPECT_LE(entry.registered_at, after);
    // Both optional URLs start unset, since create takes no value for them.
    EXPECT_FALSE(entry.revocation_endpoint.has_value());
    EXPECT_FALSE(entry.key_history_url.has_value());
}

TEST(TrustEntry, JsonWritesEveryKeyInFieldOrder) {
    // The quote and newline in the name check that strings are escaped in the output.
    TrustEntry entry = trust_entry(kTest1Did, "Org \"A\"\n", test1_public_key(), TrustLevel::SelfAsserted);
    // A fraction of 250,000,000 nanoseconds is written as three digits after the seconds, ".250".
    entry.registered_at = Instant{fixtures::kNoon, 250'000'000};
    const std::string head = std::string(R"({"did":")") + kTest1Did + R"(","org_name":"Org \"A\"\n","public_key":)" +
                             kTest1KeyJson + R"(,"did_method":"key","trust_level":"SelfAsserted",)" +
                             R"("registered_at":"2024-05-01T12:00:00.250Z",)";
    // Unset optionals are written as null rather than left out, so every key appears in field
    // order.
    EXPECT_EQ(base::to_json_text(entry), head + R"("revocation_endpoint":null,"key_history_url":null})");

    entry.revocation_endpoint = "https://org.example/revocations";
    // An empty string is a set value and is written as "", not as null.
    entry.key_history_url = "";
    EXPECT_EQ(base::to_json_text(entry),
              head + R"("revocation_endpoint":"https://org.example/revocations","key_history_url":""})");
}

TEST(TrustEntry, JsonReadsBackTheSameEntryAndText) {
    // This entry covers what the plain one does not: a P-256 key, a name with non-ASCII text and a
    // tab, both URLs set, and a fraction of 120,000 nanoseconds. A reader that dropped any of them
    // would fail the equality check.
    TrustEntry full = fixtures::anchor_entry(did_key_anchor(KeyAlgorithm::P256), "Org \u00e9\t", TrustLevel::Verified);
    full.revocation_endpoint = "https://org.example/revocations";
    full.key_history_url = "https://org.example/keys";
    full.registered_at.nanos = 120'000;
    for (const TrustEntry& entry : {trust_entry(kTest1Did, "Org", test1_public_key(), TrustLevel::Unverified), full}) {
        const std::string text = base::to_json_text(entry);
        SCOPED_TRACE(text);
        const auto read = base::from_json_text<TrustEntry>(text);
        ASSERT_TRUE(read.has_value()) << read.error().to_string();
        EXPECT_EQ(*read, entry);
        // Writing the read entry again must give the same text byte for byte.
        EXPECT_EQ(base::to_json_text(*read), text);
    }
}

TEST(TrustEntry, JsonReadsAnyKeyOrderAndKeepsTheStoredMethod) {
    // Keys reordered, an unknown key skipped, the optional ones missing, the
    // instant given with an offset, a method that does not match the DID.
    const std::string text = std::string(R"({"trust_level":"Verified","registered_at":"2024-01-01T02:00:00+02:00",)") +
                             R"("extra":{"deep":[1,2]},"did_method":"web","public_key":)" + kTest1KeyJson +
                             R"(,"org_name":"Org","did":")" + kTest1Did + "\"}";
    const auto entry = base::from_json_text<TrustEntry>(text);
    ASSERT_TRUE(entry.has_value()) << entry.error().to_string();
    // did_method is taken as stored, not recomputed from the DID, so a did:key DID can carry
    // "web".
    EXPECT_EQ(entry->did_method, "web");
    EXPECT_EQ(entry->trust_level, TrustLevel::Verified);
    // The offset is applied on reading: two in the morning at +02:00 is midnight UTC, which is
    // then written back with Z and no fraction.
    EXPECT_EQ(entry->registered_at, (Instant{1'704'067'200, 0}));
    EXPECT_FALSE(entry->revocation_endpoint.has_value());
    EXPECT_FALSE(entry->key_history_url.has_value());
    EXPECT_EQ(base::to_json_text(*entry),
              std::string(R"({"did":")") + kTest1Did + R"(","org_name":"Org","public_key":)" + kTest1KeyJson +
                  R"(,"did_method":"web","trust_level":"Verified","registered_at":"2024-01-01T00:00:00Z",)" +
                  R"("revocation_endpoint":null,"key_history_url":null})");
}

// In the array form the fields come by position in field order. Only the last one,
// key_history_url, may be left off; six values fail with a length error, and nine are refused as
// well.
TEST(TrustEntry, JsonArrayTakesEightValuesOrTheFirstSeven) {
    const std::string seven = std::string(R"([")") + kTest1Did + R"(","Org",)" + kTest1KeyJson +
                              R"(,"key","Authoritative","2024-05-01T12:00:00Z","https://r")";
    // With seven values the seventh fills revocation_endpoint, and key_history_url stays unset.
    const auto of_seven = base::from_json_text<TrustEntry>(seven + "]");
    ASSERT_TRUE(of_seven.has_value()) << of_seven.error().to_string();
    EXPECT_EQ(of_seven->revocation_endpoint, "https://r");
    EXPECT_FALSE(of_seven->key_history_url.has_value());

    const auto of_eight = base::from_json_text<TrustEntry>(seven + R"(,"https://h"])");
    ASSERT_TRUE(of_eight.has_value()) << of_eight.error().to_string();
    EXPECT_EQ(of_eight->key_history_url, "https://h");
    EXPECT_EQ(of_eight->trust_level, TrustLevel::Authoritative);

    const std::string six = std::string(R"([")") + kTest1Did + R"(","Org",)" + kTest1KeyJson +
                            R"(,"key","Authoritative","2024-05-01T12:00:00Z"])";
    const auto of_six = base::from_json_text<TrustEntry>(six);
    ASSERT_FALSE(of_six.has_value());
    EXPECT_EQ(of_six.error().message, "invalid length 6, expected struct TrustEntry with 8 elements");
    // Nine values are refused even when the eighth is null.
    EXPECT_FALSE(base::from_json_text<TrustEntry>(seven + R"(,null,"extra"])").has_value());
}

// Each required key left out alone is named in the message. A repeated key is refused, even an
// optional one repeated as null. A trust level must match a variant name exactly, and a bare
// number is refused as the wrong type.
TEST(TrustEntry, JsonRefusesWhatIsNotAnEntry) {
    const std::string key = std::string(R"("public_key":)") + kTest1KeyJson;
    const std::string rest = R"("did_method":"key","trust_level":"Verified","registered_at":"2024-05-01T12:00:00Z")";
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {R"({"org_name":"O",)" + key + "," + rest + "}", "missing field `did`"},
        {R"({"did":"d",)" + key + "," + rest + "}", "missing field `org_name`"},
        {R"({"did":"d","org_name":"O",)" + rest + "}", "missing field `public_key`"},
        {R"({"did":"d","org_name":"O",)" + key + R"(,"trust_level":"Verified","registered_at":"2024-05-01T12:00:00Z"})",
         "missing field `did_method`"},
        {R"({"did":"d","org_name":"O",)" + key + R"(,"did_method":"key","registered_at":"2024-05-01T12:00:00Z"})",
         "missing field `trust_level`"},
        {R"({"did":"d","org_name":"O",)" + key + R"(,"did_method":"key","trust_level":"Verified"})",
         "missing field `registered_at`"},
        // The first missing key in field order, whatever else is missing.
        {R"({"registered_at":"2024-05-01T12:00:00Z"})", "missing field `did`"},
        {R"({"did":"d","did":"e","org_name":"O",)" + key + "," + rest + "}", "duplicate field `did`"},
        {R"({"did":"d","org_name":"O",)" + key + "," + rest + R"(,"key_history_url":null,"key_history_url":null})",
         "duplicate field `key_history_url`"},
        {R"({"did":"d","org_name":"O",)" + key +
             R"(,"did_method":"key","trust_level":"verified","registered_at":"2024-05-01T12:00:00Z"})",
         "unknown variant `verified`, expected one of `Unverified`, `SelfAsserted`, `Verified`, `Authoritative`"},
        {"5", "invalid type: integer `5`, expected struct TrustEntry"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto read = base::from_json_text<TrustEntry>(c.text);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().message, c.message);
    }
}

// Keys and signatures are bent one step at a time from good ones, so each case isolates one fault.
// A wrong-length Ed25519 key gives InvalidKey. A signature that is wrong in length, in content or
// in signer gives DidSignatureInvalid.
TEST(TrustEntry, VerifySignatureNamesTheFault) {
    const TrustAnchor ed = did_key_anchor();
    const TrustAnchor p256 = did_key_anchor(KeyAlgorithm::P256);
    // Both anchors sign the same two-byte message. Each good signature is checked against its own
    // entry, and the bent Ed25519 ones against the Ed25519 entry.
    const base::Bytes message = {'h', 'i'};
    const base::Bytes ed_signature = *ed.sign(message);
    const base::Bytes p256_signature = *p256.sign(message);

    TrustEntry short_key = fixtures::anchor_entry(ed, "Org", TrustLevel::Verified);
    short_key.public_key.bytes.pop_back();
    TrustEntry empty_p256 = fixtures::anchor_entry(p256, "Org", TrustLevel::Verified);
    empty_p256.public_key.bytes.clear();
    base::Bytes ed_short_signature = ed_signature;
    ed_short_signature.pop_back();
    base::Bytes ed_other_signature = ed_signature;
    // Flipping the lowest bit of the first byte keeps the length right, so the failure comes from
    // verification and not from a length check.
    ed_other_signature[0] ^= 1;
    // A P-256 signature of 64 bytes, all set to one, passes no length check to fail on, so it must
    // fail as a bad signature.
    base::Bytes p256_fixed = base::Bytes(64, 1);

    const TrustEntry good_ed = fixtures::anchor_entry(ed, "Org", TrustLevel::Verified);
    const TrustEntry good_p256 = fixtures::anchor_entry(p256, "Org", TrustLevel::Verified);
    const struct {
        const char* what;
        TrustEntry entry;
        base::Bytes signature;
        std::optional<ErrorKind> kind;  // none: verifies
        std::string_view message;       // empty: any message
    } cases[] = {
        {"ed25519 good", good_ed, ed_signature, std::nullopt, ""},
        {"p256 good", good_p256, p256_signature, std::nullopt, ""},
        {"31-byte key", short_key, ed_signature, ErrorKind::InvalidKey,
         "invalid key material: Ed25519 key wrong length"},
        {"63-byte signature", good_ed, ed_short_signature, ErrorKind::DidSignatureInvalid,
         "DID document signature invalid: signature wrong length"},
        {"changed signature", good_ed, ed_other_signature, ErrorKind::DidSignatureInvalid, ""},
        {"other key", fixtures::anchor_entry(did_key_anchor(), "Org", TrustLevel::Verified), ed_signature,
         ErrorKind::DidSignatureInvalid, ""},
        {"p256 empty key", empty_p256, p256_signature, ErrorKind::InvalidKey, ""},
        {"p256 fixed-width signature", good_p256, p256_fixed, ErrorKind::DidSignatureInvalid, ""},
    };
    // A case with no kind must succeed. With a kind but an empty message, only the kind is
    // compared.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto verified = c.entry.verify_signature(message, c.signature);
        if (!c.kind) {
            EXPECT_THAT(verified, Succeeds());
        } else if (!c.message.empty()) {
            EXPECT_THAT(verified, ErrorIs(*c.kind, std::string(c.message)));
        } else {
            EXPECT_THAT(verified, ErrorIs(*c.kind));
        }
    }
}

}  // namespace
}  // namespace orvane::core
