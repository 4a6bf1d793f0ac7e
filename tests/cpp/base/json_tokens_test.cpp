// The scanner against nlohmann's tokens: where it reads a text it must yield
// exactly nlohmann's tokens (kinds, values, offsets, flags, what follows the
// document); where it stops short, the reader must go on with nlohmann's
// tokens and end with its failure.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "base/record/json_record.hpp"
#include "base/record/json_tokens.hpp"

namespace {

using orvane::base::JsonTokens;
using orvane::base::kJsonMaxDepth;
using orvane::base::read_json_tokens;
using orvane::base::read_json_tokens_nlohmann;
using orvane::base::read_scanned_json_tokens;

// Compares two token reads field by field, so a failing check names the token and the field, then
// once more with operator== so that no field escapes the comparison.
void expect_same(const JsonTokens& got, const JsonTokens& want) {
    // The sizes are asserted equal before the loop indexes both sides.
    ASSERT_EQ(got.tokens.size(), want.tokens.size());
    for (std::size_t i = 0; i < got.tokens.size(); ++i) {
        SCOPED_TRACE("token " + std::to_string(i));
        const auto& a = got.tokens[i];
        const auto& b = want.tokens[i];
        EXPECT_EQ(a.kind, b.kind);
        EXPECT_EQ(a.boolean, b.boolean);
        EXPECT_EQ(a.number, b.number);
        EXPECT_EQ(a.floating, b.floating);
        EXPECT_EQ(a.text, b.text);
        EXPECT_EQ(a.definite, b.definite);
        EXPECT_EQ(a.start, b.start);
        EXPECT_EQ(a.end, b.end);
    }
    // The function stops here if only one side has a failure, so want.failure is never read empty
    // below.
    ASSERT_EQ(got.failure.has_value(), want.failure.has_value());
    if (got.failure) {
        EXPECT_EQ(got.failure->kind, want.failure->kind);
        EXPECT_EQ(got.failure->message, want.failure->message);
        EXPECT_EQ(got.failure->offset, want.failure->offset);
    }
    // trailing_at, the position of text after the document's value, must match too.
    EXPECT_EQ(got.trailing_at, want.trailing_at);
    EXPECT_TRUE(got == want);
}

// Opens depth arrays and closes them all: nested(2) is "[[]]".
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Nests depth maps, each under the key "k", with 0 at the core: nested_maps(2) is {"k":{"k":0}}.
std::string nested_maps(std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += R"({"k":)";
    text += "0";
    text += std::string(depth, '}');
    return text;
}

// Each case says whether read_scanned_json_tokens reads the text whole by itself. For example,
// depth kJsonMaxDepth is scanned and one level deeper is declined. Either way read_json_tokens
// must equal the nlohmann reference.
TEST(JsonTokens, ScannerYieldsNlohmannsTokensOrStopsShort) {
    const struct {
        std::string text;
        bool scanned;  // the scanner reads the whole document by itself
    } cases[] = {
        // containers
        {"{}", true},
        {"[]", true},
        {" { } ", true},
        {"[[],{},[[]],{\"a\":{}}]", true},
        {R"({"a":1,"b":[true,false,null],"c":{"d":"e"},"":""})", true},
        {" \t\n\r{ \"a\" \t:\n 1 ,\r\n\"b\" : [ 1 , -2 ,\t\"x\" ] , \"c\":{ } } \n", true},
        {nested(kJsonMaxDepth), true},
        {nested_maps(kJsonMaxDepth), true},
        {nested(kJsonMaxDepth + 1), false},
        {nested_maps(kJsonMaxDepth + 1), false},
        // literals
        {"true", true},
        {"false", true},
        {" null ", true},
        {"[true,false,null]", true},
        {"tru", false},
        {"nul", false},
        {"[nulL]", false},
        {"True", false},
        // integers: whatever fits 64 bits is an integer, anything longer a float
        {"0", true},
        {"-0", true},
        {"[0,-0,7,-1,10]", true},
        {"999999999999999999", true},
        {"-999999999999999999", true},
        {"[100000000000000000,-100000000000000000]", true},
        {"1000000000000000000", true},
        {"-1000000000000000000", true},
        {"[9223372036854775807]", true},
        {"18446744073709551615", true},
        {"18446744073709551616", true},
        {"99999999999999999999", true},
        {"123456789012345678901234567890", true},
        {"-9223372036854775808", true},
        {"-9223372036854775809", true},
        {"-18446744073709551616", true},
        // a digit after a leading zero is the next token
        {"01", true},
        {"-01", true},
        {"[00]", false},
        {"-", false},
        {"[-]", false},
        {"+1", false},
        {"[.5]", false},
        // fractions and exponents
        {"1.5", true},
        {"[1.]", false},
        {"1e3", true},
        {"[1E3]", true},
        {"[1e+3,1E-3,0.1,-2.5e-1]", true},
        {"-0.0", true},
        {"1e-400", true},
        {"4.9e-324", true},
        {"1e400", false},
        {"[-1e400]", false},
        {"[1e]", false},
        {"[1e+]", false},
        {"[1.e3]", false},
        // strings: printable ASCII, escapes and well-formed UTF-8
        {"\"\"", true},
        {"\" ~\"", true},
        {"{\" ~\":\"~ \"}", true},
        {"\"abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ\"", true},
        {"[\"0123456\",\"01234567\",\"012345678\",\"0123456789abcdef\"]", true},
        {"\"a\\\\b\"", true},
        {"\"a\\\"b\"", true},
        {"\"\\/\\b\\f\\n\\r\\t\"", true},
        {"\"\\u0041\\u00e9\\u20AC\\u0000\"", true},
        {"\"\\ud83d\\ude00\"", true},
        {"{\"\\u0061\":\"0123456789abcdef\\n\"}", true},
        {"\"0123456789abcdef\\n\"", true},
        {"\"caf\xC3\xA9\"", true},
        {"\"0123456789\xC3\xA9\"", true},
        {"\"\xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBF \xF4\x8F\xBF\xBF\"", true},
        {"\"\x7F\"", true},
        {"\"\\x\"", false},
        {"\"\\U0041\"", false},
        {"\"\\u00g1\"", false},
        {"\"\\u00\"", false},
        {"\"\\u00", false},
        {"\"\\", false},
        {"\"\\ud83d\"", false},
        {"\"\\ud83d\\u0041\"", false},
        {"\"\\ud83dx\"", false},
        {"\"\\ude00\"", false},
        {"\"\xC0\xAF\"", false},
        {"\"\xED\xA0\x80\"", false},
        {"\"\xF4\x90\x80\x80\"", false},
        {"\"\xF8\x88\x80\x80\x80\"", false},
        {"\"\xE2\x82\"", false},
        {"\"\xE2\x82", false},
        {"\"\x80\"", false},
        {"\"\xFF\"", false},
        {"\"\x1F\"", false},
        {std::string("\"a\0b\"", 5), false},
        {"\"tab\there\"", false},
        // what follows the document's value is nlohmann's to ignore and ours to report
        {"{} x", true},
        {"1 2", true},
        {"5x", true},
        {"5-", true},
        {"truex", true},
        {"[1]]", true},
        {"\"a\"\"b\"", true},
        {"null\n\t ", true},
        {"5.", false},
        {"5e", false},
        // syntax faults and truncated text
        {"", false},
        {"   ", false},
        {"{\"a\":", false},
        {"{\"a\"", false},
        {"{\"a\" 1}", false},
        {"{1:2}", false},
        {"{\"a\":1,}", false},
        {"[1,]", false},
        {"[1 2]", false},
        {"[1,", false},
        {"[", false},
        {"\"abc", false},
        {"\"0123456789abcdef", false},
        {",", false},
        {"]", false},
        {"{]", false},
        {"[}", false},
        {"\xEF\xBB\xBF{}", false},
        // faults after many tokens: the reader goes on with nlohmann's
        {R"({"a":[1,2,3,"x",{"b":null}],"c":"\q"})", false},
        {R"([{"k":"v"},{"k":"v"},{"k":"v"},tru])", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The nlohmann reader is the reference for every case, including those that end in a
        // failure.
        const JsonTokens reference = read_json_tokens_nlohmann(c.text);
        const auto scanned = read_scanned_json_tokens(c.text);
        // Wherever the scanner answers, the reference must report no failure, and the two reads
        // must agree in every field.
        EXPECT_EQ(scanned.has_value(), c.scanned);
        if (scanned) {
            EXPECT_FALSE(reference.failure.has_value());
            expect_same(*scanned, reference);
        }
        // The combined reader is checked on every case, whether the scanner took it or declined
        // it.
        expect_same(read_json_tokens(c.text), reference);
    }
}

TEST(JsonTokens, TokensOfAPlainDocument) {
    // Written out once, so that a shared mistake in both tokenizers shows.
    const std::string text = " {\"k\" : [-0, -12 ,true],\"s\":\"~\"}  ";
    // Offsets are byte positions into text, with the end exclusive: the map opens at 1 after the
    // leading space, "k" spans 2 to 5 with its quotes, and -12 spans 13 to 16.
    const auto plain = read_scanned_json_tokens(text);
    ASSERT_TRUE(plain.has_value());
    using orvane::base::TokenKind;
    // -0 reads as Unsigned 0, while -12 is a Negative holding 11, its magnitude minus one.
    // Container starts carry definite false and the other tokens true, and either closing bracket
    // is one End token.
    const struct {
        TokenKind kind;
        std::uint64_t number;
        std::string text;
        bool definite;
        std::uint64_t start;
        std::uint64_t end;
    } want[] = {
        {TokenKind::MapStart, 0, "", false, 1, 2},  {TokenKind::Text, 0, "k", true, 2, 5},
        {TokenKind::ArrayStart, 0, "", false, 8, 9}, {TokenKind::Unsigned, 0, "", true, 9, 11},
        {TokenKind::Negative, 11, "", true, 13, 16}, {TokenKind::Bool, 0, "", true, 18, 22},
        {TokenKind::End, 0, "", true, 22, 23},       {TokenKind::Text, 0, "s", true, 24, 27},
        {TokenKind::Text, 0, "~", true, 28, 31},     {TokenKind::End, 0, "", true, 31, 32},
    };
    ASSERT_EQ(plain->tokens.size(), std::size(want));
    for (std::size_t i = 0; i < std::size(want); ++i) {
        SCOPED_TRACE("token " + std::to_string(i));
        EXPECT_EQ(plain->tokens[i].kind, want[i].kind);
        EXPECT_EQ(plain->tokens[i].number, want[i].number);
        EXPECT_EQ(plain->tokens[i].text, want[i].text);
        EXPECT_EQ(plain->tokens[i].definite, want[i].definite);
        EXPECT_EQ(plain->tokens[i].start, want[i].start);
        EXPECT_EQ(plain->tokens[i].end, want[i].end);
    }
    // Token 5 is the literal true, whose boolean field the table above does not hold.
    EXPECT_TRUE(plain->tokens[5].boolean);
    // The two trailing spaces are only whitespace, so no text is reported after the document.
    EXPECT_FALSE(plain->trailing_at.has_value());
    expect_same(*plain, read_json_tokens_nlohmann(text));
}

TEST(JsonTokens, TokensOfEscapesAndNumbersBeyondShortIntegers) {
    // Written out once as well: the decoded texts and the values.
    const std::string text =
        R"(["a\"\\\/\b\f\n\r\t", "\u00e9\u20ac\ud83d\ude00\u0000", )" "\"caf\xC3\xA9\"" R"(, 1.5, -0.0, 1e-400,)"
        R"( 18446744073709551615, 18446744073709551616, -9223372036854775808, -9223372036854775809])";
    const auto scanned = read_scanned_json_tokens(text);
    ASSERT_TRUE(scanned.has_value());
    using orvane::base::TokenKind;
    // Twelve tokens: the array start, three strings, seven numbers and the End.
    ASSERT_EQ(scanned->tokens.size(), 12u);
    const auto& t = scanned->tokens;
    EXPECT_EQ(t[1].text, "a\"\\/\b\f\n\r\t");
    EXPECT_EQ(t[2].text, std::string("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\0", 10));
    EXPECT_EQ(t[3].text, "caf\xC3\xA9");
    EXPECT_EQ(t[4].kind, TokenKind::Float);
    EXPECT_EQ(t[4].floating, 1.5);
    // -0.0 is a Float and keeps its sign, unlike the integer -0 above; 1e-400 underflows to
    // positive zero.
    EXPECT_EQ(t[5].kind, TokenKind::Float);
    EXPECT_TRUE(t[5].floating == 0.0 && std::signbit(t[5].floating));
    EXPECT_EQ(t[6].kind, TokenKind::Float);
    EXPECT_TRUE(t[6].floating == 0.0 && !std::signbit(t[6].floating));
    // UINT64_MAX is the largest Unsigned, and one more becomes a Float. -9223372036854775808 still
    // fits as a Negative holding INT64_MAX, its magnitude minus one, while one below it becomes a
    // Float that rounds to -2^63.
    EXPECT_EQ(t[7].kind, TokenKind::Unsigned);
    EXPECT_EQ(t[7].number, UINT64_MAX);
    EXPECT_EQ(t[8].kind, TokenKind::Float);
    EXPECT_EQ(t[8].floating, 18446744073709551616.0);
    EXPECT_EQ(t[9].kind, TokenKind::Negative);
    EXPECT_EQ(t[9].number, std::uint64_t{INT64_MAX});
    EXPECT_EQ(t[10].kind, TokenKind::Float);
    EXPECT_EQ(t[10].floating, -9223372036854775808.0);
    // Each string token spans its quotes, escapes included.
    EXPECT_EQ(t[1].start, 1u);
    // The first string runs from its opening quote at 1 to 20, one past its closing quote at 19.
    EXPECT_EQ(t[1].end, 20u);
    expect_same(*scanned, read_json_tokens_nlohmann(text));
}

// An evidence bundle as the library writes it, and a configuration written by
// hand with every kind of whitespace.
constexpr std::string_view kBundle =
    R"({"bundle_id":"urn:evidence:36fb3b5c079d9012f058a09eb8e72a01","generated_at":"2026-12-16T23:53:44.110109516Z",)"
    R"("issuer_did":"did:key:z6MkfRx6g8qkMi2fAYYfc8mrraZasV4JMaj22kUp7CvN8rSq","correlation_id":"urn:vc:orvane:invoice-4711",)"
    R"("subject_did":"did:key:z6MkiaC3MBexg2cJFGfMbudDhMssCwcsxZ4kwrCjAkTPjn98","window_start":null,"window_end":null,)"
    R"("decisions":[{"id":"urn:adr:08f957bf068a02eb5ccfd0872f262b78","seq":0,"timestamp":"2026-12-16T23:53:44.109767465Z",)"
    R"("kind":"verify_rooted","decision":"allow","subject_did":"did:key:z6MkiaC3MBexg2cJFGfMbudDhMssCwcsxZ4kwrCjAkTPjn98",)"
    R"("root_agent_did":"","issuer_did":"","vc_id":"","action":null,"depth":0,"max_depth":0,"signals":[],"reason":null},)"
    R"({"id":"urn:adr:9ca2cbc1a2d418058f92b36cac6a6d81","seq":1,"timestamp":"2026-12-16T23:53:44.109780760Z",)"
    R"("kind":"verify_rooted","decision":"deny","subject_did":"did:key:z6MkiaC3MBexg2cJFGfMbudDhMssCwcsxZ4kwrCjAkTPjn98",)"
    R"("root_agent_did":"","issuer_did":"","vc_id":"","action":null,"depth":0,"max_depth":0,"signals":["action_denied"],)"
    R"("reason":"'refund' is not granted"}],"decisions_head":"432627f67bd7bd4c618f480a4026ad2572c5d9ec16be3d1f36eb6acc64c8d338",)"
    R"("stream_checkpoint":{"count":2,"head":"432627f67bd7bd4c618f480a4026ad2572c5d9ec16be3d1f36eb6acc64c8d338",)"
    R"("issuer_did":"did:key:z6MkfRx6g8qkMi2fAYYfc8mrraZasV4JMaj22kUp7CvN8rSq",)"
    R"("signature":"KKZS9HIdMOOaewMfDtBfml1cUsa2LyBf/t0/0wvPH8ZqKL+59Ij0bRyRvChvsUBeQr8JRPhoOq0i1pI4itlXBA=="},)"
    R"("custody":[{"org_id":"did:key:z6MkuTCUs51djArxTjQCxdgjeYnxyDrDR9WMWdE9PG5oT2bK","seq":0,)"
    R"("timestamp":"2026-12-16T23:53:44.109074765Z","commitment":"8e5a161b0afa9de8adbd32566cacb3d22908795de08499d47bc4eda3b4d1bd18"}],)"
    R"("custody_root":"c6fff89ac0dc9d30ad5d3aae391f1b1cf50962b5bf8868786aea486b63f9a228",)"
    R"("signature":"b+I+Q6kucxMCk7X05d5/l9ZUfprhaNTBr7nKILBYc1pdhGvFTeG5cApcKyfeHjO3YHs/jnO+quLS0L+kIN1yCQ=="})";

// Mixes CRLF, tabs and spaces, a negative and an eighteen-digit integer, empty and nested arrays,
// and each of the three literals.
constexpr std::string_view kConfig =
    "{\r\n  \"version\": 3,\n\t\"anchors\": [\n    {\"did\": \"did:web:acme.example\", \"weight\": -17},\n"
    "    {\"did\": \"did:web:globex.example\", \"weight\": 999999999999999999}\n  ],\n"
    "  \"limits\": {\"max_depth\": 4, \"ttl_secs\": 3600, \"strict\": true, \"note\": null},\n"
    "  \"tools\": [[\"search\", \"mail\"], [], [\"pay\"]]\n}\n";

// Replaces, inserts, erases, cuts or repeats bytes, leaning on the bytes that
// decide between the two tokenizers.
std::string mutate(std::string text, std::mt19937& random) {
    // Structural characters, escape and number characters, letters of the literals, and a few
    // non-ASCII and control bytes.
    static constexpr std::string_view kBytes =
        "{}[]:,\"\\ \t\n\r0123456789-+.eEtrufalsn~\x7F\x1F\xC3\xA9\xEF\xBB\xBF";
    // pick(n) returns a value below n, or 0 when n is 0, so an emptied text still yields a
    // position.
    const auto pick = [&random](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(random() % n); };
    // One to three edits per text.
    const std::size_t edits = 1 + pick(3);
    for (std::size_t i = 0; i < edits; ++i) {
        // at runs from 0 to text.size() inclusive, so an insert may land after the last byte; a
        // replace at that position is skipped.
        const std::size_t at = pick(text.size() + 1);
        switch (pick(6)) {
        case 0:
            if (at < text.size()) text[at] = kBytes[pick(kBytes.size())];
            break;
        case 1: text.insert(at, 1, kBytes[pick(kBytes.size())]); break;
        // erase and substr clamp their count to what remains, so cuts and copies near the end stay
        // in range.
        case 2: text.erase(at, 1 + pick(8)); break;
        // Truncates the text at at, which may empty it.
        case 3: text.resize(at); break;
        // Copies up to 40 bytes from a random position to at; the substring is built before insert
        // changes the text.
        case 4: text.insert(at, text.substr(pick(text.size() + 1), 1 + pick(40))); break;
        default: text.insert(at, std::string(1 + pick(3), ' ')); break;
        }
    }
    return text;
}

TEST(JsonTokens, ReaderAgreesWithNlohmannOnMutatedRecords) {
    // A fixed seed makes the 6000 mutations the same on every run, so a failing index can be
    // reproduced.
    std::mt19937 random(20261216);
    const std::string_view seeds[] = {kBundle, kConfig};
    std::size_t scanned = 0;
    std::size_t declined = 0;
    for (int i = 0; i < 6000; ++i) {
        // Even iterations mutate the bundle and odd ones the configuration.
        const std::string text = mutate(std::string(seeds[i % 2]), random);
        const JsonTokens reference = read_json_tokens_nlohmann(text);
        const JsonTokens got = read_json_tokens(text);
        // On the first disagreement the text is printed and the field-by-field compare shows where
        // it differs; returning then keeps one bad case from flooding the log.
        if (!(got == reference)) {
            ADD_FAILURE() << "tokens differ for mutation " << i << ": " << text;
            expect_same(got, reference);
            return;
        }
        // Agreement is already checked; this only records whether the scanner alone read the text
        // or declined it.
        if (read_scanned_json_tokens(text))
            ++scanned;
        else
            ++declined;
    }
    // Both ways must be well exercised for the comparison to mean anything.
    EXPECT_GT(scanned, 1000u);
    // More than 1000 of each out of 6000 shows that both the scanning path and the fallback were
    // compared.
    EXPECT_GT(declined, 1000u);
}

}  // namespace
