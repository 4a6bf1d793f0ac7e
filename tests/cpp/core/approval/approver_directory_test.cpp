/*
 * Tests the signed directory of approvers, the check of a directory at a given time, and the set
 * of approval identifiers already used. A local hand_digest frames a directory's fields
 * independently of the library, and the digest and seal tests compare the library's digest and
 * signature against it. The JSON tests cover writing, reading and round trips, with failure
 * messages compared in full, positions included. verify_current is tested with every sealed field
 * changed in turn, both on the struct and in the JSON text, and for the order in which its
 * refusals win and its inclusive expiry. find_entry, CurrentApprovers and ConsumedApprovals are
 * then checked against their own lookup rules.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/base64.hpp"
#include "base/hex.hpp"
#include "core/approval/approval_fixtures.hpp"
#include "core/approval/approver_directory.hpp"
#include "support/core_fixtures.hpp"

namespace orvane::core {
namespace {

using base::Instant;
using fixtures::approver_entry;
using fixtures::did_key_anchor;
using fixtures::ErrorIs;
using fixtures::HandFrame;
using fixtures::kNoon;
using fixtures::sealed_directory;
using fixtures::Succeeds;
using ::testing::ElementsAre;

// Domain tag that opens the framing; it has to equal the library's own tag, or no case in
// DigestIsTheHandFramedFields could match.
constexpr char kDirectoryTag[] = "orvane-approver-directory-v1";

// The directory digest framed by hand: no count before the entries, a count
// before each entry's roles, instants to the whole second.
base::Sha256Digest hand_digest(const ApproverDirectory& d) {
    // Each HandFrame call returns the frame, so the fields chain in the order the library frames
    // them.
    HandFrame frame(kDirectoryTag);
    // Only the whole seconds of generated_at go in, and the signature never does, so a changed
    // signature or fraction leaves the digest as it was.
    frame.u64_le(d.version).i64_le(d.generated_at.unix_seconds).text(d.issuer_did);
    for (const ApproverEntry& e : d.entries) {
        // The role count written before the roles keeps entry boundaries apart: without it, one
        // role moved to the next entry would frame the same texts in the same order.
        frame.text(e.approver_id).text(e.approver_did).u64_le(e.roles.size());
        // Roles go in stored order with repeats kept, so reordering or repeating a role changes
        // the digest.
        for (const std::string& role : e.roles) frame.text(role);
        // The entry's expiry is framed to the whole second whether it is present or absent, so
        // adding or removing it also changes the digest.
        frame.optional_seconds(e.not_after);
    }
    // The directory's expiry comes last; with no entries it follows the issuer directly.
    frame.optional_seconds(d.not_after);
    return frame.digest();
}

// Collects the identifiers in stored order so a test can compare the sorting done by seal with
// ElementsAre.
std::vector<std::string> ids_of(const ApproverDirectory& d) {
    std::vector<std::string> ids;
    for (const ApproverEntry& e : d.entries) ids.push_back(e.approver_id);
    return ids;
}

// ---------------------------------------------------------------- digest and seal

TEST(ApproverDirectory, DigestIsTheHandFramedFields) {
    const Instant noon{kNoon, 0};
    // Aggregates in field order: version, generated_at, issuer_did, entries, not_after, signature.
    // The third case pushes the framing to its limits with the largest u64 version, negative
    // seconds with a fraction, an empty identifier and role, and the smallest int64 expiry.
    const ApproverDirectory cases[] = {
        // No entries: the issuer is followed straight by the directory's expiry.
        {0, noon, "did:key:zIssuer", {}, std::nullopt, ""},
        {0, noon, "", {}, Instant{kNoon + 60, 0}, "sig"},
        // Entries kept in stored order (no sorting in the digest), with and
        // without roles and expiries; fractions of seconds dropped.
        {std::numeric_limits<std::uint64_t>::max(),
         Instant{-1, 500},
         "did:key:zIssuer",
         {approver_entry("zed", "did:key:zZ", {"ops", "admin", "ops"}, Instant{kNoon + 3600, 999'999'999}),
          approver_entry("alice", "did:key:zA"),
          approver_entry("", "", {""}, Instant{std::numeric_limits<std::int64_t>::min(), 0})},
         Instant{kNoon + 86'400, 1},
         "ignored"},
        // Texts of several bytes per character count in bytes.
        {7, Instant{kNoon, 5}, "did:web:örg.example", {approver_entry("zoë", "did:key:zÖ", {"Prüfer"})}, noon, ""},
    };
    for (const ApproverDirectory& d : cases) {
        // The JSON text names the failing case, since the cases have no labels.
        SCOPED_TRACE(d.to_json());
        // Comparing hex strings rather than digest bytes gives a readable difference when the two
        // disagree.
        EXPECT_EQ(base::hex_encode(d.digest()), base::hex_encode(hand_digest(d)));
    }
}

TEST(ApproverDirectory, DigestLeavesOutTheSignatureAndFractions) {
    // Every instant here carries a fraction, and the signature is a placeholder; the directory is
    // never sealed, because digest() does not look at the signature.
    ApproverDirectory d{3,
                        Instant{kNoon, 250'000'000},
                        "did:key:zIssuer",
                        {approver_entry("a", "did:key:zA", {"r"}, Instant{kNoon + 1, 1})},
                        Instant{kNoon + 2, 2},
                        "c2ln"};
    const base::Sha256Digest before = d.digest();
    // Each change below touches only the signature or nanoseconds, none of which is framed.
    d.signature = "b3RoZXI=";
    d.generated_at.nanos = 0;
    // Dereferencing is sound here because the entry was built with an expiry.
    d.entries[0].not_after->nanos = 999'999'999;
    d.not_after->nanos = 0;
    EXPECT_EQ(d.digest(), before);
    // Moving an entry's role into the next entry changes the framing though
    // the texts stay in the same order.
    const ApproverDirectory one{1, Instant{}, "i", {approver_entry("a", "d", {"x"}), approver_entry("b", "e")}, {}, ""};
    const ApproverDirectory other{1,  Instant{}, "i", {approver_entry("a", "d"), approver_entry("b", "e", {"x"})},
                                  {}, ""};
    EXPECT_NE(one.digest(), other.digest());
}

TEST(ApproverDirectory, SealSignsTheDigestWithTheAnchor) {
    // Sealing has to work for both key algorithms that did_key_anchor can produce.
    for (const auto algorithm : {KeyAlgorithm::Ed25519, KeyAlgorithm::P256}) {
        SCOPED_TRACE(std::string(key_algorithm_text(algorithm)));
        const TrustAnchor anchor = did_key_anchor(algorithm);
        const Instant generated{kNoon, 123'456'789};
        const Instant expiry{kNoon + 86'400, 5};
        // Entries go in as bob then alice, so the stored order checked below shows that seal
        // sorted them.
        auto sealed = ApproverDirectory::seal(
            {approver_entry("bob", "did:key:zB", {"ops"}), approver_entry("alice", "did:key:zA", {}, expiry)}, 42,
            generated, expiry, anchor);
        ASSERT_THAT(sealed, Succeeds());
        EXPECT_EQ(sealed->version, 42u);
        EXPECT_EQ(sealed->generated_at, generated);
        EXPECT_EQ(sealed->issuer_did, anchor.did());
        EXPECT_EQ(sealed->not_after, expiry);
        EXPECT_THAT(ids_of(*sealed), ElementsAre("alice", "bob"));
        // The whole entry is compared, so the stored expiry keeps its 5 nanoseconds even though
        // the digest drops them.
        EXPECT_EQ(sealed->entries[0], approver_entry("alice", "did:key:zA", {}, expiry));
        // Standard Base64 with padding of a signature over the hand-framed digest.
        const auto signature = base::base64_std_decode(sealed->signature);
        ASSERT_TRUE(signature.has_value()) << sealed->signature;
        EXPECT_EQ(base::base64_std_encode(*signature), sealed->signature);
        // The signature checks against the independently framed digest, so seal signs exactly
        // those bytes.
        EXPECT_THAT(anchor.public_key().verify(hand_digest(*sealed), *signature), Succeeds());
        // A directory is current at its own generation instant, before its expiry.
        EXPECT_THAT(sealed->verify_current(anchor, generated), Succeeds());
    }
}

TEST(ApproverDirectory, SealSortsByIdentifierBytesAndKeepsEqualOnesInOrder) {
    const TrustAnchor anchor = did_key_anchor();
    // Two entries share the identifier "alice"; the stable sort keeps zA1 before zA2 as given.
    const ApproverDirectory d =
        sealed_directory({approver_entry("carol", "did:key:zC"), approver_entry("alice", "did:key:zA1"),
                          approver_entry("bob", "did:key:zB"), approver_entry("alice", "did:key:zA2")},
                         anchor);
    EXPECT_THAT(ids_of(d), ElementsAre("alice", "alice", "bob", "carol"));
    EXPECT_EQ(d.entries[0].approver_did, "did:key:zA1");
    EXPECT_EQ(d.entries[1].approver_did, "did:key:zA2");

    // Byte order: upper case before lower case, a prefix before its
    // extensions, UTF-8 lead bytes after ASCII; nothing removed.
    const ApproverDirectory bytes =
        sealed_directory({approver_entry("alice", "1"), approver_entry("\xc3\xa9mile", "2"), approver_entry("Zed", "3"),
                          approver_entry("al", "4"), approver_entry("", "5"), approver_entry("Bob", "6"),
                          approver_entry("al", "7"), approver_entry("al", "8")},
                         anchor);
    EXPECT_THAT(ids_of(bytes), ElementsAre("", "Bob", "Zed", "al", "al", "al", "alice", "\xc3\xa9mile"));
    // The three "al" entries keep their input order: 4, 7, 8.
    EXPECT_EQ(bytes.entries[3].approver_did, "4");
    EXPECT_EQ(bytes.entries[4].approver_did, "7");
    EXPECT_EQ(bytes.entries[5].approver_did, "8");
    // The seal covers the sorted order, so the stored directory verifies as it is.
    EXPECT_THAT(bytes.verify_current(anchor, Instant{kNoon, 0}), Succeeds());
}

TEST(ApproverDirectory, EmptyDirectorySealsAndVerifies) {
    const TrustAnchor anchor = did_key_anchor();
    // Version 0 with no entries and, by the fixture's default, no expiry.
    const ApproverDirectory d = sealed_directory({}, anchor, 0);
    EXPECT_TRUE(d.entries.empty());
    // With no directory expiry, an instant far past generation is still current.
    EXPECT_THAT(d.verify_current(anchor, Instant{kNoon + 1'000'000, 0}), Succeeds());
    // An empty directory finds no one, not even the issuer's own DID.
    EXPECT_EQ(d.find_entry(anchor.did(), Instant{kNoon, 0}), nullptr);
    // The empty list is written as [] and the absent expiry as null, not left out.
    EXPECT_EQ(d.to_json(), R"({"version":0,"generated_at":"2024-05-01T12:00:00Z","issuer_did":")" + anchor.did() +
                               R"(","entries":[],"not_after":null,"signature":")" + d.signature + R"("})");
}

TEST(ApproverDirectory, VerifyOnlyAnchorCannotSeal) {
    const TrustAnchor anchor = did_key_anchor();
    // Built from the DID alone, this anchor holds only the public key.
    auto verify_only = TrustAnchor::from_did_key(anchor.did());
    ASSERT_THAT(verify_only, Succeeds());
    // Sealing fails with a Crypto error rather than producing an unsigned directory.
    EXPECT_THAT(
        ApproverDirectory::seal({approver_entry("a", "did:key:zA")}, 1, Instant{kNoon, 0}, std::nullopt, *verify_only),
        ErrorIs(ErrorKind::Crypto,
                "cryptographic operation failed: verify-only trust anchor has no private "
                "key and cannot sign"));
    // What the anchor itself sealed, the verify-only one checks.
    const ApproverDirectory d = sealed_directory({approver_entry("a", "did:key:zA")}, anchor);
    // Verification needs only the public key, so the verify-only anchor accepts what the full one
    // sealed.
    EXPECT_THAT(d.verify_current(*verify_only, Instant{kNoon, 0}), Succeeds());
}

// ---------------------------------------------------------------- JSON

TEST(ApproverDirectory, JsonFormIsCompactInFieldOrder) {
    // Unsealed on purpose: to_json and from_json neither sign nor check the signature.
    const ApproverDirectory d{
        7,
        Instant{kNoon, 0},
        "did:key:zIssuer",
        {approver_entry("alice", "did:key:zA", {"ops", "admin"}, Instant{kNoon + 3600, 5'000'000}),
         approver_entry("bob", "did:key:zB")},
        std::nullopt,
        "c2ln"};
    // No spaces, keys in declaration order, the 5 ms fraction written as .005, and an absent
    // expiry written as null.
    const std::string text =
        R"({"version":7,"generated_at":"2024-05-01T12:00:00Z","issuer_did":"did:key:zIssuer","entries":[)"
        R"({"approver_id":"alice","approver_did":"did:key:zA","roles":["ops","admin"],)"
        R"("not_after":"2024-05-01T13:00:00.005Z"},)"
        R"({"approver_id":"bob","approver_did":"did:key:zB","roles":[],"not_after":null}],)"
        R"("not_after":null,"signature":"c2ln"})";
    EXPECT_EQ(d.to_json(), text);
    // Reading the written text gives back an equal directory.
    EXPECT_EQ(ApproverDirectory::from_json(text), d);

    ApproverDirectory bounded = d;
    // The largest u64 is written in all its digits, and a negative seconds value is formatted
    // rather than refused; both read back equal.
    bounded.version = std::numeric_limits<std::uint64_t>::max();
    bounded.entries.clear();
    bounded.not_after = Instant{-1, 0};
    EXPECT_EQ(bounded.to_json(),
              R"({"version":18446744073709551615,"generated_at":"2024-05-01T12:00:00Z","issuer_did":"did:key:zIssuer",)"
              R"("entries":[],"not_after":"1969-12-31T23:59:59Z","signature":"c2ln"})");
    EXPECT_EQ(ApproverDirectory::from_json(bounded.to_json()), bounded);
}

// Fractions are written with 3, 6 or 9 digits, the fewest that hold the value exactly: 120'000 ns
// is not a whole number of milliseconds, so it takes 6 digits, ".000120", while 100'000'000 ns
// keeps three, ".100".
TEST(ApproverDirectory, InstantsCarryTheFewestFractionDigits) {
    struct Case {
        std::uint32_t nanos;
        const char* text;
    };
    const Case cases[] = {
        {0, "2024-05-01T12:00:00Z"},
        {100'000'000, "2024-05-01T12:00:00.100Z"},
        {5'000'000, "2024-05-01T12:00:00.005Z"},
        {120'000, "2024-05-01T12:00:00.000120Z"},
        {1'000, "2024-05-01T12:00:00.000001Z"},
        {7, "2024-05-01T12:00:00.000000007Z"},
        {999'999'999, "2024-05-01T12:00:00.999999999Z"},
    };
    for (const Case& c : cases) {
        const Instant at{kNoon, c.nanos};
        // The same instant goes through the entry writer and both instants of a directory, so all
        // three paths share one format.
        const ApproverEntry entry = approver_entry("a", "d", {}, at);
        const std::string entry_text =
            std::string(R"({"approver_id":"a","approver_did":"d","roles":[],"not_after":")") + c.text + "\"}";
        EXPECT_EQ(approver_entry_to_json(entry), entry_text);
        EXPECT_EQ(approver_entry_from_json(entry_text), entry);
        const ApproverDirectory d{1, at, "i", {}, at, "s"};
        EXPECT_EQ(d.to_json(), std::string(R"({"version":1,"generated_at":")") + c.text +
                                   R"(","issuer_did":"i","entries":[],"not_after":")" + c.text +
                                   R"(","signature":"s"})");
        EXPECT_EQ(ApproverDirectory::from_json(d.to_json()), d);
    }
}

// What a reader made of a text: the record written back, or the failure.
template <class Read, class Write>
std::string outcome(std::string_view text, Read read, Write write) {
    // Read returns a result that holds either the value or an error.
    auto value = read(text);
    // Both branches give a string, so one expected text can cover a success and a failure alike.
    return value ? write(*value) : value.error().message();
}

TEST(ApproverEntry, ReadingRules) {
    struct Case {
        const char* json;
        const char* outcome;
    };
    const Case cases[] = {
        // Any order, unknown keys skipped whatever they hold.
        {R"({"not_after":null,"x":[1,{"y":null}],"roles":["r"],"approver_did":"d","approver_id":"i"})",
         R"({"approver_id":"i","approver_did":"d","roles":["r"],"not_after":null})"},
        // Roles and not_after may be missing.
        {R"({"approver_id":"i","approver_did":"d"})",
         R"({"approver_id":"i","approver_did":"d","roles":[],"not_after":null})"},
        // Any offset, converted to UTC.
        {R"({"approver_id":"i","approver_did":"d","not_after":"2024-05-01T14:00:00.5+02:00"})",
         R"({"approver_id":"i","approver_did":"d","roles":[],"not_after":"2024-05-01T12:00:00.500Z"})"},
        // Nothing is checked: repeated roles and empty texts stay.
        {R"({"approver_id":"","approver_did":"","roles":["a","a",""]})",
         R"({"approver_id":"","approver_did":"","roles":["a","a",""],"not_after":null})"},
        {R"({"approver_id":"i","approver_did":"d","roles":null})",
         "JSON error: invalid type: null, expected a sequence at line 1 column 50"},
        {R"({"approver_id":"i","approver_did":"d","roles":["r",1]})",
         "JSON error: invalid type: integer `1`, expected a string at line 1 column 52"},
        {R"({"approver_id":"i","approver_id":"j","approver_did":"d"})",
         "JSON error: duplicate field `approver_id` at line 1 column 32"},
        {R"({})", "JSON error: missing field `approver_id` at line 1 column 2"},
        {R"({"roles":[],"not_after":null})", "JSON error: missing field `approver_id` at line 1 column 29"},
        {R"({"approver_id":"i"})", "JSON error: missing field `approver_did` at line 1 column 19"},
        {"{\n  \"approver_did\": \"d\"\n}", "JSON error: missing field `approver_id` at line 3 column 1"},
        {R"({"approver_id":7,"approver_did":"d"})",
         "JSON error: invalid type: integer `7`, expected a string at line 1 column 16"},
        {R"({"approver_id":null,"approver_did":"d"})",
         "JSON error: invalid type: null, expected a string at line 1 column 19"},
        // The array form may leave out roles, then not_after.
        {R"(["i","d"])", R"({"approver_id":"i","approver_did":"d","roles":[],"not_after":null})"},
        {R"(["i","d",["r"]])", R"({"approver_id":"i","approver_did":"d","roles":["r"],"not_after":null})"},
        {R"(["i","d",[],"2024-05-01T12:00:00Z"])",
         R"({"approver_id":"i","approver_did":"d","roles":[],"not_after":"2024-05-01T12:00:00Z"})"},
        {R"(["i","d",[],null])", R"({"approver_id":"i","approver_did":"d","roles":[],"not_after":null})"},
        {R"(["i"])", "JSON error: invalid length 1, expected struct ApproverEntry with 4 elements at line 1 column 5"},
        {R"([])", "JSON error: invalid length 0, expected struct ApproverEntry with 4 elements at line 1 column 2"},
        {R"(["i","d",null])", "JSON error: invalid type: null, expected a sequence at line 1 column 13"},
        {R"("i")", "JSON error: invalid type: string \"i\", expected struct ApproverEntry at line 1 column 3"},
        {R"(null)", "JSON error: invalid type: null, expected struct ApproverEntry at line 1 column 4"},
    };
    for (const Case& c : cases) {
        // The free reading and writing functions are passed straight in as Read and Write.
        EXPECT_EQ(outcome(c.json, approver_entry_from_json, approver_entry_to_json), c.outcome) << c.json;
    }
}

TEST(ApproverEntry, DateTextsThatDoNotParseAreRefused) {
    // Refused in turn: a free word, a date with no time, month 13, and a time with no offset.
    for (const char* date : {"yesterday", "2024-05-01", "2024-13-01T00:00:00Z", "2024-05-01T12:00:00"}) {
        const std::string text = std::string(R"({"approver_id":"i","approver_did":"d","not_after":")") + date + "\"}";
        // Only the kind and the shape of the message are pinned here, since the position differs
        // by text.
        EXPECT_THAT(approver_entry_from_json(text),
                    ErrorIs(ErrorKind::Json, ::testing::MatchesRegex("JSON error: .* at line 1 column [0-9]+")))
            << date;
    }
}

TEST(ApproverDirectory, ReadingRules) {
    // The short form is read and the full form, with defaults filled in, is what gets written
    // back.
    const std::string entry = R"({"approver_id":"a","approver_did":"d"})";
    const std::string entry_written = R"({"approver_id":"a","approver_did":"d","roles":[],"not_after":null})";
    struct Case {
        std::string json;
        std::string outcome;
    };
    // The first case writes every key in reverse order, gives generated_at as 13:00 at +01:00,
    // which becomes 12:00Z, and adds an unknown key that is skipped.
    const Case cases[] = {
        {R"({"signature":"s","not_after":"2024-05-01T12:00:00Z","entries":[)" + entry +
             R"(],"issuer_did":"i","generated_at":"2024-05-01T13:00:00+01:00","version":1,"extra":{"v":[1]}})",
         R"({"version":1,"generated_at":"2024-05-01T12:00:00Z","issuer_did":"i","entries":[)" + entry_written +
             R"(],"not_after":"2024-05-01T12:00:00Z","signature":"s"})"},
        // not_after missing or null: absent.
        {R"({"version":0,"generated_at":"2024-05-01T12:00:00Z","issuer_did":"i","entries":[],"signature":"s"})",
         R"({"version":0,"generated_at":"2024-05-01T12:00:00Z","issuer_did":"i","entries":[],"not_after":null,)"
         R"("signature":"s"})"},
        {R"({"version":0,"generated_at":"2024-05-01T12:00:00Z","issuer_did":"i","entries":[],"not_after":null,)"
         R"("signature":"s"})",
         R"({"version":0,"generated_at":"2024-05-01T12:00:00Z","issuer_did":"i","entries":[],"not_after":null,)"
         R"("signature":"s"})"},
        // Entries kept in the order read, unsorted; an entry may be an array.
        {R"({"version":0,"generated_at":"2024-05-01T12:00:00Z","issuer_did":"i","entries":[["z","d2"],)" + entry +
             R"(],"signature":"s"})",
         R"({"version":0,"generated_at":"2024-05-01T12:00:00Z","issuer_did":"i","entries":[)"
         R"({"approver_id":"z","approver_did":"d2","roles":[],"not_after":null},)" +
             entry_written + R"(],"not_after":null,"signature":"s"})"},
        {R"({"version":18446744073709551615,"generated_at":"2024-05-01T12:00:00Z","issuer_did":"i","entries":[],)"
         R"("signature":"s"})",
         R"({"version":18446744073709551615,"generated_at":"2024-05-01T12:00:00Z","issuer_did":"i","entries":[],)"
         R"("not_after":null,"signature":"s"})"},
        // Missing fields: the first in declaration order is named.
        {R"({})", "JSON error: missing field `version` at line 1 column 2"},
        {R"({"signature":"s","entries":[],"issuer_did":"i","generated_at":"2024-05-01T12:00:00Z"})",
         "JSON error: missing field `version` at line 1 column 85"},
        {R"({"version":1,"signature":"s","entries":[]})",
         "JSON error: missing field `generated_at` at line 1 column 42"},
        {R"({"version":1,"generated_at":"2024-05-01T12:00:00Z","entries":[]})",
         "JSON error: missing field `issuer_did` at line 1 column 64"},
        {R"({"version":1,"generated_at":"2024-05-01T12:00:00Z","issuer_did":"i","not_after":null})",
         "JSON error: missing field `entries` at line 1 column 85"},
        {R"({"version":1,"generated_at":"2024-05-01T12:00:00Z","issuer_did":"i","entries":[]})",
         "JSON error: missing field `signature` at line 1 column 81"},
        {R"({"version":1,"version":1})", "JSON error: duplicate field `version` at line 1 column 22"},
        {R"({"entries":[],"entries":[]})", "JSON error: duplicate field `entries` at line 1 column 23"},
        // Types.
        {R"({"version":-1})", "JSON error: invalid value: integer `-1`, expected u64 at line 1 column 13"},
        // Beyond 64 bits a number is read as a double, as serde_json does.
        {R"({"version":18446744073709551616})",
         "JSON error: invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 31"},
        {R"({"version":1.0})", "JSON error: invalid type: floating point `1.0`, expected u64 at line 1 column 14"},
        {R"({"version":"1"})", "JSON error: invalid type: string \"1\", expected u64 at line 1 column 14"},
        {R"({"version":1,"generated_at":null})",
         "JSON error: invalid type: null, expected an RFC 3339 formatted date and time string at line 1 column 32"},
        {R"({"version":1,"generated_at":"2024-05-01T12:00:00Z","issuer_did":"i","entries":[{"approver_id":"a"}]})",
         "JSON error: missing field `approver_did` at line 1 column 98"},
        {R"({"version":1,"generated_at":"2024-05-01T12:00:00Z","issuer_did":"i","entries":null})",
         "JSON error: invalid type: null, expected a sequence at line 1 column 82"},
        // The array form needs all six values, not_after included.
        {R"([1,"2024-05-01T12:00:00Z","i",[],null,"s"])",
         R"({"version":1,"generated_at":"2024-05-01T12:00:00Z","issuer_did":"i","entries":[],"not_after":null,)"
         R"("signature":"s"})"},
        {R"([1,"2024-05-01T12:00:00Z","i",[],null])",
         "JSON error: invalid length 5, expected struct ApproverDirectory with 6 elements at line 1 column 38"},
        {R"([1,"2024-05-01T12:00:00Z","i",[]])",
         "JSON error: invalid length 4, expected struct ApproverDirectory with 6 elements at line 1 column 33"},
        {R"([])", "JSON error: invalid length 0, expected struct ApproverDirectory with 6 elements at line 1 column 2"},
        {R"(7)", "JSON error: invalid type: integer `7`, expected struct ApproverDirectory at line 1 column 1"},
    };
    for (const Case& c : cases) {
        // A lambda stands in for the writer because to_json is a member, not a free function.
        EXPECT_EQ(outcome(c.json, ApproverDirectory::from_json, [](const ApproverDirectory& d) { return d.to_json(); }),
                  c.outcome)
            << c.json;
    }
}

TEST(ApproverDirectory, SealedDirectoryRoundTripsThroughJson) {
    // P256 together with fractions, roles and both kinds of expiry, so a sealed directory with
    // every field in use goes through the text.
    const TrustAnchor anchor = did_key_anchor(KeyAlgorithm::P256);
    const ApproverDirectory d = sealed_directory({approver_entry("bob", "did:key:zB", {"ops"}, Instant{kNoon + 10, 10}),
                                                  approver_entry("alice", "did:key:zA", {"admin", "ops"})},
                                                 anchor, 9, Instant{kNoon, 123'000'000}, Instant{kNoon + 86'400, 1});
    auto back = ApproverDirectory::from_json(d.to_json());
    ASSERT_THAT(back, Succeeds());
    EXPECT_EQ(*back, d);
    // The text written again after reading is the same, not only the value.
    EXPECT_EQ(back->to_json(), d.to_json());
    // The signature still verifies after the trip through text.
    EXPECT_THAT(back->verify_current(anchor, Instant{kNoon + 60, 0}), Succeeds());
}

// ---------------------------------------------------------------- verify_current

std::string refusal(std::string_view text) { return "VC proof verification failed: " + std::string(text); }

TEST(ApproverDirectory, VerifyCurrentRefusesEveryChangeToTheSealedFields) {
    const TrustAnchor anchor = did_key_anchor();
    const TrustAnchor other = did_key_anchor();
    // The fraction of the expiry is not framed, so the "not_after fraction" case can change it and
    // still verify.
    const Instant expiry{kNoon + 86'400, 500'000'000};
    const ApproverDirectory sealed =
        sealed_directory({approver_entry("alice", "did:key:zA", {"ops", "admin"}, Instant{kNoon + 3600, 250'000'000}),
                          approver_entry("bob", "did:key:zB"), approver_entry("carol", "did:key:zC", {"ops"})},
                         anchor, 3, Instant{kNoon, 250'000'000}, expiry);
    // The same content sealed by a second anchor gives a sound signature for a different issuer.
    const ApproverDirectory by_other = sealed_directory(sealed.entries, other, 3, sealed.generated_at, expiry);
    const std::string no_verify = refusal("approver directory signature does not verify");

    struct Case {
        const char* name;
        std::function<void(ApproverDirectory&)> change;
        std::optional<std::string> failure;
    };
    // Each case changes a fresh copy of the sealed directory; a nullopt failure means the change
    // must still verify. Only changes to nanoseconds pass, since the digest drops fractions. The
    // empty signature fails at verification rather than at Base64, so empty text counts as valid
    // Base64.
    const Case cases[] = {
        {"as sealed", [](ApproverDirectory&) {}, std::nullopt},
        {"entries reordered", [](ApproverDirectory& d) { std::swap(d.entries[0], d.entries[1]); }, no_verify},
        {"entry removed", [](ApproverDirectory& d) { d.entries.pop_back(); }, no_verify},
        {"entry repeated", [](ApproverDirectory& d) { d.entries.push_back(d.entries.back()); }, no_verify},
        {"version", [](ApproverDirectory& d) { ++d.version; }, no_verify},
        {"generated_at second", [](ApproverDirectory& d) { ++d.generated_at.unix_seconds; }, no_verify},
        {"generated_at fraction", [](ApproverDirectory& d) { d.generated_at.nanos = 999'999'999; }, std::nullopt},
        {"issuer", [&](ApproverDirectory& d) { d.issuer_did += "x"; },
         refusal("approver directory issuer does not match the anchor")},
        {"approver_id", [](ApproverDirectory& d) { d.entries[1].approver_id = "Bob"; }, no_verify},
        {"approver_did", [](ApproverDirectory& d) { d.entries[1].approver_did = "did:key:zX"; }, no_verify},
        {"role added", [](ApproverDirectory& d) { d.entries[1].roles.push_back("admin"); }, no_verify},
        {"role changed", [](ApproverDirectory& d) { d.entries[2].roles[0] = "Ops"; }, no_verify},
        {"roles reordered", [](ApproverDirectory& d) { std::swap(d.entries[0].roles[0], d.entries[0].roles[1]); },
         no_verify},
        {"entry expiry second", [](ApproverDirectory& d) { ++d.entries[0].not_after->unix_seconds; }, no_verify},
        {"entry expiry removed", [](ApproverDirectory& d) { d.entries[0].not_after.reset(); }, no_verify},
        {"entry expiry added",
         [](ApproverDirectory& d) {
             // Bob's entry had no expiry, so giving it one changes the framing.
             d.entries[1].not_after = Instant{kNoon, 0};
         },
         no_verify},
        {"entry expiry fraction", [](ApproverDirectory& d) { d.entries[0].not_after->nanos = 0; }, std::nullopt},
        {"not_after second", [](ApproverDirectory& d) { --d.not_after->unix_seconds; }, no_verify},
        {"not_after removed", [](ApproverDirectory& d) { d.not_after.reset(); }, no_verify},
        {"not_after fraction", [](ApproverDirectory& d) { d.not_after->nanos = 0; }, std::nullopt},
        {"signature of another anchor", [&](ApproverDirectory& d) { d.signature = by_other.signature; }, no_verify},
        {"signature empty", [](ApproverDirectory& d) { d.signature.clear(); }, no_verify},
        {"signature not Base64", [](ApproverDirectory& d) { d.signature = "!!!!"; },
         refusal("approver directory signature base64: invalid Base64 encoding")},
        {"signature without padding",
         [](ApproverDirectory& d) { d.signature = d.signature.substr(0, d.signature.find('=')); },
         refusal("approver directory signature base64: invalid Base64 encoding")},
        {"signature URL-safe", [](ApproverDirectory& d) { d.signature = "-_-_"; },
         refusal("approver directory signature base64: invalid Base64 encoding")},
        // The issuer is judged before the signature text, the signature
        // text before the seal, and the seal before the expiry.
        {"issuer and signature text",
         [](ApproverDirectory& d) {
             // The issuer is checked first, so its refusal hides the bad signature text.
             d.issuer_did = "did:key:zSomeoneElse";
             d.signature = "!!!!";
         },
         refusal("approver directory issuer does not match the anchor")},
        {"signature text and content",
         [](ApproverDirectory& d) {
             // A bad signature text is refused before the changed content would fail the seal.
             ++d.version;
             d.signature = "!!!!";
         },
         refusal("approver directory signature base64: invalid Base64 encoding")},
        {"content and expiry",
         [](ApproverDirectory& d) {
             ++d.version;
             // kNoon is before the check time below, so this directory has also expired, but the
             // broken seal is reported instead.
             d.not_after->unix_seconds = kNoon;
         },
         no_verify},
    };
    // Sixty seconds after generation: before the directory's expiry and before alice's entry
    // expiry.
    const Instant now{kNoon + 60, 0};
    ASSERT_NE(sealed.signature.find('='), std::string::npos);  // an Ed25519 signature ends in "=="
    for (const Case& c : cases) {
        // The copy lets each case start from the untouched sealed directory.
        ApproverDirectory d = sealed;
        c.change(d);
        const auto checked = d.verify_current(anchor, now);
        if (c.failure) {
            EXPECT_THAT(checked, ErrorIs(ErrorKind::VcProof, *c.failure)) << c.name;
        } else {
            EXPECT_THAT(checked, Succeeds()) << c.name;
        }
        // Changes made in the JSON text are the same changes.
        auto reread = ApproverDirectory::from_json(d.to_json());
        // Even the directories refused above must read back; verification only happens on request.
        ASSERT_THAT(reread, Succeeds()) << c.name;
        EXPECT_EQ(reread->verify_current(anchor, now).has_value(), checked.has_value()) << c.name;
    }
    // A directory sealed by another anchor fails at the issuer, though its
    // seal is sound.
    EXPECT_THAT(by_other.verify_current(anchor, now),
                ErrorIs(ErrorKind::VcProof, refusal("approver directory issuer does not match the anchor")));
    EXPECT_THAT(by_other.verify_current(other, now), Succeeds());
}

TEST(ApproverDirectory, ChangesInTheJsonText) {
    const TrustAnchor anchor = did_key_anchor();
    const ApproverDirectory sealed =
        sealed_directory({approver_entry("alice", "did:key:zA", {"ops"}, Instant{kNoon + 3600, 250'000'000})}, anchor,
                         3, Instant{kNoon, 250'000'000}, Instant{kNoon + 7200, 0});
    const std::string text = sealed.to_json();
    // These asserts pin the exact texts the cases search for below, including the fractions
    // written as .250 and the whole-second expiry.
    ASSERT_NE(text.find(R"("generated_at":"2024-05-01T12:00:00.250Z")"), std::string::npos) << text;
    ASSERT_NE(text.find(R"("not_after":"2024-05-01T13:00:00.250Z")"), std::string::npos) << text;
    ASSERT_NE(text.find(R"("not_after":"2024-05-01T14:00:00Z")"), std::string::npos) << text;
    struct Case {
        const char* from;
        const char* to;
        bool verifies;
    };
    // Edits to fractions, or the same instant written with another offset, still verify; any
    // change to whole seconds, to the version, to a role, or removing an expiry does not.
    const Case cases[] = {
        {R"("generated_at":"2024-05-01T12:00:00.250Z")", R"("generated_at":"2024-05-01T12:00:00.9Z")", true},
        {R"("generated_at":"2024-05-01T12:00:00.250Z")", R"("generated_at":"2024-05-01T14:00:00.25+02:00")", true},
        {R"("generated_at":"2024-05-01T12:00:00.250Z")", R"("generated_at":"2024-05-01T12:00:01.250Z")", false},
        {R"("not_after":"2024-05-01T13:00:00.250Z")", R"("not_after":"2024-05-01T13:00:00Z")", true},
        {R"("not_after":"2024-05-01T13:00:00.250Z")", R"("not_after":"2024-05-01T13:00:01.250Z")", false},
        {R"("not_after":"2024-05-01T13:00:00.250Z")", R"("not_after":null)", false},
        {R"("not_after":"2024-05-01T14:00:00Z")", R"("not_after":"2024-05-01T14:00:00.999999999Z")", true},
        {R"("not_after":"2024-05-01T14:00:00Z")", R"("not_after":"2024-05-01T13:59:59Z")", false},
        {R"("version":3)", R"("version":4)", false},
        {R"("roles":["ops"])", R"("roles":[])", false},
    };
    const Instant now{kNoon + 60, 0};
    for (const Case& c : cases) {
        std::string changed = text;
        // Only the first occurrence is replaced; each "from" text is unique, even with two
        // "not_after" keys.
        changed.replace(changed.find(c.from), std::string_view(c.from).size(), c.to);
        auto d = ApproverDirectory::from_json(changed);
        ASSERT_THAT(d, Succeeds()) << changed;
        if (c.verifies) {
            EXPECT_THAT(d->verify_current(anchor, now), Succeeds()) << changed;
        } else {
            EXPECT_THAT(d->verify_current(anchor, now),
                        ErrorIs(ErrorKind::VcProof, refusal("approver directory signature does not verify")))
                << changed;
        }
    }
}

TEST(ApproverDirectory, CurrentUpToAndIncludingItsExpiry) {
    const TrustAnchor anchor = did_key_anchor();
    struct Case {
        Instant not_after;
        const char* shown;
    };
    const Case cases[] = {
        {Instant{kNoon + 3600, 0}, "2024-05-01T13:00:00+00:00"},
        {Instant{kNoon + 3600, 500'000'000}, "2024-05-01T13:00:00.500+00:00"},
        {Instant{kNoon + 3600, 7}, "2024-05-01T13:00:00.000000007+00:00"},
        {Instant{kNoon + 3600, 999'999'999}, "2024-05-01T13:00:00.999999999+00:00"},
        // Before the directory was generated: nothing checks that.
        {Instant{kNoon - 86'400, 120'000}, "2024-04-30T12:00:00.000120+00:00"},
    };
    for (const Case& c : cases) {
        // No entries, so only the directory's expiry and seal are at play.
        const ApproverDirectory d = sealed_directory({}, anchor, 1, Instant{kNoon, 0}, c.not_after);
        // The expiry instant itself still counts as current.
        EXPECT_THAT(d.verify_current(anchor, c.not_after), Succeeds()) << c.shown;
        EXPECT_THAT(d.verify_current(anchor, Instant{c.not_after.unix_seconds - 1, c.not_after.nanos}), Succeeds())
            << c.shown;
        // One nanosecond later, carrying into the next second: {kNoon+3600, 999'999'999} becomes
        // {kNoon+3601, 0}.
        const Instant just_after = c.not_after.nanos == 999'999'999
                                       ? Instant{c.not_after.unix_seconds + 1, 0}
                                       : Instant{c.not_after.unix_seconds, c.not_after.nanos + 1};
        // The refusal writes the expiry with a +00:00 offset and the same 3, 6 or 9 fraction
        // digits, unlike the Z in the JSON.
        EXPECT_THAT(d.verify_current(anchor, just_after),
                    ErrorIs(ErrorKind::VcProof, refusal(std::string("approver directory expired at ") + c.shown)));
    }
    // No expiry: current at any instant; neither the entries' own expiries
    // nor the generation time are looked at.
    const ApproverDirectory unbounded = sealed_directory({approver_entry("a", "did:key:zA", {}, Instant{0, 0})}, anchor,
                                                         1, Instant{kNoon + 1'000'000, 0});
    // Both ends of the seconds range are accepted when there is no expiry.
    EXPECT_THAT(unbounded.verify_current(anchor, Instant{std::numeric_limits<std::int64_t>::max(), 999'999'999}),
                Succeeds());
    EXPECT_THAT(unbounded.verify_current(anchor, Instant{std::numeric_limits<std::int64_t>::min(), 0}), Succeeds());
}

// ---------------------------------------------------------------- entry lookup

TEST(ApproverDirectory, FindEntryTakesTheFirstCurrentEntryForTheDid) {
    const Instant t{kNoon, 0};
    // Built directly, unsealed and unsorted: find_entry walks the stored order and does not check
    // the seal.
    const ApproverDirectory d{1,
                              t,
                              "i",
                              {
                                  approver_entry("a-old", "did:key:zA", {"old"}, Instant{kNoon - 1, 0}),  // 0
                                  approver_entry("a-new", "did:key:zA", {"new"}),                         // 1
                                  approver_entry("a-later", "did:key:zA", {"later"}),                     // 2
                                  approver_entry("b", "did:key:zB", {}, t),                               // 3
                                  approver_entry("c", "did:key:zC", {}, Instant{kNoon, 500'000'000}),     // 4
                                  approver_entry("zA", "did:key:zD"),                                     // 5
                              },
                              std::nullopt,
                              ""};
    struct Case {
        std::string did;
        Instant at;
        int found;  // index, or -1
    };
    // An entry matches when its DID is equal and its expiry is absent or not before the instant.
    // At kNoon-1 the first entry's expiry equals the instant, so index 0 is found; one nanosecond
    // later it has lapsed and index 1 comes next. Index 2 is never found, because index 1 has no
    // expiry.
    const Case cases[] = {
        {"did:key:zA", t, 1},
        {"did:key:zA", Instant{kNoon - 1, 0}, 0},
        {"did:key:zA", Instant{kNoon - 1, 1}, 1},
        {"did:key:zB", t, 3},  // not_after equal to the instant
        {"did:key:zB", Instant{kNoon + 1, 0}, -1},
        {"did:key:zB", Instant{kNoon, 1}, -1},
        {"did:key:zC", t, 4},
        {"did:key:zC", Instant{kNoon, 500'000'000}, 4},
        {"did:key:zC", Instant{kNoon, 500'000'001}, -1},
        // The DID alone identifies: byte for byte, never the identifier.
        {"did:key:za", t, -1},
        {"did:key:z", t, -1},
        {"did:key:zA ", t, -1},
        {"zA", t, -1},
        {"a-new", t, -1},
        {"", t, -1},
        {"did:key:zD", t, 5},
    };
    for (const Case& c : cases) {
        const ApproverEntry* found = d.find_entry(c.did, c.at);
        // Pointers are compared, so the found entry must be the stored element itself, not a copy.
        const ApproverEntry* expected = c.found < 0 ? nullptr : &d.entries[static_cast<std::size_t>(c.found)];
        // The instant is printed in RFC 3339 form so a failure names the time.
        EXPECT_EQ(found, expected) << c.did << " at " << base::format_rfc3339(c.at);
    }
}

// Checked once, the directory answers each DID as the walk in stored order
// does at that second.
TEST(CurrentApprovers, FindAgreesWithTheEntryLookup) {
    const TrustAnchor anchor = did_key_anchor();
    // The identifiers are already in byte order, so after sealing the stored order is the listed
    // order.
    const ApproverDirectory d = sealed_directory(
        {
            approver_entry("a1", "did:key:zA", {"old"}, Instant{kNoon - 1, 0}),
            approver_entry("a2", "did:key:zA", {"new"}, Instant{kNoon + 1, 0}),
            approver_entry("a3", "did:key:zA", {"later"}),
            approver_entry("b1", "did:key:zB", {}, Instant{kNoon, 999'999'999}),
            approver_entry("b2", "did:key:zB", {}, Instant{kNoon - 2, 0}),
            approver_entry("c", "did:key:zC"),
        },
        anchor, 1, Instant{kNoon, 0}, Instant{kNoon + 86'400, 0});
    // Whole seconds from kNoon-3 to kNoon+3 cross the expiries of a1, a2, b1 and b2. At kNoon, zA
    // skips the expired a1 and finds a2, and zB finds b1, whose expiry is kNoon plus 999'999'999
    // ns. At kNoon+1, zB finds nothing: b1 and b2 have both expired. b2 is never found, since b1
    // comes first and lasts longer.
    for (std::int64_t now = kNoon - 3; now <= kNoon + 3; ++now) {
        // check takes whole seconds; at() reports them as an instant with zero nanoseconds.
        const auto approvers = CurrentApprovers::check(d, anchor, now);
        ASSERT_THAT(approvers, Succeeds());
        EXPECT_EQ(approvers->at(), (Instant{now, 0}));
        for (const char* did : {"did:key:zA", "did:key:zB", "did:key:zC", "did:key:zc", "did:key:z", "c", ""}) {
            // Equal pointers show that find hands out pointers into d's own entries, so d has to
            // outlive the result.
            EXPECT_EQ(approvers->find(did), d.find_entry(did, Instant{now, 0})) << did << " at " << now;
        }
    }
    // check runs the directory verification, so a fresh anchor fails at the issuer.
    EXPECT_THAT(CurrentApprovers::check(d, did_key_anchor(), kNoon),
                ErrorIs(ErrorKind::VcProof, refusal("approver directory issuer does not match the anchor")));
    // The largest seconds value is refused as an invalid timestamp, not as an expiry, although the
    // directory expires a day after generation.
    EXPECT_THAT(CurrentApprovers::check(d, anchor, std::numeric_limits<std::int64_t>::max()),
                ErrorIs(ErrorKind::VcProof, refusal("invalid timestamp")));
}

// ---------------------------------------------------------------- consumed approvals

TEST(ConsumedApprovals, EachIdentifierIsConsumedOnce) {
    ConsumedApprovals consumed;
    EXPECT_EQ(consumed.size(), 0u);
    EXPECT_FALSE(consumed.contains("ap-1"));
    // try_consume tells a first use (true) from a repeat (false), and a repeat does not grow the
    // set.
    EXPECT_TRUE(consumed.try_consume("ap-1"));
    EXPECT_FALSE(consumed.try_consume("ap-1"));
    EXPECT_EQ(consumed.size(), 1u);
    EXPECT_TRUE(consumed.contains("ap-1"));
    // Case, a trailing space, a prefix and the empty text are all different identifiers.
    for (const std::string_view other : {"ap-2", "AP-1", "ap-1 ", "ap-", ""}) EXPECT_FALSE(consumed.contains(other));

    // The empty text and texts with NUL bytes are identifiers like any other,
    // compared byte for byte.
    const std::string_view with_nul("ap-1\0x", 6);
    EXPECT_TRUE(consumed.try_consume(""));
    EXPECT_TRUE(consumed.try_consume(with_nul));
    // "ap-1\0" is distinct both from "ap-1" and from the six-byte text that shares its start.
    EXPECT_TRUE(consumed.try_consume(std::string_view("ap-1\0", 5)));
    EXPECT_FALSE(consumed.try_consume(""));
    EXPECT_FALSE(consumed.try_consume(with_nul));
    EXPECT_TRUE(consumed.contains(with_nul));
    EXPECT_FALSE(consumed.contains(std::string_view("ap-1\0y", 6)));
    // Four identifiers: "ap-1", "", and the two containing a NUL byte.
    EXPECT_EQ(consumed.size(), 4u);

    // The set keeps a copy: the caller's buffer may change afterwards.
    std::string buffer = "ap-9";
    EXPECT_TRUE(consumed.try_consume(buffer));
    // Overwriting the caller's string afterwards changes nothing in the set.
    buffer = "zz-0";
    EXPECT_TRUE(consumed.contains("ap-9"));
    EXPECT_FALSE(consumed.contains("zz-0"));
}

TEST(ConsumedApprovals, ManyIdentifiersStayDistinct) {
    ConsumedApprovals consumed;
    // 10'000 distinct identifiers are each accepted once.
    for (int i = 0; i < 10'000; ++i) EXPECT_TRUE(consumed.try_consume("ap-" + std::to_string(i)));
    EXPECT_EQ(consumed.size(), 10'000u);
    // ASSERT stops at the first wrong answer instead of reporting up to 10'000 failures.
    for (int i = 0; i < 10'000; ++i) ASSERT_FALSE(consumed.try_consume("ap-" + std::to_string(i))) << i;
    // One past the range was never consumed.
    EXPECT_FALSE(consumed.contains("ap-10000"));
    EXPECT_EQ(consumed.size(), 10'000u);
}

}  // namespace
}  // namespace orvane::core
