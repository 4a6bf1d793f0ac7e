/*
 * Checks that SortedJsonTextSink writes the same bytes as building a value tree with JsonValueSink
 * and rendering it with to_json_text. A TeeSink forwards each event of a script to both sinks at
 * once, and write_both collects the two outputs for comparison. Some cases are also pinned to
 * exact text. The cases cover scalar edges, byte arrays, empty containers, key order by raw bytes,
 * repeated keys, nesting, whole records through to_sorted_json_text, and two thousand seeded
 * random documents.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/record/json_record.hpp"
#include "record_fixtures.hpp"

// Signed payloads are the compact text of a value tree (objects ordered by
// key bytes); SortedJsonTextSink writes that text without the tree. Every
// case here is written to both and the bytes must agree.

namespace {

using namespace fixtures;
using orvane::base::ByteView;
using orvane::base::JsonValueSink;
using orvane::base::Sink;
using orvane::base::SortedJsonTextSink;
using orvane::base::to_json_text;
using orvane::base::to_json_value;
using orvane::base::to_sorted_json_text;

// Hands every event to two sinks.
class TeeSink final : public Sink {
public:
    // Both sinks are held by reference, so they must outlive the tee. Each event reaches a_ first
    // and then b_, in the order the script emits it.
    TeeSink(Sink& a, Sink& b) : a_(a), b_(b) {}
    void write_null() override {
        a_.write_null();
        b_.write_null();
    }
    void write_bool(bool v) override {
        a_.write_bool(v);
        b_.write_bool(v);
    }
    void write_unsigned(std::uint64_t v) override {
        a_.write_unsigned(v);
        b_.write_unsigned(v);
    }
    void write_signed(std::int64_t v) override {
        a_.write_signed(v);
        b_.write_signed(v);
    }
    void write_double(double v) override {
        a_.write_double(v);
        b_.write_double(v);
    }
    void write_text(std::string_view v) override {
        a_.write_text(v);
        b_.write_text(v);
    }
    void write_bytes(ByteView v) override {
        a_.write_bytes(v);
        b_.write_bytes(v);
    }
    void begin_array(std::size_t n) override {
        a_.begin_array(n);
        b_.begin_array(n);
    }
    void end_array() override {
        a_.end_array();
        b_.end_array();
    }
    void begin_map(std::optional<std::size_t> n) override {
        a_.begin_map(n);
        b_.begin_map(n);
    }
    void write_key(std::string_view k) override {
        a_.write_key(k);
        b_.write_key(k);
    }
    void end_map() override {
        a_.end_map();
        b_.end_map();
    }

private:
    Sink& a_;
    Sink& b_;
};

using Script = std::function<void(Sink&)>;

// from_tree is the text rendered from the JsonValueSink tree; sorted is what SortedJsonTextSink
// wrote directly.
struct Written {
    std::string from_tree;
    std::string sorted;
};

// The script runs once against the tee, so both sinks see an identical event stream. Both results
// are read only after the script has returned.
Written write_both(const Script& script) {
    JsonValueSink tree;
    std::string sorted;
    SortedJsonTextSink direct(sorted);
    TeeSink both(tree, direct);
    script(both);
    return {to_json_text(tree.take()), sorted};
}

// A map of (key, scalar text) members in the order given.
Script map_of(std::vector<std::pair<std::string, std::string>> members) {
    // The members are captured by value, so the script can run more than once and outlive the
    // vector passed in. begin_map is given members.size(), which counts repeated keys too: the
    // repeated-key case declares 5 members but yields 3 keys.
    return [members](Sink& sink) {
        sink.begin_map(members.size());
        for (const auto& [key, value] : members) {
            sink.write_key(key);
            sink.write_text(value);
        }
        sink.end_map();
    };
}

// Opens depth maps of unknown size, each holding z with its level number and then a, whose value
// is the next map, with null innermost. Because z is written before a, every level must be
// reordered: depth 2 gives {"a":{"a":null,"z":1},"z":0}.
Script nested(int depth) {
    return [depth](Sink& sink) {
        for (int i = 0; i < depth; ++i) {
            sink.begin_map(std::nullopt);
            sink.write_key("z");
            sink.write_unsigned(static_cast<std::uint64_t>(i));
            sink.write_key("a");
        }
        sink.write_null();
        for (int i = 0; i < depth; ++i) sink.end_map();
    };
}

TEST(SortedJsonText, WritesTheValueTreesText) {
    struct Case {
        const char* name;
        Script script;
        const char* expected;  // nullptr: only the agreement is checked
    };
    const Case cases[] = {
        {"null", [](Sink& s) { s.write_null(); }, "null"},
        {"largest unsigned", [](Sink& s) { s.write_unsigned(std::numeric_limits<std::uint64_t>::max()); },
         "18446744073709551615"},
        {"smallest signed", [](Sink& s) { s.write_signed(std::numeric_limits<std::int64_t>::min()); }, nullptr},
        {"non-negative signed", [](Sink& s) { s.write_signed(7); }, "7"},
        {"doubles",
         [](Sink& s) {
             s.begin_array(8);
             // NaN and both infinities are included; for this array only the agreement between the
             // two sinks is checked.
             for (double d : {0.1, -0.0, 1e300, 5e-324, 2.0, std::nan(""), HUGE_VAL, -HUGE_VAL}) s.write_double(d);
             s.end_array();
         },
         nullptr},
        {"bytes in a map",
         [](Sink& s) {
             // Key b is written before a, so sorting must move the empty byte view first. Bytes
             // render as an array of numbers, and an empty view renders as [].
             const std::uint8_t bytes[] = {0, 255, 7};
             s.begin_map(2);
             s.write_key("b");
             s.write_bytes(ByteView(bytes));
             s.write_key("a");
             s.write_bytes(ByteView());
             s.end_map();
         },
         R"({"a":[],"b":[0,255,7]})"},
        {"empty containers",
         [](Sink& s) {
             // The empty key sorts before every other key. A map opened with nullopt closes to {},
             // just like one opened with 0.
             s.begin_map(3);
             s.write_key("m");
             s.begin_map(0);
             s.end_map();
             s.write_key("a");
             s.begin_array(0);
             s.end_array();
             s.write_key("");
             s.begin_map(std::nullopt);
             s.end_map();
             s.end_map();
         },
         R"({"":{},"a":[],"m":{}})"},
        {"keys out of order", map_of({{"b", "1"}, {"a", "2"}, {"c", "3"}}), R"({"a":"2","b":"1","c":"3"})"},
        {"keys in order", map_of({{"a", "1"}, {"b", "2"}}), R"({"a":"1","b":"2"})"},
        {"prefixes and case", map_of({{"ab", "1"}, {"a", "2"}, {"B", "3"}, {"a\0b", "4"}}), nullptr},
        // Raw '"' (0x22) sorts before '#' although its escape starts with '\'.
        {"escaped keys sort by their raw bytes",
         map_of({{"#", "1"}, {"\"", "2"}, {"\\", "3"}, {"\n", "4"}, {"\x01", "5"}, {"]", "6"}}),
         "{\"\\u0001\":\"5\",\"\\n\":\"4\",\"\\\"\":\"2\",\"#\":\"1\",\"\\\\\":\"3\",\"]\":\"6\"}"},
        // By UTF-16 code units U+10000 would come before U+E000 and U+FFFD.
        {"non-ASCII keys sort by UTF-8 bytes",
         map_of({{"\xF0\x90\x80\x80", "1"}, {"\xEF\xBF\xBD", "2"}, {"\xEE\x80\x80", "3"}, {"\xC3\xA9", "4"},
                 {"z", "5"}}),
         "{\"z\":\"5\",\"\xC3\xA9\":\"4\",\"\xEE\x80\x80\":\"3\",\"\xEF\xBF\xBD\":\"2\",\"\xF0\x90\x80\x80\":\"1\"}"},
        {"bytes above 0x7F sort after ASCII", map_of({{"\xFF", "1"}, {"\x80", "2"}, {"\x7F", "3"}}), nullptr},
        {"a repeated key keeps its last value", map_of({{"a", "1"}, {"b", "2"}, {"a", "3"}, {"c", "4"}, {"a", "5"}}),
         R"({"a":"5","b":"2","c":"4"})"},
        {"repeated key replacing a map and then by one",
         [](Sink& s) {
             // Key k is first a map, then an unsigned, then a new map. Only the last value
             // survives with its own keys sorted, so nothing of the first {"y":true} reaches the
             // result.
             s.begin_map(std::nullopt);
             s.write_key("k");
             s.begin_map(1);
             s.write_key("y");
             s.write_bool(true);
             s.end_map();
             s.write_key("k");
             s.write_unsigned(1);
             s.write_key("j");
             s.write_null();
             s.write_key("k");
             s.begin_map(2);
             s.write_key("y");
             s.write_bool(false);
             s.write_key("x");
             s.write_bool(true);
             s.end_map();
             s.end_map();
         },
         R"({"j":null,"k":{"x":true,"y":false}})"},
        {"maps inside arrays inside maps",
         [](Sink& s) {
             // Maps inside arrays are sorted in place while array order is kept. Keys 10 and 2
             // compare as bytes, so 10 comes first.
             s.begin_map(2);
             s.write_key("list");
             s.begin_array(2);
             map_of({{"q", "1"}, {"p", "2"}})(s);
             s.begin_array(1);
             map_of({{"2", "x"}, {"10", "y"}})(s);
             s.end_array();
             s.end_array();
             s.write_key("first");
             // The tab inside a text value is written as the escape \t in both outputs.
             s.write_text("tab\there");
             s.end_map();
         },
         R"({"first":"tab\there","list":[{"p":"2","q":"1"},[{"10":"y","2":"x"}]]})"},
        {"deep nesting", nested(100), nullptr},
    };
    // SCOPED_TRACE names the failing case. Agreement is checked for every case, and the fixed text
    // only when one is given.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Written written = write_both(c.script);
        EXPECT_EQ(written.sorted, written.from_tree);
        if (c.expected != nullptr) {
            EXPECT_EQ(written.sorted, c.expected);
        }
    }
}

TEST(SortedJsonText, RecordsAgreeWithTheirValueTrees) {
    // The fixture values include a quote in the id, a control byte in model_version, lists that
    // are unsorted or empty, a zero budget, a principal with a negative and a very large instant,
    // and a gate whose fields are empty.
    Subject subject;
    subject.id = "did:key:z\"6";
    subject.claims.tools = {"b", "a"};
    subject.claims.resources = std::vector<std::string>{};
    subject.claims.budget_usd = 0;
    subject.claims.model_version = "\xC3\xA9\x01";
    subject.claims.accountability_source = Origin::Attested;
    subject.claims.on_behalf_of = Principal{"did:p", Kind::Workload, Origin::Policy, "iss", "sub",
                                            Instant{-1, 5}, Instant{253'402'300'799, 999'999'999}, {"x"}, {}};
    subject.claims.required_gates = {Gate{"approval", "b"}, Gate{"", ""}};

    // The loose payload carries parsed JSON with keys out of order at two depths, while
    // scalar_extra carries a bare number in place of an object.
    Loose loose{"n", nlohmann::json::parse(R"({"z":[{"b":1,"a":-2.5}],"a":{"d":null,"c":"\u00e9"}})")};
    Loose scalar_extra{"n", 3};

    Labels labels;
    // The count keys include a byte above 0x7F, a quote and the empty key, so the map must be
    // sorted by raw bytes.
    labels.counts = {{"\xFF", 1}, {"\"", 2}, {"", 3}, {"Z", 4}};
    labels.gate = Gate{"k", "t"};

    Document document;
    document.context = {"c"};
    document.id = "d";
    document.status = Status{"s", "t", "p", 9, "l"};
    document.format = Format::SdJwt;

    // Each record is rendered directly through to_sorted_json_text and again through its value
    // tree, and the two texts must match. Subject{} checks the default state.
    EXPECT_EQ(to_sorted_json_text(subject), to_json_text(to_json_value(subject)));
    EXPECT_EQ(to_sorted_json_text(Subject{}), to_json_text(to_json_value(Subject{})));
    EXPECT_EQ(to_sorted_json_text(loose), to_json_text(to_json_value(loose)));
    EXPECT_EQ(to_sorted_json_text(scalar_extra), to_json_text(to_json_value(scalar_extra)));
    EXPECT_EQ(to_sorted_json_text(labels), to_json_text(to_json_value(labels)));
    EXPECT_EQ(to_sorted_json_text(document), to_json_text(to_json_value(document)));
    // Array elements keep their order even when they would sort differently, while each Gate's own
    // keys come out as kind then tool.
    EXPECT_EQ(to_sorted_json_text(std::vector<Gate>{{"b", "a"}, {"a", "b"}}),
              R"([{"kind":"b","tool":"a"},{"kind":"a","tool":"b"}])");
}

// Random documents over a small set of keys, so that keys repeat and collide
// at every depth.
class RandomDocument {
public:
    // The seed fully determines the mt19937 sequence, so a failing seed rebuilds the same
    // document.
    explicit RandomDocument(std::uint32_t seed) : random_(seed) {}

    void write(Sink& sink, int depth) {
        // From depth 6 only kinds 0 to 4 (scalars and text) can be drawn, which bounds the
        // nesting. Above that, kind 5 is an array and kinds 6 and 7 fall to the map case, so maps
        // are twice as likely as arrays.
        const int kind = pick(depth >= 6 ? 5 : 8);
        switch (kind) {
        case 0: sink.write_null(); break;
        case 1: sink.write_bool(pick(2) == 1); break;
        // random_() yields values in [0, 2^32), so subtracting 2^31 spreads the signed values over
        // [-2^31, 2^31).
        case 2: sink.write_signed(static_cast<std::int64_t>(random_()) - (1LL << 31)); break;
        // Dividing by 7 makes most of the doubles non-integral.
        case 3: sink.write_double(static_cast<double>(random_()) / 7.0); break;
        case 4: sink.write_text(kKeys[pick(kKeys.size())]); break;
        case 5: {
            // An array holds 0 to 3 elements.
            const auto count = pick(4);
            sink.begin_array(count);
            for (std::size_t i = 0; i < count; ++i) write(sink, depth + 1);
            sink.end_array();
            break;
        }
        default: {
            // A map holds 0 to 6 members. Keys are drawn with replacement from kKeys, so repeated
            // keys within one map are frequent.
            const auto count = pick(7);
            sink.begin_map(count);
            for (std::size_t i = 0; i < count; ++i) {
                sink.write_key(kKeys[pick(kKeys.size())]);
                write(sink, depth + 1);
            }
            sink.end_map();
        }
        }
    }

private:
    // The keys cover the empty string, prefixes, case, characters that need escaping, multi-byte
    // sequences and a lone high byte. The last key holds an embedded NUL and is built with an
    // explicit length of 2.
    static inline const std::vector<std::string> kKeys = {
        "", "a", "ab", "b", "B", "\"", "#", "\\", "\n", "\xC3\xA9", "\xEF\xBF\xBD", "\xF0\x90\x80\x80", "\xFF",
        std::string("a\0", 2)};

    // Returns a value in 0 to n-1; n must be nonzero.
    std::size_t pick(std::size_t n) { return static_cast<std::size_t>(random_() % n); }

    std::mt19937 random_;
};

TEST(SortedJsonText, RandomDocumentsAgreeWithTheirValueTrees) {
    // ASSERT_EQ stops at the first mismatch and reports the seed, so the document can be
    // regenerated with RandomDocument(seed).
    for (std::uint32_t seed = 1; seed <= 2000; ++seed) {
        // A fresh RandomDocument is built per seed, so each document does not depend on the seeds
        // before it.
        const Written written = write_both([seed](Sink& sink) { RandomDocument(seed).write(sink, 0); });
        ASSERT_EQ(written.sorted, written.from_tree) << "seed " << seed;
    }
}

}  // namespace
