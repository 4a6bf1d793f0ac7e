/*
 * Checks the text helpers from base/unicode_text.hpp against tables of inputs and expected
 * outputs. The tables cover trimming and blank detection, full lower-casing, and quoting into
 * double- or single-quoted literals.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/unicode_text.hpp"

namespace orvane::base {
namespace {

using namespace std::string_literals;

// Only code points with the White_Space property are trimmed: \v, \f, U+0085, U+00A0 and U+3000
// count, and zero-width and format characters do not. A malformed byte sequence stops trimming
// from either side and is kept. A lone byte 0xA0 is malformed and is not U+00A0.
TEST(UnicodeText, TrimsWhiteSpacePropertyOnly) {
    struct Case {
        std::string text;
        std::string trimmed;
    };
    const Case cases[] = {
        {" \t\n\r\v\f a b \t", "a b"},
        {"\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000\u0085x\u3000", "x"},
        // Zero-width space and the byte-order mark are format characters, not white space.
        {"\u200bx\ufeff", "\u200bx\ufeff"},
        {"\u3000\u3000", ""},
        // A malformed sequence is kept, and trimming stops at it.
        {" \xE3\x80 ", "\xE3\x80"},
        {"\xA0x\xA0", "\xA0x\xA0"},
        {"\u3000\x80x\x80\u3000", "\x80x\x80"},
        {"", ""},
    };
    // Streaming c.text after the expectation labels a failing row with its input.
    for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.text;
    // is_blank agrees with trimming: only white space makes a string blank, so a lone U+200B does
    // not.
    EXPECT_TRUE(is_blank("\u3000 \u00a0"));
    EXPECT_FALSE(is_blank("\u200b"));
}

// Lower-casing uses full mappings with no locale. U+0130 becomes two code points, a capital sigma
// ending a word becomes final sigma U+03C2, and titlecase U+01C5 maps to U+01C6. U+00DF is
// unchanged, and an invalid byte 0xFF becomes U+FFFD.
TEST(UnicodeText, LowerCasesFully) {
    struct Case {
        std::string text;
        std::string lower;
    };
    const Case cases[] = {
        {"EXAMPLE.Org", "example.org"},
        {"\u0130", "i\u0307"},                                     // one character becomes two
        {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},  // final sigma
        {"\u01C5", "\u01C6"},                                      // title case
        {"\u00DF", "\u00DF"},
        {"I", "i"},  // root locale: no Turkish dotless i
        {"a\xFF", "a\uFFFD"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_lower(c.text), c.lower) << c.text;
}

TEST(UnicodeText, QuotedLiteralEscapesWhatDoesNotPrint) {
    struct Case {
        std::string text;
        std::string quoted;
    };
    const Case cases[] = {
        {"", R"("")"},
        {"plain 'text' \u00e9\U0001F600", "\"plain 'text' \u00e9\U0001F600\""},
        {"\"\\", R"("\"\\")"},
        {"\n\r\t"s + '\0', R"("\n\r\t\0")"},
        {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
        {"\u0085\u00a0\u00ad\u200b\u2028\u3000\ue000", R"("\u{85}\u{a0}\u{ad}\u{200b}\u{2028}\u{3000}\u{e000}")"},
        {"e\u0301", R"("e\u{301}")"},
        {"\U000E0001\U0010FFFF", R"("\u{e0001}\u{10ffff}")"},
        {"a\xFF\xE3\x80z", R"("a\xff\xe3\x80z")"},
    };
    for (const auto& c : cases) EXPECT_EQ(quoted_literal(c.text), c.quoted) << c.text;
}

// With ' as the delimiter, that quote is escaped and " is left alone. Every other escape matches
// the double-quoted form.
TEST(UnicodeText, SingleQuotedLiteralEscapesItsOwnQuote) {
    struct Case {
        std::string text;
        std::string quoted;
    };
    const Case cases[] = {
        {"", "''"},
        {"did:key:z6Mk", "'did:key:z6Mk'"},
        {"it's \"so\"", R"('it\'s "so"')"},
        {"a'\n\\b", R"('a\'\n\\b')"},
        {"\r\t"s + '\0' + "\x07\u2028", R"('\r\t\0\u{7}\u{2028}')"},
        {"caf\u00e9\xFF", "'caf\u00e9\\xff'"},
    };
    for (const auto& c : cases) EXPECT_EQ(quoted_literal(c.text, '\''), c.quoted) << c.text;
}

}  // namespace
}  // namespace orvane::base
