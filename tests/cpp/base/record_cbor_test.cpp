/*
 * Pins the CBOR writer and reader for the record types in record_fixtures. It covers exact bytes
 * for integers, texts, floats and maps, round trips, the lenient forms the reader accepts, and the
 * precise error each bad input yields. Inputs are written as hex text, often joined from pieces
 * made by text_item, and read back through from_cbor. describe flattens each failure into one
 * string holding the error kind, an optional byte offset and the message, and failure<T> gives
 * "<read>" when the input parses, so every case is a single string comparison.
 */
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>

#include "base/hex.hpp"
#include "base/record/cbor_record.hpp"
#include "record_fixtures.hpp"

namespace {

using namespace fixtures;
using orvane::base::CborError;
using orvane::base::from_cbor;
using orvane::base::hex_decode;
using orvane::base::hex_encode;
using orvane::base::to_cbor;

// Spaces are dropped so long inputs can be grouped by item. A bad hex literal records a test
// failure and yields empty bytes, which the reader then refuses as unexpected end of input rather
// than the test stopping.
Bytes hex(std::string_view text) {
    std::string digits;
    for (const char c : text) {
        if (c != ' ') digits += c;
    }
    auto bytes = hex_decode(digits);
    EXPECT_TRUE(bytes) << text;
    return bytes.value_or(Bytes{});
}

std::string text_item(std::string_view text) {
    // Test-side encoder of a definite text string, for building inputs.
    Bytes out = to_cbor(std::string(text));
    return hex_encode(out);
}

// The failure written the way the system's error message writes it.
std::string describe(const CborError& error) {
    // Only Semantic errors show their offset as present or absent. Syntax prints 0 when the offset
    // is missing, and the Semantic case leaves the switch to share the formatting below.
    switch (error.kind) {
    case CborError::Kind::Io: return "Io(" + error.message + ")";
    case CborError::Kind::Syntax: return "Syntax(" + std::to_string(error.offset.value_or(0)) + ")";
    case CborError::Kind::RecursionLimitExceeded: return "RecursionLimitExceeded";
    case CborError::Kind::Semantic: break;
    }
    const std::string where = error.offset ? "Some(" + std::to_string(*error.offset) + ")" : "None";
    return "Semantic(" + where + ", " + error.message + ")";
}

template <class T>
std::string failure(const Bytes& input) {
    // Returning "<read>" on success lets success and each failure be checked by the same string
    // comparison.
    auto result = from_cbor<T>(input);
    if (result) return "<read>";
    return describe(result.error());
}

TEST(CborRecordWrite, ExactBytes) {
    // The whole encoding of a Gate is pinned byte for byte, so any change in member order or
    // header width shows up here.
    EXPECT_EQ(hex_encode(to_cbor(Gate{"approval", "x"})), "a2646b696e6468617070726f76616c64746f6f6c6178");
    const struct {
        std::int64_t value;
        const char* bytes;
    } integers[] = {
        {0, "00"},       {23, "17"},        {24, "1818"},          {255, "18ff"},
        {256, "190100"}, {65535, "19ffff"}, {65536, "1a00010000"}, {4294967296, "1b0000000100000000"},
        {-1, "20"},      {-24, "37"},       {-25, "3818"},         {-257, "390100"},
    };
    // The pairs sit at each boundary where the head grows: 23 takes one byte and 24 two, 255 two
    // and 256 three, 65535 three and 65536 five, and 2^32 nine. The negatives mirror this, with
    // -24 in one byte, -25 in two and -257 in three.
    for (const auto& c : integers) EXPECT_EQ(hex_encode(to_cbor(c.value)), c.bytes) << c.value;
    // For texts only the head is checked, at the same thresholds: lengths 23, 24 and 256 give
    // one-, two- and three-byte heads.
    EXPECT_EQ(hex_encode(to_cbor(std::string(23, 'a'))).substr(0, 2), "77");
    EXPECT_EQ(hex_encode(to_cbor(std::string(24, 'a'))).substr(0, 4), "7818");
    EXPECT_EQ(hex_encode(to_cbor(std::string(256, 'a'))).substr(0, 6), "790100");
    const struct {
        double value;
        const char* bytes;
    } floats[] = {{1.5, "f93e00"},
                  {0.0, "f90000"},
                  {100000.0, "fa47c35000"},
                  {1.1, "fb3ff199999999999a"},
                  // Beyond float's range: straight to the double width, never through a float.
                  {1e300, "fb7e37e43c8800759c"},
                  {-1e39, "fbc8078287f49c4a1d"},
                  {std::numeric_limits<double>::infinity(), "f97c00"}};
    // Each float takes the smallest width that holds it exactly. 1.5, 0.0 and infinity take three
    // bytes and 100000.0 takes five. 1.1 takes nine, since no narrower width holds it exactly.
    for (const auto& c : floats) EXPECT_EQ(hex_encode(to_cbor(c.value)), c.bytes) << c.value;
}

TEST(CborRecordWrite, FlattenedRecordsAreIndefiniteMaps) {
    Subject s = sample_subject();
    s.claims.on_behalf_of = sample_principal();
    const Bytes bytes = to_cbor(s);
    // The flattened subject opens with 0xBF and closes with 0xFF, the indefinite-length map
    // markers.
    EXPECT_EQ(bytes.front(), 0xBF);
    EXPECT_EQ(bytes.back(), 0xFF);
    // The nested principal is definite: seven entries for a human with the asserted source.
    const std::string all = hex_encode(bytes);
    EXPECT_NE(all.find(text_item("on_behalf_of") + "a7"), std::string::npos);
    // budget_usd is followed directly by the null value, the same byte the failure table below
    // reports as null.
    EXPECT_NE(all.find(text_item("budget_usd") + "f6"), std::string::npos);

    Document doc;
    doc.id = "d";
    // A Document with only id set writes four members in this order: an empty @context, the id,
    // the epoch as created, and a null status.
    EXPECT_EQ(hex_encode(to_cbor(doc)), "a4" + text_item("@context") + "80" + text_item("id") + text_item("d") +
                                            text_item("created") + text_item("1970-01-01T00:00:00Z") +
                                            text_item("status") + "f6");
}

TEST(CborRecordRead, RoundTripsAndLenientForms) {
    Subject s = sample_subject();
    s.claims.on_behalf_of = sample_principal();
    s.claims.required_gates = {Gate{"approval", "mail"}};
    s.claims.resources = std::vector<std::string>{};
    // The extra members set here make the round trip cover a principal, a gate list and a
    // resources list that is present but empty.
    auto back = from_cbor<Subject>(to_cbor(s));
    ASSERT_TRUE(back) << describe(back.error());
    EXPECT_EQ(*back, s);

    // Byte-string keys, tags, indefinite maps and chunked texts read like their
    // plain forms; unknown keys are skipped with their values; what follows the
    // first item is left alone.
    const std::string gate =
        "bf"
        "446b696e64"
        "c0"
        "7f"
        "626170"
        "60"
        "6670726f76616c"
        "ff"
        "627a7a"
        "82"
        "01"
        "a1"
        "6161"
        "f6"
        "d818"
        "64746f6f6c"
        "d820"
        "6178"
        "ff"
        "ffff00";
    auto read = from_cbor<Gate>(hex(gate));
    ASSERT_TRUE(read) << describe(read.error());
    EXPECT_EQ(*read, (Gate{"approval", "x"}));

    // Enumerations: text, or a one-entry map whose value is consumed.
    auto key = from_cbor<Key>(hex("a2" + text_item("algorithm") + "a1" + text_item("P256") + "a1" + "0000" +
                                  text_item("bytes") + text_item("AB")));
    ASSERT_TRUE(key) << describe(key.error());
    EXPECT_EQ(key->algorithm, Algorithm::P256);
    EXPECT_EQ(key->bytes, Bytes{0xAB});

    // The principal's required members given by position.
    const std::string principal =
        "a5"
        "00" +
        text_item("p") + "03" + text_item("i") + "04" + text_item("s") + "05" + text_item("2020-01-01T00:00:00Z") +
        "06" + text_item("2020-01-02T00:00:00+01:00");
    auto subject =
        from_cbor<Subject>(hex("a6" + text_item("id") + text_item("a") + text_item("tools") + "80" +
                               text_item("max_delegation_depth") + "01" + text_item("valid_for_secs") + "02" +
                               text_item("autonomy_level") + "03" + text_item("on_behalf_of") + principal));
    ASSERT_TRUE(subject) << describe(subject.error());
    ASSERT_TRUE(subject->claims.on_behalf_of);
    // The last date given, with its +01:00 offset, is read as expires_at. Midnight of 2020-01-02
    // at +01:00 is 23:00 UTC the day before: 1,577,836,800 + 86,400 − 3,600 = 1,577,919,600.
    EXPECT_EQ(subject->claims.on_behalf_of->expires_at.unix_seconds, 1'577'919'600);
}

// Chunked texts are put together in one buffer: each key and value must
// keep its own text, whatever is read after it.
TEST(CborRecordRead, ChunkedKeysAndValuesEachKeepTheirText) {
    auto gate = from_cbor<Gate>(hex("bf 64 6b696e64 7f 61 61 61 62 ff 64 746f6f6c 7f 61 63 ff ff"));
    ASSERT_TRUE(gate) << describe(gate.error());
    EXPECT_EQ(*gate, (Gate{"ab", "c"}));

    auto labels = from_cbor<Labels>(hex("a1" + text_item("counts") + "a2 7f 6163 6164 ff 01 7f 6161 6162 ff 02"));
    ASSERT_TRUE(labels) << describe(labels.error());
    // Each chunked key is joined before the map checks it, so the entries come out keyed by their
    // joined texts.
    EXPECT_EQ(labels->counts, (std::map<std::string, std::uint32_t>{{"ab", 2}, {"cd", 1}}));
    // Two keys chunked from the same pieces collide as one key, and the duplicate is named by its
    // joined text.
    EXPECT_EQ(failure<Labels>(hex("a1" + text_item("counts") + "a2 7f 6161 6162 ff 01 7f 6161 6162 ff 02")),
              "Semantic(None, duplicate key `ab`)");
}

TEST(CborRecordRead, FailuresInTheDecoderForms) {
    const std::string kind = text_item("kind");
    const std::string tool = text_item("tool");
    const struct {
        std::string input;
        std::string failure;
    } cases[] = {
        {"a1" + kind + "6161", "Semantic(None, missing field `tool`)"},
        {"a3" + kind + "6161" + kind + "6162" + tool + "6178", "Semantic(None, duplicate field `kind`)"},
        {"a2" + kind + "05" + tool + "6178", "Semantic(None, invalid type: integer `5`, expected string)"},
        {"a2" + kind + "20" + tool + "6178", "Semantic(None, invalid type: integer `-1`, expected string)"},
        {"a2" + kind + "f6" + tool + "6178", "Semantic(None, invalid type: null, expected string)"},
        {"a2" + kind + "4161" + tool + "6178", "Semantic(None, invalid type: bytes, expected string)"},
        {"a2" + kind + "f93e00" + tool + "6178", "Semantic(None, invalid type: floating point `1.5`, expected string)"},
        {"a10101", "Semantic(None, invalid type: integer `1`, expected str or bytes)"},
        {"a1"
         "7f6161ff"
         "01",
         "Semantic(None, invalid type: string, expected str or bytes)"},
        {"82616161", "Semantic(None, invalid type: sequence, expected map)"},
        {"f6", "Semantic(None, invalid type: null, expected map)"},
        {"f7", "Semantic(None, invalid type: undefined, expected map)"},
        {"a2" + kind + "6161", "Io(unexpected end of input)"},
        {"a2646b69", "Io(unexpected end of input)"},
        {"", "Io(unexpected end of input)"},
        {"a2" + kind +
             "7b8000000000000000"
             "61",
         "Io(unexpected end of input)"},
        {"a2" + kind + "62fffe" + tool + "6178", "Syntax(6)"},
        {"a2" + kind +
             "7f"
             "61ff"
             "ff" +
             tool + "6178",
         "Syntax(7)"},
        {"a2" + kind +
             "7f"
             "4161"
             "ff" +
             tool + "6178",
         "Syntax(7)"},
        {"ff", "Syntax(0)"},
        {"a1ff", "Syntax(1)"},
        {"bf" + kind + "ff", "Syntax(6)"},
        {"1c", "Syntax(0)"},
        {"f81f", "Syntax(0)"},
        {"a2" + kind + "e0", "Semantic(Some(6), unknown simple value)"},
        {"a2" + kind + "f820", "Semantic(Some(6), unknown simple value)"},
        {"c0ff", "Syntax(1)"},
    };
    // Offsets in Syntax and Semantic errors count from the start of the input, so they point at
    // the item that broke. The Io cases cover input that ends early, including a text whose
    // declared length runs past the end.
    for (const auto& c : cases) EXPECT_EQ(failure<Gate>(hex(c.input)), c.failure) << c.input;
}

TEST(CborRecordRead, HostileShapesAreBounded) {
    const std::string head = "a3" + text_item("kind") + "6161" + text_item("tool") + "6178" + "617a";
    const auto deep = [&](std::size_t levels) {
        std::string out = head;
        for (std::size_t i = 0; i < levels; ++i) out += "81";
        return out + "00";
    };
    // deep(levels) adds an unknown third member whose value nests that many arrays around one
    // integer. The unknown member is skipped when it is shallow enough: 255 levels still read, 256
    // hit the limit, and far deeper input gets the same refusal.
    EXPECT_EQ(failure<Gate>(hex(deep(255))), "<read>");
    EXPECT_EQ(failure<Gate>(hex(deep(256))), "RecursionLimitExceeded");
    EXPECT_EQ(failure<Gate>(hex(deep(10'000))), "RecursionLimitExceeded");
    // Declared lengths far beyond the input are never trusted.
    for (const char* huge : {"9b7fffffffffffffff00", "bb7fffffffffffffff0000", "5b800000000000000061",
                             "7b800000000000000061", "9bffffffffffffffff", "5f5b7fffffffffffffff00"}) {
        // Each of the six huge heads is followed by little or no data and must end as truncated
        // input.
        EXPECT_EQ(failure<Gate>(hex(head + huge)), "Io(unexpected end of input)") << huge;
    }
    // Keys and dates live in scratch: 4096 bytes at most.
    const std::string long_key =
        "79"
        "1388" +
        std::string(2 * 5000, '6');
    // A 5000-byte key does not fit the scratch, so it is reported as a text of the wrong type
    // rather than read as a key.
    EXPECT_EQ(failure<Gate>(hex("a1" + long_key + "00")),
              "Semantic(None, invalid type: string, expected str or bytes)");
    const std::string fits =
        "79"
        "1000" +
        std::string(2 * 4096, '6');
    // Exactly 4096 bytes still fits. The key is read, matches no member, its value is skipped, and
    // the failure moves on to the missing kind.
    EXPECT_EQ(failure<Gate>(hex("a1" + fits + "00")), "Semantic(None, missing field `kind`)");
    const std::string doc_head =
        "a3" + text_item("@context") + "80" + text_item("id") + text_item("d") + text_item("created");
    // The same scratch bound applies to dates, so a 5000-byte created text is refused as a text of
    // the wrong type.
    EXPECT_EQ(failure<Document>(hex(doc_head +
                                    "79"
                                    "1388" +
                                    std::string(2 * 5000, '3'))),
              "Semantic(None, invalid type: string, expected str)");
    EXPECT_EQ(failure<Document>(hex(doc_head + "01")), "Semantic(None, invalid type: integer `1`, expected str)");
    // A text that fits but is not a date fails in the date parsing, not in the type check.
    EXPECT_EQ(failure<Document>(hex(doc_head + text_item("yesterday"))),
              "Semantic(None, input contains invalid characters)");
}

TEST(CborRecordRead, ValuesOfTheWrongKind) {
    const std::string algorithm = text_item("algorithm");
    const std::string bytes = text_item("bytes") + text_item("ab");
    // Of the map forms, only a definite one-entry map stands for a variant; indefinite maps and
    // two-entry maps are refused as maps. Chunked text, which Gate's members accept, is refused as
    // a variant name.
    const struct {
        std::string value;
        std::string failure;
    } enums[] = {
        {text_item("P384"), "Semantic(None, unknown variant `P384`, expected `Ed25519` or `P256`)"},
        {"f6", "Semantic(None, invalid type: null, expected enum)"},
        {"bf" + text_item("P256") + "f6ff", "Semantic(None, invalid type: map, expected enum)"},
        {"a2" + text_item("P256") + "f6" + text_item("x") + "f6", "Semantic(None, invalid type: map, expected enum)"},
        {"a1"
         "01"
         "f6",
         "Semantic(None, invalid type: integer `1`, expected str or bytes)"},
        {"79"
         "1388" +
             std::string(2 * 5000, '6'),
         "Semantic(None, invalid type: string, expected str or bytes)"},
        {"7f"
         "6450323536"
         "ff",
         "Semantic(None, invalid type: string, expected str or bytes)"},
    };
    for (const auto& c : enums) {
        // Each value goes in the algorithm slot of a Key whose bytes are valid, so the failure can
        // only come from the enumeration.
        EXPECT_EQ(failure<Key>(hex("a2" + algorithm + c.value + bytes)), c.failure) << c.value;
    }

    // tail ends with the autonomy_level key, so each case appends that member's value last.
    const std::string tail =
        text_item("max_delegation_depth") + "01" + text_item("valid_for_secs") + "02" + text_item("autonomy_level");
    // These cases show that integer keys are refused at the Subject's top level, though the
    // principal above took them by position. autonomy_level must fit a u8, so both 256 and -1
    // fail, with the value quoted in the message.
    const struct {
        std::string members;
        std::string failure;
    } subjects[] = {
        {"a1"
         "01"
         "00",
         "Semantic(None, invalid type: integer `1`, expected str or bytes)"},
        {"a1" + text_item("tools") + "80", "Semantic(None, missing field `id`)"},
        {"a5" + text_item("id") + "6161" + text_item("tools") + "80" + tail + "190100",
         "Semantic(None, invalid value: integer `256`, expected u8)"},
        {"a5" + text_item("id") + "6161" + text_item("tools") + "80" + tail + "20",
         "Semantic(None, invalid value: integer `-1`, expected u8)"},
        {"a5" + text_item("id") + "6161" + text_item("tools") + "f6" + tail + "00",
         "Semantic(None, invalid type: Option value, expected a sequence)"},
        {"a6" + text_item("id") + "6161" + text_item("tools") + "80" + text_item("accountability_source") + "a1" +
             text_item("policy") + "f6" + tail + "00",
         "Semantic(None, invalid type: Option value, expected unit)"},
        {"a6" + text_item("id") + "6161" + text_item("tools") + "80" + text_item("accountability_source") + "a1" +
             "05"
             "a0" +
             tail + "00",
         "Semantic(None, invalid value: integer `5`, expected variant index 0 <= i < 3)"},
        {"a6" + text_item("id") + "6161" + text_item("tools") + "80" + text_item("on_behalf_of") +
             "a1"
             "20"
             "00" +
             tail + "00",
         "Semantic(None, invalid type: integer `-1`, expected field identifier)"},
    };
    for (const auto& c : subjects) EXPECT_EQ(failure<Subject>(hex(c.members)), c.failure) << c.members;

    // Inside buffered members a byte string holding UTF-8 stands for text.
    auto gate_bytes = from_cbor<Subject>(hex("a6" + text_item("id") + "6161" + text_item("tools") + "80" +
                                             text_item("required_gates") +
                                             "81"
                                             "a2"
                                             "00"
                                             "4161"
                                             "01"
                                             "40" +
                                             tail + "00"));
    ASSERT_TRUE(gate_bytes) << describe(gate_bytes.error());
    // A gate given by position with byte-string members reads as a gate with kind a and an empty
    // tool.
    EXPECT_EQ(gate_bytes->claims.required_gates, (std::vector<Gate>{{"a", ""}}));
    // A byte string that cannot be read as text fails as a byte array where a string was expected.
    EXPECT_EQ(
        failure<Subject>(hex("a6" + text_item("id") + "6161" + text_item("tools") + "80" + text_item("required_gates") +
                             "81"
                             "82"
                             "41ff"
                             "40" +
                             tail + "00")),
        "Semantic(None, invalid value: byte array, expected a string)");

    // A byte string where a list belongs is a list of small integers.
    EXPECT_EQ(from_cbor<std::vector<std::uint8_t>>(hex("43010203")).value(), (std::vector<std::uint8_t>{1, 2, 3}));
    // An empty byte string is an empty list of any element type. A non-empty one offers integers,
    // which cannot become a Gate.
    EXPECT_TRUE(from_cbor<std::vector<Gate>>(hex("40")).value().empty());
    EXPECT_EQ(describe(from_cbor<std::vector<Gate>>(hex("4105")).error()),
              "Semantic(None, invalid type: integer `5`, expected struct Gate)");

    auto policy = from_cbor<Subject>(hex("a6" + text_item("id") + "6161" + text_item("tools") + "80" +
                                         text_item("accountability_source") +
                                         "a1"
                                         "42706f"
                                         "a0" +
                                         tail + "00"));
    EXPECT_FALSE(policy);  // "po" is no variant
    auto attested = from_cbor<Subject>(hex("a6" + text_item("id") + "6161" + text_item("tools") + "80" +
                                           text_item("accountability_source") +
                                           "a1"
                                           "02"
                                           "a0" +
                                           tail + "00"));
    ASSERT_TRUE(attested) << describe(attested.error());
    // Variant index 2 given as an integer key selects Attested, while bytes in the same slot were
    // refused above.
    EXPECT_EQ(attested->claims.accountability_source, Origin::Attested);
}

}  // namespace
