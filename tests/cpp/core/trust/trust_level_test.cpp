/*
 * Checks the four TrustLevel values against their spellings: the JSON variant names, the
 * lower-case names parse_trust_level takes, and the numeric codes that also set their order. The
 * JSON reader takes only the exact variant names, either as a string or as a one-entry map.
 * parse_trust_level folds ASCII case and takes a hyphen for the underscore. It reports refused
 * text lower-cased inside a fixed message.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/record/json_record.hpp"
#include "core/trust/trust_level.hpp"

namespace orvane::core {
namespace {

// One row per level: its JSON name, its lower-case snake name and its ordinal code from 0 to 3.
struct Spelling {
    TrustLevel level;
    std::string_view json;
    std::string_view python;
    std::uint8_t code;
};

constexpr Spelling kSpellings[] = {
    {TrustLevel::Unverified, "Unverified", "unverified", 0},
    {TrustLevel::SelfAsserted, "SelfAsserted", "self_asserted", 1},
    {TrustLevel::Verified, "Verified", "verified", 2},
    {TrustLevel::Authoritative, "Authoritative", "authoritative", 3},
};

TEST(TrustLevel, EachLevelHasItsThreeSpellings) {
    for (const Spelling& s : kSpellings) {
        SCOPED_TRACE(s.json);
        EXPECT_EQ(trust_level_name(s.level), s.json);
        EXPECT_EQ(trust_level_python_name(s.level), s.python);
        EXPECT_EQ(trust_level_code(s.level), s.code);
        EXPECT_EQ(base::to_json_text(s.level), "\"" + std::string(s.json) + "\"");
        EXPECT_EQ(base::from_json_text<TrustLevel>("\"" + std::string(s.json) + "\""), s.level);
        // The one-entry map form of an enumeration.
        EXPECT_EQ(base::from_json_text<TrustLevel>("{\"" + std::string(s.json) + "\":null}"), s.level);
        EXPECT_EQ(parse_trust_level(s.python), s.level);
    }
}

// Every pair is checked, each level against itself included, so < and >= must agree with the codes
// in all sixteen cases.
TEST(TrustLevel, LevelsCompareByOrdinal) {
    for (const Spelling& a : kSpellings) {
        for (const Spelling& b : kSpellings) {
            SCOPED_TRACE(std::string(a.json) + " vs " + std::string(b.json));
            EXPECT_EQ(a.level < b.level, a.code < b.code);
            EXPECT_EQ(a.level >= b.level, a.code >= b.code);
        }
    }
}

// A hyphen is taken for the underscore, while the joined camel-case JSON name and a space in its
// place are refused.
TEST(TrustLevel, ParserFoldsAsciiLettersOnly) {
    const struct {
        std::string_view text;
        TrustLevel level;
    } accepted[] = {
        {"UNVERIFIED", TrustLevel::Unverified},      {"Self-Asserted", TrustLevel::SelfAsserted},
        {"SELF_ASSERTED", TrustLevel::SelfAsserted}, {"self-asserted", TrustLevel::SelfAsserted},
        {"VERIFIED", TrustLevel::Verified},          {"AuThOrItAtIvE", TrustLevel::Authoritative},
    };
    for (const auto& c : accepted) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_trust_level(c.text), c.level);
    }

    // The message holds the lower-cased text, nothing trimmed; only A to Z fold.
    const struct {
        std::string_view text;
        std::string_view shown;
    } refused[] = {
        {" verified", " verified"},
        {"Trusted", "trusted"},
        {"", ""},
        {"SelfAsserted", "selfasserted"},
        {"self asserted", "self asserted"},
        {"VERIFIED\n", "verified\n"},
        {"\xc3\x89VERIFIED", "\xc3\x89verified"},  // É stays as given
        {"verif\xc4\xb0"
         "ed",
         "verif\xc4\xb0"
         "ed"},  // a dotted capital I does not fold to i
    };
    // The message always ends with the four snake-case names, whatever the input, and an empty
    // input shows as two quotes with nothing between them.
    for (const auto& c : refused) {
        SCOPED_TRACE(c.text);
        const auto parsed = parse_trust_level(c.text);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error(), "unknown trust level '" + std::string(c.shown) +
                                      "' (expected 'unverified', 'self_asserted', 'verified', or 'authoritative')");
    }
}

// Unlike parse_trust_level, the JSON reader does no case folding, so lower-case and mixed
// snake-case names fail with the variant list.
TEST(TrustLevel, JsonTakesTheNamesExactly) {
    for (const std::string_view text : {"\"verified\"", "\"VERIFIED\"", "\"Self_Asserted\"", "\"\""}) {
        SCOPED_TRACE(text);
        const auto read = base::from_json_text<TrustLevel>(text);
        ASSERT_FALSE(read.has_value());
        // Strips the surrounding quotes from the JSON text, giving the name the message quotes
        // back.
        const std::string inner(text.substr(1, text.size() - 2));
        EXPECT_EQ(read.error().message, "unknown variant `" + inner +
                                            "`, expected one of `Unverified`, `SelfAsserted`, `Verified`, "
                                            "`Authoritative`");
    }
    // A numeric code is not taken as JSON, and a map with two keys is not the one-entry form.
    EXPECT_FALSE(base::from_json_text<TrustLevel>("2").has_value());
    EXPECT_FALSE(base::from_json_text<TrustLevel>("{\"Verified\":null,\"Unverified\":null}").has_value());
}

}  // namespace
}  // namespace orvane::core
