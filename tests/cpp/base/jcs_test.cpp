/*
 * Tests the JSON canonicalization helpers: canonicalize on RFC 8785's sample files and on hand
 * cases, es_number_to_string's number texts, exact 64-bit integers, key order by UTF-16 code
 * units, and string escapes. It also covers precision_hazards, which reports integers of magnitude
 * 2^53 and above together with their JSON Pointer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string_view>
#include <tuple>

#include "base/jcs.hpp"
#include "support/vector_files.hpp"

namespace orvane::base::jcs {
namespace {

using fixtures::read_file;
using fixtures::vectors_dir;

// RFC 8785's published inputs and their canonical outputs, byte for byte.
TEST(Jcs, Rfc8785TestData) {
    // Inputs and expected outputs share file names across the input and output folders.
    const auto dir = vectors_dir() / "jcs";
    ASSERT_TRUE(std::filesystem::exists(dir / "input")) << dir;
    int seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "input")) {
        const auto input = nlohmann::json::parse(read_file(entry.path()));
        // The expected file may end in newlines or carriage returns; these are stripped, since
        // canonical text has none.
        std::string expected = read_file(dir / "output" / entry.path().filename());
        while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r')) expected.pop_back();
        EXPECT_EQ(canonicalize(input), expected) << entry.path().filename();
        ++seen;
    }
    // Fails if the input folder held no files, so an empty folder cannot pass silently.
    EXPECT_GT(seen, 0);
}

TEST(Jcs, NumberToString) {
    // Cases around the switch between plain and exponent form: 1e20 is written out in full while
    // 1e21 is not, and 0.000001 stays plain while 1e-7 does not. -0.0 prints as 0, and
    // 9007199254740993 has no exact double, so the literal is already 9007199254740992.
    const std::pair<double, const char*> cases[] = {
        {1.0, "1"},
        {-0.0, "0"},
        {1e21, "1e+21"},
        {1e20, "100000000000000000000"},
        {0.000001, "0.000001"},
        {1e-7, "1e-7"},
        {123.456, "123.456"},
        {-123.456, "-123.456"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {9007199254740993.0, "9007199254740992"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1.5e300, "1.5e+300"},
        {333333333.33333329, "333333333.3333333"},
        {2e-3, "0.002"},
        {1e-27, "1e-27"},
        {123e-20, "1.23e-18"},
        {std::numeric_limits<double>::denorm_min() * 3, "1.5e-323"},
    };
    for (const auto& [x, text] : cases) EXPECT_EQ(es_number_to_string(x), text) << text;
}

TEST(Jcs, IntegersAreWrittenExactly) {
    // The integers are written from their 64-bit values, not through doubles, so 9007199254740993
    // survives and both ends of the signed and unsigned ranges appear whole.
    const auto value = nlohmann::json::array({
        nlohmann::json(std::uint64_t{18446744073709551615u}),
        nlohmann::json(std::numeric_limits<std::int64_t>::min()),
        nlohmann::json(std::uint64_t{9007199254740993}),
        nlohmann::json(std::int64_t{-1}),
        nlohmann::json(std::uint64_t{0}),
    });
    EXPECT_EQ(canonicalize(value), "[18446744073709551615,-9223372036854775808,9007199254740993,-1,0]");
}

// U+1F600 sorts before U+FB33 even though its code point is higher, because its first UTF-16 unit
// D83D is below FB33; the empty key comes first, and "a" before "ab".
TEST(Jcs, KeysSortByUtf16CodeUnits) {
    nlohmann::json value = nlohmann::json::object();
    value["\xEF\xAC\xB3"] = 1;      // U+FB33
    value["\xF0\x9F\x98\x80"] = 2;  // U+1F600, a surrogate pair D83D DE00
    value["b"] = 3;
    value["a"] = 4;
    value[""] = 5;
    value["ab"] = 6;
    EXPECT_EQ(canonicalize(value), "{\"\":5,\"a\":4,\"ab\":6,\"b\":3,\"\xF0\x9F\x98\x80\":2,\"\xEF\xAC\xB3\":1}");
}

// The order the canonical writers share, on pairs whose first difference
// falls on each side of the surrogate range.
TEST(Jcs, Utf16Order) {
    // Each tuple gives a, b and the expected utf16_less(a, b); equal strings give false.
    const std::tuple<std::string_view, std::string_view, bool> cases[] = {
        {"", "", false},
        {"", "a", true},
        {"a", "", false},
        {"a", "ab", true},
        {"ab", "b", true},
        {"Z", "a", true},
        {"\x7f", "\xC2\x80", true},                   // U+007F < U+0080
        {"\xEF\xAC\xB3", "\xF0\x9F\x98\x80", false},  // U+FB33 > U+1F600 (D83D DE00)
        {"\xF0\x9F\x98\x80", "\xEF\xAC\xB3", true},
        {"\xEE\x80\x80", "\xF4\x8F\xBF\xBF", false},    // U+E000 > U+10FFFF (DBFF DFFF)
        {"\xED\x9F\xBF", "\xF0\x90\x80\x80", true},     // U+D7FF < U+10000 (D800 DC00)
        {"x\xEF\xBF\xBF", "x\xF0\x90\x80\x80", false},  // U+FFFF > U+10000 after a shared prefix
        {"\xE2\x82\xAC", "\xE2\x82\xAC", false},
    };
    for (const auto& [a, b, less] : cases) EXPECT_EQ(utf16_less(a, b), less) << a << " / " << b;
}

TEST(Jcs, IntegerTexts) {
    const std::pair<std::int64_t, const char*> signed_cases[] = {
        {0, "0"},
        {-1, "-1"},
        {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
        {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"}};
    // append_signed adds to what the string already holds, so the leading "[" must stay.
    // INT64_MIN, which has no positive counterpart in int64, must still come out whole.
    for (const auto& [x, text] : signed_cases) {
        std::string out = "[";
        append_signed(x, out);
        EXPECT_EQ(out, std::string("[") + text);
    }
    std::string out;
    append_unsigned(std::numeric_limits<std::uint64_t>::max(), out);
    EXPECT_EQ(out, "18446744073709551615");
}

TEST(Jcs, StringEscapes) {
    std::string out;
    write_string(std::string("\b\t\n\f\r\"\\\x0b\x1f\x7f/\xE2\x82\xAC", 14), out);
    EXPECT_EQ(out, "\"\\b\\t\\n\\f\\r\\\"\\\\\\u000b\\u001f\x7f/\xE2\x82\xAC\"");
    out.clear();
    write_string(std::string("a\0b", 3), out);
    EXPECT_EQ(out, "\"a\\u0000b\"");
}

TEST(Jcs, PrecisionHazards) {
    nlohmann::json value = nlohmann::json::object();
    // 9007199254740992 (2^53) and its negative are flagged, while ±9007199254740991 and the double
    // 1e300 are not, so exactly two hazards result.
    value["a/b"] = nlohmann::json::array({1, std::uint64_t{9007199254740992}});
    value["safe"] = nlohmann::json::array({std::uint64_t{9007199254740991}, std::int64_t{-9007199254740991}});
    value["neg~"] = std::int64_t{-9007199254740992};
    value["float"] = 1e300;
    const auto hazards = precision_hazards(value);
    ASSERT_EQ(hazards.size(), 2u);
    // In the pointer, / in a key becomes ~1 and ~ becomes ~0; the hazards come in the order of
    // their keys.
    EXPECT_EQ(hazards[0].pointer, "/a~1b/1");
    EXPECT_EQ(hazards[0].integer, "9007199254740992");
    EXPECT_EQ(hazards[1].pointer, "/neg~0");
    EXPECT_EQ(hazards[1].integer, "-9007199254740992");

    // A hazard at the top level carries the empty pointer, which names the whole document.
    const auto top = precision_hazards(nlohmann::json(std::uint64_t{1} << 60));
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(top[0].pointer, "");
}

}  // namespace
}  // namespace orvane::base::jcs
