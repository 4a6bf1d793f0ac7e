/*
 * Tests OwnershipRecord::create's checks and the commitment it computes. A party made only of
 * ASCII or Unicode white space is refused, and so is a salt under 16 bytes, with the party checked
 * first. The commitment is the hex SHA-256 of a fixed prefix, then the length-framed party, the
 * version as eight little-endian bytes, the framed salt, the member count, and the framed members
 * sorted by bytes with duplicates dropped. The helpers rebuild those bytes by hand to check it.
 * matches compares a candidate against the commitment, folding hex case and nothing else.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "base/hex.hpp"
#include "base/sha256.hpp"
#include "core/credential/ownership.hpp"
#include "support/core_matchers.hpp"

namespace orvane::core {
namespace {

using fixtures::ErrorIs;
using fixtures::Succeeds;

// Sits exactly at the minimum, so dropping one byte gives the shortest failing salt.
const std::string kSalt = "0123456789abcdef";  // exactly 16 bytes

// Wraps create for cases that must succeed, flagging a failure through the Succeeds matcher so
// tables can hold ready records.
OwnershipRecord make(std::string party, std::uint64_t version, std::vector<std::string> members,
                     std::string_view salt = kSalt) {
    auto record = OwnershipRecord::create(std::move(party), version, std::move(members), salt);
    EXPECT_THAT(record, Succeeds());
    return std::move(*record);
}

// The commitment's input written out byte by byte, independent of the framing helper.
std::string le64(std::uint64_t v) {
    std::string out;
    // Least significant byte first: le64(1) is byte 0x01 followed by seven zero bytes.
    for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}
// The length comes before the text, so framed("x") is nine bytes: le64(1) then "x".
std::string framed(std::string_view text) { return le64(text.size()) + std::string(text); }

TEST(OwnershipRecord, RefusesBlankPartiesAndShortSalts) {
    const std::string salt_detail =
        "ownership salt must be at least 16 chars - a short salt makes the commitment a membership oracle over a "
        "guessable list";
    struct Case {
        const char* label;
        std::string party;
        std::string salt;
        std::string message;
    };
    const std::string blank_party = "value out of bounds for field 'party_id': an ownership record must name a party";
    // Salt length counts bytes, not characters, so seven two-byte characters make 14 bytes and
    // fail. The last case has both faults and expects only the party message.
    const Case cases[] = {
        {"empty party", "", kSalt, blank_party},
        {"ASCII spaces", " \t\n ", kSalt, blank_party},
        {"Unicode spaces (NBSP, U+3000, U+2029)", "\u00a0\u3000\u2029", kSalt, blank_party},
        {"15 ASCII bytes", "team", "0123456789abcde", "value out of bounds for field 'salt': " + salt_detail},
        {"7 two-byte characters", "team", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
         "value out of bounds for field 'salt': " + salt_detail},
        {"blank party reported before short salt", "  ", "short", blank_party},
    };
    for (const auto& c : cases) {
        EXPECT_THAT(OwnershipRecord::create(c.party, 1, {"x"}, c.salt), ErrorIs(ErrorKind::OutOfBounds, c.message))
            << c.label;
    }
}

TEST(OwnershipRecord, AcceptsByByteLengthAndKeepsTheParty) {
    struct Case {
        const char* label;
        std::string party;
        std::string salt;
    };
    // Eight two-byte characters make 16 bytes and pass. The party is stored untrimmed, and a
    // zero-width space counts as content.
    const Case cases[] = {
        {"16 ASCII bytes", "team", kSalt},
        {"8 two-byte characters", "team", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"},
        {"party with surrounding spaces kept", "  team  ", kSalt},
        // Zero-width space is a format character, not white space.
        {"zero-width space is a name", "\u200b", kSalt},
    };
    for (const auto& c : cases) {
        const auto record = OwnershipRecord::create(c.party, 1, {}, c.salt);
        ASSERT_TRUE(record.has_value()) << c.label;
        EXPECT_EQ(record->party_id(), c.party) << c.label;
    }
}

TEST(OwnershipRecord, CommitmentHashesTheFramedFields) {
    struct Case {
        const char* label;
        std::string party;
        std::uint64_t version;
        std::vector<std::string> members;
        std::string stored;  // the members' part of the hashed bytes
    };
    const Case cases[] = {
        {"one member", "a", 1, {"x"}, le64(1) + framed("x")},
        {"no members", "a", 1, {}, le64(0)},
        {"sorted by bytes, duplicates dropped",
         "party",
         0xFFFFFFFFFFFFFFFFull,
         {"b", "\u00e9", "a", "ab", "A", "a"},
         le64(5) + framed("A") + framed("a") + framed("ab") + framed("b") + framed("\u00e9")},
    };
    for (const auto& c : cases) {
        // The prefix is hashed as raw text with no length frame, unlike every field after it.
        const std::string input =
            "orvane-ownership-commitment-v1" + framed(c.party) + le64(c.version) + framed(kSalt) + c.stored;
        const std::string expected = base::hex_encode(base::sha256(base::as_bytes(input)));
        EXPECT_EQ(make(c.party, c.version, c.members).commitment(), expected) << c.label;
    }
}

TEST(OwnershipRecord, MembersReadBackSortedWithoutDuplicates) {
    const auto record = make("team", 1, {"carol", "alice", "bob", "alice", "Alice"});
    // Members given in a different order, with the duplicate left out, still yield the same
    // commitment, since sorting and deduplication run before hashing.
    EXPECT_EQ(record.members(), (std::vector<std::string>{"Alice", "alice", "bob", "carol"}));
    EXPECT_EQ(record.commitment(), make("team", 1, {"bob", "Alice", "carol", "alice"}).commitment());
}

TEST(OwnershipRecord, EveryFieldBindsTheCommitment) {
    // Each case changes one input from this baseline, and the commitment must then differ.
    const std::string base = make("team", 1, {"ab"}).commitment();
    struct Case {
        const char* label;
        OwnershipRecord other;
    };
    const Case cases[] = {
        {"version", make("team", 2, {"ab"})},
        {"party with spaces", make(" team", 1, {"ab"})},
        {"salt", make("team", 1, {"ab"}, "0123456789abcdeF")},
        // Framing keeps a split member apart from the joined one.
        {"members split", make("team", 1, {"a", "b"})},
        {"no members", make("team", 1, {})},
    };
    for (const auto& c : cases) EXPECT_NE(c.other.commitment(), base) << c.label;
}

TEST(OwnershipRecord, MatchesIgnoresHexCaseOnly) {
    const auto record = make("team", 7, {"alice"});
    const std::string own = record.commitment();
    std::string upper = own;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    std::string non_hex = own;
    non_hex[0] = 'g';
    // Case folding must touch letters only: a digit with bit 5 cleared is a
    // control character, not the digit.
    const auto flip_bit5_at_first = [&](bool letter) {
        std::string out = own;
        for (char& ch : out) {
            if ((std::isalpha(static_cast<unsigned char>(ch)) != 0) == letter) {
                ch = static_cast<char>(ch ^ 0x20);
                break;
            }
        }
        return out;
    };
    struct Case {
        const char* label;
        std::string candidate;
        bool expected;
    };
    // No trimming takes place: a candidate of the right length must be all hex digits that match
    // case-insensitively.
    const Case cases[] = {
        {"own", own, true},
        {"upper case", upper, true},
        {"trailing space", own + " ", false},
        {"leading space, same length", " " + own.substr(1), false},
        {"one short", own.substr(1), false},
        {"empty", "", false},
        {"non-hex", non_hex, false},
        {"a letter in upper case", flip_bit5_at_first(true), true},
        {"a digit with bit 5 cleared", flip_bit5_at_first(false), false},
        {"another version", make("team", 8, {"alice"}).commitment(), false},
    };
    for (const auto& c : cases) EXPECT_EQ(record.matches(c.candidate), c.expected) << c.label;
}

TEST(OwnershipRecord, CopiesKeepTheSalt) {
    const auto record = make("team", 3, {"alice"});
    // A copy must carry the salt along with the other fields, or its commitment would differ.
    const OwnershipRecord copy = record;  // NOLINT(performance-unnecessary-copy-initialization)
    EXPECT_EQ(copy.commitment(), record.commitment());
}

}  // namespace
}  // namespace orvane::core
