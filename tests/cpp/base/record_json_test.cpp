/*
 * Pins the JSON record reader and writer to exact text: written field order and presence,
 * escaping, double formatting, the input forms accepted, and the wording and line and column of
 * each error. failure<T> turns a read into its error text, so each case compares one string.
 * Columns are 1-based and point at the character where the reader stopped. For failures found
 * after a record's members are held, that is the closing brace.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/record/json_record.hpp"
#include "record_fixtures.hpp"

namespace {

using namespace fixtures;
using orvane::base::from_json_text;
using orvane::base::from_json_value;
using orvane::base::JsonStyle;
using orvane::base::parse_json_value;
using orvane::base::to_json_text;
using orvane::base::to_json_value;

// Returns "<read>" on success, so a case that expects an error still yields a comparable string
// when the read goes through.
template <class T>
std::string failure(std::string_view text) {
    auto result = from_json_text<T>(text);
    if (result) return "<read>";
    return result.error().to_string();
}

TEST(JsonRecordWrite, CompactFollowsDeclarationOrder) {
    // Fields come out in Record tuple order, not sorted, with no spaces.
    EXPECT_EQ(to_json_text(Gate{"approval", "x"}), R"({"kind":"approval","tool":"x"})");
    Key key{Algorithm::P256, {0xAB, 0x01}};
    EXPECT_EQ(to_json_text(key), R"({"algorithm":"P256","bytes":"ab01"})");
}

TEST(JsonRecordWrite, PrettyLayout) {
    Document doc;
    doc.context = {"a"};
    doc.id = "d";
    // Half a second is written with three fractional digits. status is absent and has no
    // omit_when_absent, so it is written as null, while format at its default is left out.
    doc.created = Instant{0, 500'000'000};
    EXPECT_EQ(to_json_text(doc, JsonStyle::Pretty),
              "{\n  \"@context\": [\n    \"a\"\n  ],\n  \"id\": \"d\",\n"
              "  \"created\": \"1970-01-01T00:00:00.500Z\",\n  \"status\": null\n}");
    // An empty list is written "[]" on one line, a nested record indents one more two-space level,
    // and a non-default format appears under its wire name.
    doc.context.clear();
    doc.status = Status{"u#1", "T", "revocation", 1, "u"};
    doc.format = Format::SdJwt;
    EXPECT_EQ(to_json_text(doc, JsonStyle::Pretty),
              "{\n  \"@context\": [],\n  \"id\": \"d\",\n  \"created\": \"1970-01-01T00:00:00.500Z\",\n"
              "  \"status\": {\n    \"id\": \"u#1\",\n    \"type\": \"T\",\n    \"status_purpose\": \"revocation\",\n"
              "    \"status_list_index\": 1,\n    \"status_list_credential\": \"u\"\n  },\n"
              "  \"format\": \"sd-jwt-vc\"\n}");
    // An empty object stays "{}", with no line break inside.
    EXPECT_EQ(to_json_text(nlohmann::json::object(), JsonStyle::Pretty), "{}");
}

TEST(JsonRecordWrite, EscapesOnlyWhatJsonRequires) {
    const struct {
        std::string text;
        std::string written;
    } cases[] = {
        {"plain", R"("plain")"},
        {"quote\" back\\", R"("quote\" back\\")"},
        {"\n\t\r\b\f", R"("\n\t\r\b\f")"},
        {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
        {"caf\xC3\xA9 \xE2\x82\xAC /", "\"caf\xC3\xA9 \xE2\x82\xAC /\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_json_text(Gate{c.text, ""}), "{\"kind\":" + c.written + ",\"tool\":\"\"}") << c.written;
    }
}

// Integral values keep a ".0". Plain decimal is used up to 1e15 and exponent form from 1e16. Small
// values stay plain down to 0.00001 and switch to exponent form at 1e-6.
TEST(JsonRecordWrite, DoublesAreValidJsonInSerdeLayout) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.0, "0.0"},       {-0.0, "-0.0"},  // once written "-.0", which is not JSON
        {1.5, "1.5"},       {-1.5, "-1.5"},       {1e15, "1000000000000000.0"},
        {1e16, "1e16"},     {0.0001, "0.0001"},   {0.00001, "0.00001"},
        {0.000001, "1e-6"}, {-5e-324, "-5e-324"}, {1.7976931348623157e308, "1.7976931348623157e308"},
    };
    for (const auto& c : cases) EXPECT_EQ(orvane::base::format_double(c.value), c.text) << c.value;
}

TEST(JsonRecordWrite, FlattenedFieldsAndPresenceRules) {
    // With no optional claims set, resources, accountability_source, on_behalf_of and
    // required_gates are all left out, while budget_usd and model_version print null, because they
    // lack omit_when_absent.
    Subject s = sample_subject();
    EXPECT_EQ(to_json_text(s),
              R"({"id":"did:key:z6Mk","tools":["search","mail"],"budget_usd":null,"max_delegation_depth":2,)"
              R"("valid_for_secs":3600,"autonomy_level":1,"model_version":null})");
    s.claims.resources = std::vector<std::string>{};
    s.claims.accountability_source = Origin::Policy;
    s.claims.required_gates = {Gate{"approval", "mail"}};
    Principal p = sample_principal();
    p.kind = Kind::Workload;
    s.claims.on_behalf_of = p;
    // An empty resources list is now written, since only absence omits it. Policy and one gate
    // make accountability_source and required_gates appear. In the principal, kind appears because
    // it is Workload, entitlement_source stays omitted at Asserted, and resource_authority is
    // written as [].
    EXPECT_EQ(to_json_text(s),
              R"({"id":"did:key:z6Mk","tools":["search","mail"],"resources":[],"budget_usd":null,)"
              R"("max_delegation_depth":2,"valid_for_secs":3600,"autonomy_level":1,"model_version":null,)"
              R"("accountability_source":"policy","on_behalf_of":{"principal_did":"did:web:idp","kind":"workload",)"
              R"("issuer":"https://idp","subject":"alice","authorized_at":"2023-11-14T22:13:20Z",)"
              R"("expires_at":"2023-11-14T23:13:20.120Z","scope_consented":["read"],"resource_authority":[]},)"
              R"("required_gates":[{"kind":"approval","tool":"mail"}]})");
    // The value tree orders members by key bytes.
    EXPECT_EQ(to_json_value(s).dump().substr(0, 60), R"({"accountability_source":"policy","autonomy_level":1,"budget)");
}

// Both text styles and the value-tree path must each give back a Subject equal to the one written.
TEST(JsonRecordRead, RoundTrips) {
    Subject s = sample_subject();
    s.claims.on_behalf_of = sample_principal();
    s.claims.required_gates = {Gate{"approval-key", ""}};
    // 4'000'000'000 fits u32 but not a signed 32-bit integer, so the reader must keep the full
    // unsigned range.
    s.claims.budget_usd = 4'000'000'000u;
    for (const auto style : {JsonStyle::Compact, JsonStyle::Pretty}) {
        auto back = from_json_text<Subject>(to_json_text(s, style));
        ASSERT_TRUE(back) << back.error().to_string();
        EXPECT_EQ(*back, s);
    }
    auto value = from_json_value<Subject>(to_json_value(s));
    ASSERT_TRUE(value) << value.error().to_string();
    EXPECT_EQ(*value, s);
}

TEST(JsonRecordRead, AcceptedForms) {
    const struct {
        const char* text;
        Gate gate;
    } gates[] = {
        {R"({"tool":"t","kind":"k"})", {"k", "t"}},
        {R"({"x":[1,{"y":null}],"kind":"k","x":true,"tool":"t","z":{}})", {"k", "t"}},
        {R"(  ["k","t"]  )", {"k", "t"}},
        {"{\"kind\":\"\\u00e9\\n\",\"tool\":\"\"}", {"\xC3\xA9\n", ""}},
    };
    for (const auto& c : gates) {
        auto gate = from_json_text<Gate>(c.text);
        ASSERT_TRUE(gate) << c.text << ": " << gate.error().to_string();
        EXPECT_EQ(*gate, c.gate);
    }
    // An enumeration reads either as its name or as a one-entry map from name to null, and hex
    // reads in either case.
    const struct {
        const char* text;
        Algorithm algorithm;
    } keys[] = {
        {R"({"algorithm":"P256","bytes":"AB"})", Algorithm::P256},
        {R"({"bytes":"ab","algorithm":{"Ed25519":null}})", Algorithm::Ed25519},
        {R"(["P256","ab"])", Algorithm::P256},
    };
    for (const auto& c : keys) {
        auto key = from_json_text<Key>(c.text);
        ASSERT_TRUE(key) << c.text << ": " << key.error().to_string();
        EXPECT_EQ(key->algorithm, c.algorithm);
        EXPECT_EQ(key->bytes, Bytes{0xAB});
    }
    // Null and missing optional values are absent; defaulted values take their default.
    auto doc = from_json_text<Document>(R"({"@context":[],"id":"d","created":"2020-01-01T00:00:00Z"})");
    ASSERT_TRUE(doc) << doc.error().to_string();
    EXPECT_FALSE(doc->status);
    EXPECT_EQ(doc->format, Format::LinkedData);
    // The +02:00 offset is subtracted, so 02:00 local reads as the same instant as 00:00Z. The
    // array also leaves off the trailing defaulted format.
    auto positional = from_json_text<Document>(R"([[],"d","2020-01-01T02:00:00+02:00",null])");
    ASSERT_TRUE(positional) << positional.error().to_string();
    EXPECT_EQ(positional->created.unix_seconds, 1'577'836'800);
}

// Traces: {"kind":"a"} is 12 characters, so the missing field points at its closing brace. A
// repeated key points at the end of that key (columns 18 and 29). Scalars of the wrong type point
// at their last character, and a sequence points at its '['. Trailing input points at its first
// character: the 'x' at column 25, the second '{' at column 24, or the third element at column 10.
TEST(JsonRecordRead, FailuresNameTheFaultAndItsPosition) {
    const struct {
        const char* text;
        std::string message;
    } cases[] = {
        {R"({"kind":"a"})", "missing field `tool` at line 1 column 12"},
        {R"({})", "missing field `kind` at line 1 column 2"},
        {R"({"kind":"a","kind":"b","tool":"x"})", "duplicate field `kind` at line 1 column 18"},
        {R"({"kind":"a","tool":"x","kind":"a"})", "duplicate field `kind` at line 1 column 29"},
        {R"({"kind":5,"tool":"x"})", "invalid type: integer `5`, expected a string at line 1 column 9"},
        {R"({"kind":-5,"tool":"x"})", "invalid type: integer `-5`, expected a string at line 1 column 10"},
        {R"({"kind":1.5,"tool":"x"})", "invalid type: floating point `1.5`, expected a string at line 1 column 11"},
        {R"({"kind":true,"tool":"x"})", "invalid type: boolean `true`, expected a string at line 1 column 12"},
        {R"({"kind":null,"tool":"x"})", "invalid type: null, expected a string at line 1 column 12"},
        {R"({"kind":[],"tool":"x"})", "invalid type: sequence, expected a string at line 1 column 9"},
        {R"(5)", "invalid type: integer `5`, expected struct Gate at line 1 column 1"},
        {R"("gate")", "invalid type: string \"gate\", expected struct Gate at line 1 column 6"},
        {R"(["a"])", "invalid length 1, expected struct Gate with 2 elements at line 1 column 5"},
        {R"([])", "invalid length 0, expected struct Gate with 2 elements at line 1 column 2"},
        {R"(["a","b","c"])", "trailing characters at line 1 column 10"},
        {R"({"kind":"a","tool":"x"} x)", "trailing characters at line 1 column 25"},
        {R"({"kind":"a","tool":"x"}{})", "trailing characters at line 1 column 24"},
        {"{\n  \"kind\": \"a\"\n}", "missing field `tool` at line 3 column 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure<Gate>(c.text), c.message) << c.text;
}

// Enum errors list two names joined by "or". A map form must hold exactly one key with a null
// value. Hex errors point at the closing quote: column 33 for "abc", column 32 for "zz".
TEST(JsonRecordRead, ValueFailures) {
    const struct {
        const char* text;
        std::string message;
    } cases[] = {
        {R"({"algorithm":"ed25519","bytes":""})",
         "unknown variant `ed25519`, expected `Ed25519` or `P256` at line 1 column 22"},
        {R"({"algorithm":{"P384":null},"bytes":""})",
         "unknown variant `P384`, expected `Ed25519` or `P256` at line 1 column 20"},
        {R"({"algorithm":{"P256":1},"bytes":""})", "invalid type: integer `1`, expected unit at line 1 column 22"},
        {R"({"algorithm":{},"bytes":""})", "invalid value: map, expected map with a single key at line 1 column 15"},
        {R"({"algorithm":3,"bytes":""})", "invalid type: integer `3`, expected string or map at line 1 column 14"},
        {R"({"algorithm":"P256","bytes":"abc"})", "Odd number of digits at line 1 column 33"},
        {R"({"algorithm":"P256","bytes":"zz"})", "Invalid character in hexadecimal text at line 1 column 32"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure<Key>(c.text), c.message) << c.text;

    // -1 is an integer out of range, so the error says invalid value. 18446744073709551616, one
    // past the u64 maximum, is parsed as floating point, so the error says invalid type. The
    // four-element array fails at its ']'.
    const struct {
        const char* text;
        std::string message;
    } status_cases[] = {
        {R"({"id":"","type":"","status_purpose":"","status_list_index":-1,"status_list_credential":""})",
         "invalid value: integer `-1`, expected u64 at line 1 column 61"},
        {R"({"id":"","type":"","status_purpose":"","status_list_index":"1","status_list_credential":""})",
         "invalid type: string \"1\", expected u64 at line 1 column 62"},
        {R"({"id":"","type":"","status_purpose":"","status_list_index":18446744073709551616,"status_list_credential":""})",
         "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 79"},
        {R"(["","","",1])", "invalid length 4, expected struct CredentialStatus with 5 elements at line 1 column 12"},
    };
    for (const auto& c : status_cases) EXPECT_EQ(failure<Status>(c.text), c.message) << c.text;

    // A date without a time is refused, and so is an integer where a date string is expected.
    EXPECT_EQ(failure<Document>(R"({"@context":[],"id":"d","created":"2020-01-01"})"),
              "input is not enough for unique date and time at line 1 column 46");
    EXPECT_EQ(failure<Document>(R"({"@context":[],"id":"d","created":7})"),
              "invalid type: integer `7`, expected an RFC 3339 formatted date and time string at line 1 column 35");
    // Fields are checked in input order, so the bad @context fails before the bad created is
    // reached.
    EXPECT_EQ(failure<Document>(R"({"@context":"a","id":"d","created":7})"),
              "invalid type: string \"a\", expected a sequence at line 1 column 15");
    EXPECT_EQ(failure<Document>(R"(["a"])"), "invalid type: string \"a\", expected a sequence at line 1 column 4");
    // status is optional, but it may not be left off an array form; only trailing defaulted fields
    // may.
    EXPECT_EQ(failure<Document>(R"([[],"d","2020-01-01T00:00:00Z"])"),
              "invalid length 3, expected struct Document with 5 elements at line 1 column 31");
    // An explicit null does not stand for the default: a defaulted enumeration refuses it, unlike
    // an optional field.
    EXPECT_EQ(failure<Document>(R"({"@context":[],"id":"d","created":"2020-01-01T00:00:00Z","format":null})"),
              "invalid type: null, expected string or map at line 1 column 70");
}

TEST(JsonRecordRead, FlattenedFieldsReadFromTheHeldMembers) {
    const std::string tail = R"("max_delegation_depth":1,"valid_for_secs":2,"autonomy_level":3)";
    const struct {
        std::string text;
        std::string message;
    } direct[] = {
        // The subject's own field is read at once, and checked before any claim.
        {R"({"tools":[]})", "missing field `id` at line 1 column 12"},
        {R"({"id":"a","id":"b"})", "duplicate field `id` at line 1 column 14"},
        {R"({"id":5})", "invalid type: integer `5`, expected a string at line 1 column 7"},
    };
    for (const auto& c : direct) EXPECT_EQ(failure<Subject>(c.text), c.message) << c.text;

    // Claims are read from the held members once the object has closed, so
    // their failures point at its closing brace.
    const struct {
        std::string members;
        std::string message;
    } held[] = {
        {R"("tools":[],"tools":[],)" + tail, "duplicate field `tools`"},
        {tail, "missing field `tools`"},
        {R"("tools":[],"max_delegation_depth":1,"valid_for_secs":2,"autonomy_level":256)",
         "invalid value: integer `256`, expected u8"},
        {R"("tools":[],"budget_usd":4294967296,)" + tail, "invalid value: integer `4294967296`, expected u32"},
        {R"("tools":[],"budget_usd":-1,)" + tail, "invalid value: integer `-1`, expected u32"},
        {R"("tools":[],"accountability_source":"Policy",)" + tail,
         "unknown variant `Policy`, expected one of `asserted`, `policy`, `attested`"},
        {R"("tools":[],"accountability_source":{},)" + tail, "invalid value: map, expected map with a single key"},
        {R"("tools":[],"accountability_source":{"policy":1},)" + tail, "invalid type: integer `1`, expected unit"},
        {R"("tools":[],"accountability_source":7,)" + tail, "invalid type: integer `7`, expected string or map"},
        {R"("tools":[],"required_gates":[["k"]],)" + tail, "invalid length 1, expected struct Gate with 2 elements"},
        {R"("tools":[],"required_gates":[["k","t","u"]],)" + tail, "invalid length 3, expected 2 elements in sequence"},
        {R"("tools":[],"required_gates":[5],)" + tail, "invalid type: integer `5`, expected struct Gate"},
        {R"("tools":"t",)" + tail, "invalid type: string \"t\", expected a sequence"},
        {R"("tools":[],"on_behalf_of":["p"],)" + tail,
         "invalid length 3, expected struct PrincipalAuthorization with 9 elements"},
        {R"("tools":[],"on_behalf_of":["p","human","asserted","i","s","2020-01-01T00:00:00Z","x"],)" + tail,
         "input contains invalid characters"},
        {R"("tools":[],"on_behalf_of":{"workload":null},)" + tail, "missing field `principal_did`"},
    };
    // Each text ends with the object's closing brace, so text.size() is that brace's column. 256
    // and 4294967296 are one past the u8 and u32 maxima. On this path a three-element gate reports
    // "expected 2 elements in sequence", not the trailing-characters error a top-level Gate gives.
    // Enumeration errors with three names use "one of".
    for (const auto& c : held) {
        const std::string text = R"({"id":"a",)" + c.members + "}";
        EXPECT_EQ(failure<Subject>(text), c.message + " at line 1 column " + std::to_string(text.size())) << text;
    }

    // Members that are no claim are dropped; enumerations read as one-entry maps.
    auto subject = from_json_text<Subject>(
        R"({"extra":{"deep":[1,2]},"id":"a","tools":["t"],)" + tail +
        R"(,"on_behalf_of":["p","workload",{"policy":null},"i","s","2020-01-01T00:00:00Z","2020-01-02T00:00:00Z"]})");
    ASSERT_TRUE(subject) << subject.error().to_string();
    ASSERT_TRUE(subject->claims.on_behalf_of);
    EXPECT_EQ(subject->claims.on_behalf_of->kind, Kind::Workload);
    EXPECT_EQ(subject->claims.on_behalf_of->entitlement_source, Origin::Policy);
    EXPECT_TRUE(subject->claims.on_behalf_of->resource_authority.empty());
    // "extra" was dropped on read, so writing the subject back cannot bring it back.
    EXPECT_EQ(to_json_text(*subject).find("extra"), std::string::npos);
}

// The prefix before the arrays is 27 characters. With 126 arrays the object makes 127 levels,
// which is accepted. With 127 arrays the read fails at the last '[', column 27 + 127 = 154. With
// 100'000 arrays the column is the same, so the reader stops at the limit instead of scanning on.
// A bare value fails at its 128th '['.
TEST(JsonRecordRead, NestingIsBounded) {
    const auto nested = [](std::size_t levels) {
        return R"({"kind":"a","tool":"b","x":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
    };
    EXPECT_TRUE(from_json_text<Gate>(nested(126)));
    EXPECT_EQ(failure<Gate>(nested(127)), "recursion limit exceeded at line 1 column 154");
    EXPECT_EQ(failure<Gate>(nested(100'000)), "recursion limit exceeded at line 1 column 154");
    EXPECT_EQ(parse_json_value(std::string(128, '[') + std::string(128, ']')).error().to_string(),
              "recursion limit exceeded at line 1 column 128");
}

// Covers empty and cut-off input, a trailing comma, a misspelled literal, a raw control byte in a
// string, a number beyond double range, a byte that is never valid UTF-8, three leading non-ASCII
// bytes, a leading zero and NaN. Each must report a line.
TEST(JsonRecordRead, SyntaxFailuresCarryAPosition) {
    for (const char* text : {"", "{", R"({"kind":)", R"({"kind":"a",})", R"({"kind":tru})", "{\"kind\":\"\x01\"}",
                             "[1e400]", "\"\xFF\"", "\xEF\xBB\xBF[\"k\",\"t\"]", "[01]", "[1,]", "[NaN]"}) {
        auto result = from_json_text<Gate>(text);
        ASSERT_FALSE(result) << text;
        EXPECT_TRUE(result.error().line.has_value()) << result.error().to_string();
    }
}

TEST(JsonRecordRead, TextMaps) {
    auto labels = from_json_text<Labels>(R"({"counts":{"b":2,"a":1}})");
    ASSERT_TRUE(labels) << labels.error().to_string();
    // Keys come out sorted, because counts is a std::map, whatever the input order.
    EXPECT_EQ(to_json_text(*labels), R"({"counts":{"a":1,"b":2}})");
    // A repeated key fails at the end of the second key, column 20.
    EXPECT_EQ(failure<Labels>(R"({"counts":{"a":1,"a":2}})"), "duplicate key `a` at line 1 column 20");
    EXPECT_EQ(failure<Labels>(R"({"counts":{"a":-1}})"),
              "invalid value: integer `-1`, expected u32 at line 1 column 17");
    EXPECT_EQ(failure<Labels>(R"({"counts":[]})"), "invalid type: sequence, expected a map at line 1 column 11");
    EXPECT_EQ(to_json_text(Labels{}), R"({"counts":{}})");
}

// The scanner unescapes every string into one buffer: each key and value
// must keep its own text, whatever is read after it.
TEST(JsonRecordRead, EscapedKeysAndValuesEachKeepTheirText) {
    const struct {
        const char* text;
        Gate gate;
    } gates[] = {
        {R"({"\u006bind":"a\"b","tool":"c\\d"})", {"a\"b", "c\\d"}},
        {R"({"kin\u0064":"\u00e9","too\u006c":"\n"})", {"\xC3\xA9", "\n"}},
        {R"({"t\u006f\u006fl":"\ud83d\ude00","k\u0069nd":"x\/y","\u0078":"\u0078\u0078"})",
         {"x/y", "\xF0\x9F\x98\x80"}},
        {R"(["\u0061","\u0062"])", {"a", "b"}},
    };
    for (const auto& c : gates) {
        auto gate = from_json_text<Gate>(c.text);
        ASSERT_TRUE(gate) << c.text << ": " << gate.error().to_string();
        EXPECT_EQ(*gate, c.gate);
    }
    auto labels = from_json_text<Labels>(R"({"counts":{"\u0062":2,"a\n":1,"\u0063":3}})");
    ASSERT_TRUE(labels) << labels.error().to_string();
    EXPECT_EQ(to_json_text(*labels), R"({"counts":{"a\n":1,"b":2,"c":3}})");
    EXPECT_EQ(failure<Labels>(R"({"counts":{"a":1,"\u0061":2}})"), "duplicate key `a` at line 1 column 25");

    auto key = from_json_text<Key>(R"({"algorithm":{"\u0050256":null},"bytes":"\u0061b"})");
    ASSERT_TRUE(key) << key.error().to_string();
    EXPECT_EQ(key->algorithm, Algorithm::P256);
    EXPECT_EQ(key->bytes, Bytes{0xAB});
    // The error names the decoded variant, "XY", not its escaped text.
    EXPECT_EQ(failure<Key>(R"({"algorithm":"\u0058\u0059","bytes":""})"),
              "unknown variant `XY`, expected `Ed25519` or `P256` at line 1 column 27");

    auto loose = from_json_text<Loose>(R"({"extra":{"\u0062":"\u0063","a":{"\u0064":["\u0065"]}},"name":"\u006e"})");
    ASSERT_TRUE(loose) << loose.error().to_string();
    // extra keeps decoded keys at every depth and is written with its members sorted.
    EXPECT_EQ(to_json_text(*loose), R"({"name":"n","extra":{"a":{"d":["e"]},"b":"c"}})");
}

// The generic parser refuses repeated keys at any depth, reporting column 21 for the nested "c".
TEST(JsonValueRead, RefusesRepeatedKeysAndKeepsNumbersApart) {
    EXPECT_EQ(parse_json_value(R"({"a":1,"b":{"c":1,"c":2}})").error().to_string(),
              "duplicate key `c` at line 1 column 21");
    // Numbers keep their kind: the u64 maximum stays unsigned, the i64 minimum stays signed, and
    // 1.0 stays a float rather than becoming an integer.
    auto value = parse_json_value(R"({"u":18446744073709551615,"i":-9223372036854775808,"f":1.0,"s":"\u20ac"})");
    ASSERT_TRUE(value);
    EXPECT_TRUE((*value)["u"].is_number_unsigned());
    EXPECT_TRUE((*value)["i"].is_number_integer());
    EXPECT_TRUE((*value)["f"].is_number_float());
    EXPECT_EQ((*value)["s"], "\xE2\x82\xAC");

    auto loose = from_json_text<Loose>(R"({"extra":{"z":[true,null],"a":-1},"name":"n"})");
    ASSERT_TRUE(loose);
    // extra's members are written sorted, and -1 stays a negative integer.
    EXPECT_EQ(to_json_text(*loose), R"({"name":"n","extra":{"a":-1,"z":[true,null]}})");
}

}  // namespace
