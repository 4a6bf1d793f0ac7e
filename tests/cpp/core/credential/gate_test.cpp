/*
 * Tests how Gate, a pair of kind and tool strings, moves through CBOR, JSON text and JSON values.
 * The factories fill kind with a fixed word, and fixed expected outputs pin the exact bytes and
 * text. Round trips check that arbitrary strings come back equal. A table of JSON lists checks
 * which shapes the reader accepts and the exact message it gives for each shape it rejects.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/hex.hpp"
#include "base/record/cbor_record.hpp"
#include "base/record/json_record.hpp"
#include "core/credential/gate.hpp"

namespace {

using orvane::base::from_cbor;
using orvane::base::from_json_text;
using orvane::base::from_json_value;
using orvane::base::hex_encode;
using orvane::base::JsonStyle;
using orvane::base::to_cbor;
using orvane::base::to_json_text;
using orvane::base::to_json_value;
using orvane::core::Gate;

TEST(Gate, Factories) {
    // Each factory puts its argument in tool and differs only in the kind word it writes.
    EXPECT_EQ(Gate::approval("deploy"), (Gate{"approval", "deploy"}));
    EXPECT_EQ(Gate::approval_key("deploy"), (Gate{"approval-key", "deploy"}));
}

TEST(Gate, ExactForms) {
    const Gate gate = Gate::approval("x");
    // Expected outputs are compared whole, so any change in field order, escaping or length
    // encoding fails here; kind is always written before tool.
    EXPECT_EQ(hex_encode(to_cbor(gate)), "a2646b696e6468617070726f76616c64746f6f6c6178");
    EXPECT_EQ(to_json_text(gate), R"({"kind":"approval","tool":"x"})");
    EXPECT_EQ(to_json_value(gate).dump(), R"({"kind":"approval","tool":"x"})");
    EXPECT_EQ(to_json_text(gate, JsonStyle::Pretty), "{\n  \"kind\": \"approval\",\n  \"tool\": \"x\"\n}");
    // Minimal escaping: control characters only, DEL and non-ASCII as they are.
    EXPECT_EQ(to_json_text(Gate{"\b\t\n\f\r\"\\", std::string("\x00\x01\x1f\x7f\xc3\xbc", 6)}),
              "{\"kind\":\"\\b\\t\\n\\f\\r\\\"\\\\\",\"tool\":\"\\u0000\\u0001\\u001f\x7f\xc3\xbc\"}");
    // A 24-byte tool takes the one-byte length form.
    EXPECT_EQ(hex_encode(to_cbor(Gate{"", std::string(24, 't')})).substr(0, 28),
              "a2646b696e6460"
              "64746f6f6c7818");
}

TEST(Gate, AnyTextsSurviveEveryForm) {
    // The entries cover empty strings, a quote and newline that need escaping, and non-ASCII text
    // with a raw control byte.
    const Gate gates[] = {{"", ""}, {"quorum", "tool \"quoted\"\n"}, {"approval", "ünï\x01"}};
    for (const Gate& gate : gates) {
        EXPECT_EQ(from_json_text<Gate>(to_json_text(gate)), gate);
        EXPECT_EQ(from_json_value<Gate>(to_json_value(gate)), gate);
        EXPECT_EQ(from_cbor<Gate>(to_cbor(gate)), gate);
    }
}

// Gates are read as elements of a buffered list, as the credential subject's
// reader replays its held members (a repeated key needs JSON text: see the
// credential form tests).
TEST(Gate, ReadingRules) {
    struct Case {
        const char* json;
        const char* outcome;  // the gates read, or the failure
    };
    // Objects are accepted with fields in any order and unknown fields skipped, and an array is
    // taken positionally as kind then tool. An empty object reports kind as missing before tool,
    // and short and long arrays give different messages.
    const Case cases[] = {
        {R"([{"tool":"t","kind":"k"}])", "k/t"},
        {R"([{"kind":"k","tool":"t","extra":[1,{"a":null}]}])", "k/t"},
        {R"([["k","t"]])", "k/t"},
        {R"([{"kind":"k"}])", "missing field `tool`"},
        {R"([{}])", "missing field `kind`"},
        {R"([{"kind":1,"tool":"t"}])", "invalid type: integer `1`, expected a string"},
        {R"([["k"]])", "invalid length 1, expected struct Gate with 2 elements"},
        {R"([["k","t","u"]])", "invalid length 3, expected 2 elements in sequence"},
        {R"(["approval"])", "invalid type: string \"approval\", expected struct Gate"},
        {R"([null])", "invalid type: null, expected struct Gate"},
    };
    for (const Case& c : cases) {
        auto tree = nlohmann::json::parse(c.json);
        auto gates = from_json_value<std::vector<Gate>>(tree);
        std::string outcome;
        if (gates) {
            // Each case holds at most one gate, so the joined text is just "kind/tool".
            for (const Gate& g : *gates) outcome += g.kind + "/" + g.tool;
        } else {
            // Only the message is compared, so these cases fix the exact wording of each failure.
            outcome = gates.error().message;
        }
        EXPECT_EQ(outcome, c.outcome) << c.json;
    }
}

}  // namespace
