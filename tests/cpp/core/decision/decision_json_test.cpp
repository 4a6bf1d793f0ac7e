/*
 * Tests `AuthzDecision::to_json` and `from_json`. Writing must produce an exact key order, omit or
 * null the optional members, and keep every nanosecond. Reading accepts UTC offsets, missing or
 * null optionals, map-form enumerations, unknown or repeated keys, any key order and a 21-value
 * array form. Refused input must yield an `ErrorKind::Json` whose message ends with a line and
 * column. The helpers edit `kFullJson` through `nlohmann::ordered_json`, which keeps insertion
 * order, so each edited text differs from the full record only in the member named.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/decision/authz_decision.hpp"
#include "core/decision/decision_fixtures.hpp"
#include "support/core_matchers.hpp"

namespace orvane::core {
namespace {

using fixtures::ErrorIs;
using fixtures::full_record;
using fixtures::made;
using fixtures::sparse_record;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// Empty DID texts are written as they are. `action` and `reason` are written as null, and the
// seven accountability members are left out.
constexpr char kSparseJson[] =
    R"({"id":"urn:adr:ffeeddccbbaa99887766554433221100","seq":0,"timestamp":"2024-05-01T12:00:00Z","kind":"verify",)"
    R"("decision":"allow","subject_did":"did:key:z6MkSubject","root_agent_did":"","issuer_did":"","vc_id":"",)"
    R"("action":null,"depth":0,"max_depth":0,"signals":[],"reason":null})";

constexpr char kFullJson[] =
    R"({"id":"urn:adr:00112233445566778899aabbccddeeff","seq":18446744073709551615,)"
    R"("timestamp":"2024-05-01T12:00:00.123456789Z","kind":"verify_rooted","decision":"deny",)"
    R"("subject_did":"did:key:z6MkLeaf","root_agent_did":"did:key:z6MkRoot","issuer_did":"did:web:org.example",)"
    R"("vc_id":"urn:vc:orvane:1","action":"deploy \"prod\"\n)"
    "\u00e9"
    R"(","principal_did":"did:web:idp.example:u:alice",)"
    R"("accountable_party":"release desk","party_version":18446744073709551615,"party_commitment":"ab12",)"
    R"("evaluation":"allow","admission":"deny","accountability_source":"attested","depth":4294967295,"max_depth":7,)"
    R"("signals":["expired","other","expired"],"reason":"token expired\t\\"})";

// The message and the position template, the column being where the reader
// stood: a missing field or a short array at its closing bracket.
std::string at_end(const std::string& message, const std::string& text) {
    // The column is the text's length, the one-based position of its last character. For `[]` that
    // is column 2, the closing bracket.
    return "JSON error: " + message + " at line 1 column " + std::to_string(text.size());
}

// The record's JSON text with one member's value replaced by raw JSON.
std::string with_member(const std::string& key, const std::string& raw_value, const std::string& text = kFullJson) {
    // With `ordered_json`, replacing an existing key keeps its position. A key not yet present
    // would be appended at the end. `dump` writes compact JSON with no spaces, like `kFullJson`.
    auto document = nlohmann::ordered_json::parse(text);
    document[key] = nlohmann::ordered_json::parse(raw_value);
    return document.dump();
}

// Erasing a key that is not present does nothing, so lists may name absent members.
std::string without_members(const std::vector<std::string>& keys, const std::string& text = kFullJson) {
    auto document = nlohmann::ordered_json::parse(text);
    for (const std::string& key : keys) document.erase(key);
    return document.dump();
}

// The first `count` values of the full record in key order, as an array.
std::string array_of(std::size_t count) {
    // Past the 21 members, the array is padded with nulls. For example, `array_of(22)` is the full
    // record's values followed by one `null`.
    const auto document = nlohmann::ordered_json::parse(kFullJson);
    nlohmann::ordered_json values = nlohmann::ordered_json::array();
    for (const auto& [key, value] : document.items()) {
        if (values.size() < count) values.push_back(value);
    }
    while (values.size() < count) values.push_back(nullptr);
    return values.dump();
}

// ---------------------------------------------------------------- writing

TEST(AuthzDecisionJson, WritesEveryKeyInItsPlace) {
    // The whole text is compared, so the key order, number formatting and escaping are all pinned.
    EXPECT_EQ(full_record().to_json(), kFullJson);
    // Empty texts stay, action and reason are null, the seven others are left out.
    EXPECT_EQ(sparse_record().to_json(), kSparseJson);
}

TEST(AuthzDecisionJson, TimestampsKeepEveryNanosecond) {
    struct Case {
        std::uint32_t nanos;
        const char* text;
    };
    // The fraction is written in groups of three digits. 120'000'000 gives ".120" and not ".12",
    // 123'000 gives six digits, 123'456 gives nine, and zero gives no fraction.
    const Case cases[] = {
        {0, "2024-05-01T12:00:00Z"},
        {120'000'000, "2024-05-01T12:00:00.120Z"},
        // Six digits would drop 456 ns; the record keeps them.
        {123'456, "2024-05-01T12:00:00.000123456Z"},
        {123'000, "2024-05-01T12:00:00.000123Z"},
        {5, "2024-05-01T12:00:00.000000005Z"},
        {999'999'999, "2024-05-01T12:00:00.999999999Z"},
    };
    for (const Case& c : cases) {
        AuthzDecision r = sparse_record();
        r.timestamp.nanos = c.nanos;
        const std::string text = r.to_json();
        EXPECT_NE(text.find(std::string("\"timestamp\":\"") + c.text + "\""), std::string::npos) << text;
        // Reading the written text back must give an equal timestamp and an equal record.
        const AuthzDecision back = made(AuthzDecision::from_json(text));
        EXPECT_EQ(back.timestamp, r.timestamp);
        EXPECT_EQ(back, r);
    }
}

// ---------------------------------------------------------------- reading

TEST(AuthzDecisionJson, RoundTripsEveryField) {
    for (const AuthzDecision& r : {full_record(), sparse_record()}) {
        const AuthzDecision back = made(AuthzDecision::from_json(r.to_json()));
        EXPECT_EQ(back, r);
        // The digest is compared too, so a field that compares equal but frames differently would
        // still be caught.
        EXPECT_EQ(back.digest(), r.digest());
    }
}

TEST(AuthzDecisionJson, ReadsWhatTheRulesAllow) {
    // Another offset is converted to UTC and written back with "Z".
    const AuthzDecision shifted =
        made(AuthzDecision::from_json(with_member("timestamp", R"("2024-05-01T14:00:00.5+02:00")")));
    // 14:00:00.5 at +02:00 is 12:00:00.5 UTC, which is 1'714'564'800 seconds plus 500'000'000
    // nanoseconds. It is written back with three fraction digits.
    EXPECT_EQ(shifted.timestamp, (base::Instant{1'714'564'800, 500'000'000}));
    EXPECT_NE(shifted.to_json().find(R"("timestamp":"2024-05-01T12:00:00.500Z")"), std::string::npos);

    // Missing and null optional members are absent alike.
    const AuthzDecision bare = made(AuthzDecision::from_json(
        without_members({"action", "reason", "principal_did", "accountable_party", "party_version", "party_commitment",
                         "evaluation", "admission", "accountability_source"})));
    EXPECT_EQ(bare.action, std::nullopt);
    EXPECT_EQ(bare.reason, std::nullopt);
    EXPECT_EQ(bare.party_version, std::nullopt);
    EXPECT_EQ(bare.evaluation, std::nullopt);
    AuthzDecision nulls =
        made(AuthzDecision::from_json(with_member("principal_did", "null", with_member("party_version", "null"))));
    EXPECT_EQ(nulls.principal_did, std::nullopt);
    EXPECT_EQ(nulls.party_version, std::nullopt);

    // Enumerations as a one-entry map; unknown keys skipped, repeated or not;
    // keys in any order.
    const AuthzDecision mapped = made(AuthzDecision::from_json(with_member("kind", R"({"verify":null})")));
    EXPECT_EQ(mapped.kind, DecisionKind::Verify);
    std::string extra = kFullJson;
    // Inserting at index 1 puts the members right after the opening brace. The repeated unknown
    // key `zzz` is accepted, and `KIND`, which differs only in case, counts as unknown rather than
    // as a duplicate of `kind`.
    extra.insert(1, R"("zzz":{"deep":[1,[2,{"x":null}]]},"zzz":7,"KIND":"nope",)");
    EXPECT_EQ(made(AuthzDecision::from_json(extra)), full_record());
    // Whitespace around the document is allowed, unlike trailing content.
    EXPECT_EQ(made(AuthzDecision::from_json(" \n" + std::string(kFullJson) + "\t ")), full_record());

    // Repeated signals are kept as they are.
    const AuthzDecision twice = made(AuthzDecision::from_json(with_member("signals", R"(["revoked","revoked"])")));
    EXPECT_THAT(twice.signals, ElementsAre(Signal::Revoked, Signal::Revoked));
    EXPECT_NE(twice.to_json().find(R"("signals":["revoked","revoked"])"), std::string::npos);

    // The array form: the 21 values in key order.
    EXPECT_EQ(made(AuthzDecision::from_json(array_of(21))), full_record());
}

TEST(AuthzDecisionJson, ReadsKeysInAnyOrder) {
    const auto document = nlohmann::ordered_json::parse(kFullJson);
    nlohmann::ordered_json reversed = nlohmann::ordered_json::object();
    std::vector<std::string> keys;
    // Inserting each key at the front reverses the order of the keys.
    for (const auto& [key, value] : document.items()) keys.insert(keys.begin(), key);
    for (const std::string& key : keys) reversed[key] = document[key];
    EXPECT_EQ(made(AuthzDecision::from_json(reversed.dump())), full_record());
}

TEST(AuthzDecisionJson, RefusesWhatTheRulesRefuse) {
    struct Case {
        std::string text;
        std::string message;  // a pattern for the whole rendered message
    };
    const std::string without_signals = without_members({"signals"});
    // `substr(1)` drops the full text's opening brace, so `kind` appears first and again in its
    // usual place.
    const std::string twice_kind = R"({"kind":"verify",)" + std::string(kFullJson).substr(1);
    // For a missing field, the reader reports the column of the object's closing brace, the last
    // character of the text. With `id` and `seq` both gone, only `id` is named.
    const Case cases[] = {
        {without_signals, at_end("missing field `signals`", without_signals)},
        {without_members({"id", "seq"}), at_end("missing field `id`", without_members({"id", "seq"}))},
        {twice_kind, "JSON error: duplicate field `kind` at line 1 column [0-9]+"},
        {with_member("kind", R"("Verify")"),
         "JSON error: unknown variant `Verify`, expected one of `mint`, `attenuate`, `verify`, `verify_rooted`, "
         "`presentation`, `revocation` at line 1 column [0-9]+"},
        {with_member("decision", R"("Allow")"),
         "JSON error: unknown variant `Allow`, expected `allow` or `deny` at line 1 column [0-9]+"},
        {with_member("evaluation", R"("maybe")"),
         "JSON error: unknown variant `maybe`, expected `allow` or `deny` at line 1 column [0-9]+"},
        {with_member("signals", R"(["expired","Expired"])"),
         "JSON error: unknown variant `Expired`, expected one of `scope_widening_attempt`, "
         "`delegation_depth_exceeded`, `expired`, `revoked`, `issuer_mismatch`, `unrooted_authority`, "
         "`signature_invalid`, `action_denied`, `proof_of_possession_failed`, `other` at line 1 column [0-9]+"},
        {with_member("depth", "4294967296"), "JSON error: invalid value: integer `4294967296`, expected u32 .*"},
        {with_member("seq", "-1"), "JSON error: invalid value: integer `-1`, expected u64 .*"},
        {with_member("party_version", "18446744073709551616"), "JSON error: .* at line 1 column [0-9]+"},
        {with_member("timestamp", "1714564800"),
         "JSON error: invalid type: integer `1714564800`, expected an RFC 3339 formatted date and time string "
         "at line 1 column [0-9]+"},
        {with_member("timestamp", R"("2024-05-01")"),
         "JSON error: input is not enough for unique date and time at line 1 column [0-9]+"},
        {with_member("action", "7"),
         "JSON error: invalid type: integer `7`, expected a string at line 1 column [0-9]+"},
        {with_member("signals", R"("expired")"),
         "JSON error: invalid type: string \"expired\", expected a sequence .*"},
        {std::string(kFullJson) + "{}", "JSON error: trailing characters at line 1 column [0-9]+"},
        {R"("record")",
         "JSON error: invalid type: string \"record\", expected struct AuthzDecision at line 1 column 8"},
        {"7", "JSON error: invalid type: integer `7`, expected struct AuthzDecision at line 1 column 1"},
        {"", "JSON error: .* at line 1 column 0"},
        // Nesting is bounded, also inside a value that would be skipped.
        {R"({"skipped":)" + std::string(200, '[') + std::string(200, ']') + "}",
         "JSON error: recursion limit exceeded at line 1 column [0-9]+"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_THAT(AuthzDecision::from_json(c.text), ErrorIs(ErrorKind::Json, MatchesRegex(c.message)));
    }
}

// A short array fails with its own length below ten values, with 17 from ten
// to seventeen (the seven accountability values may end the array, the four
// required ones after them may not), and with its length above that.
TEST(AuthzDecisionJson, ArrayFormLengthRule) {
    // Each length from 0 to 20 is one value short or more of the 21 required, so every one of them
    // must fail.
    for (std::size_t length = 0; length <= 20; ++length) {
        SCOPED_TRACE(length);
        // For example, length 5 reports 5, length 12 reports 17, and length 18 reports 18.
        const std::size_t reported = length < 10 ? length : (length <= 17 ? 17 : length);
        const std::string text = array_of(length);
        EXPECT_THAT(AuthzDecision::from_json(text),
                    ErrorIs(ErrorKind::Json, at_end("invalid length " + std::to_string(reported) +
                                                        ", expected struct AuthzDecision with 21 elements",
                                                    text)));
    }
    // Twenty-one values followed by one extra `null`.
    const std::string long_array = array_of(22);
    // The text ends in `,null]`, so column size minus 4 is the `n` where the 22nd value starts.
    EXPECT_THAT(AuthzDecision::from_json(long_array),
                ErrorIs(ErrorKind::Json,
                        "JSON error: trailing characters at line 1 column " + std::to_string(long_array.size() - 4)));
}

}  // namespace
}  // namespace orvane::core
