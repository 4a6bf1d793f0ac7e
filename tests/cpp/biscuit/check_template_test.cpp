// Check templates: a check parsed once with its placeholders open, filled
// with values on each use, against the parser given the same text and values.

#include <gtest/gtest.h>

#include "biscuit/parser.hpp"
#include "biscuit/printer.hpp"

namespace {

using biscuit::ErrorKind;

// A check template filled with parameters is the check parsed from the same
// text with them, and refuses what that parse refuses with the same error.
TEST(CheckTemplate, FillAsTheTextParsesWithTheParameters) {
    auto key =
        biscuit::PublicKey::from_text("ed25519/acdd6d5b53bfee478bf689f8e012fe7988bf755e3d7c5152947abc149bc20189");
    const biscuit::Term set = biscuit::make_set({biscuit::string("b"), biscuit::string("a")});
    const biscuit::Term nested{biscuit::Set{{biscuit::make_set({biscuit::integer(1)})}}};
    const struct {
        const char* text;
        biscuit::Params params;
    } cases[] = {
        {"check if operation($op), {value}.contains($op)", {{"value", set}}},
        {"check if time($t), $t <= {value}", {{"value", biscuit::date(1'714'564'800)}}},
        {"check if action_cost($c), $c <= {value}", {{"value", biscuit::integer(30)}}},
        {"check if acting_for($p), principal($p)", {}},
        // In a predicate, in the head of nothing, several times, and beside
        // a term that looks like a placeholder's stand-in.
        {"check if right({who}, $r), $r == {what} or other({who})",
         {{"who", biscuit::string("x\"); allow if true; //")}, {"what", biscuit::bytes({1, 2})}}},
        {"check all f($x), $x.contains({a}), [1, 2].contains($x)", {{"a", biscuit::integer(2)}}},
        {"check if f({s})", {{"s", biscuit::make_set({})}}},
        // Refused, with the parse's own error and position.
        {"check if f({missing})", {}},
        {"check if f(1)", {{"unused", biscuit::integer(1)}}},
        {"check if f({a})", {{"a", biscuit::integer(1)}, {"b", biscuit::integer(2)}}},
        {"check if f({v})", {{"v", biscuit::var("x")}}},
        {"check if\n  f($x),\n  $x == {k}", {{"k", *key}}},
        {"check if f({s}), g({t})", {{"s", biscuit::integer(0)}, {"t", nested}}},
        {"check if f({a}), g({b})", {{"b", biscuit::var("y")}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = biscuit::parse_check(c.text, c.params);
        const auto check = biscuit::CheckTemplate::parse(c.text);
        ASSERT_TRUE(check.has_value()) << check.error().message();
        const auto filled = check->fill(c.params);
        ASSERT_EQ(filled.has_value(), parsed.has_value());
        if (parsed) {
            EXPECT_EQ(*filled, *parsed);
            EXPECT_EQ(biscuit::to_text(*filled), biscuit::to_text(*parsed));
            EXPECT_TRUE(check->matches(*parsed, c.params));
        } else {
            EXPECT_EQ(filled.error().kind(), parsed.error().kind());
            EXPECT_EQ(filled.error().message(), parsed.error().message());
        }
    }
}

TEST(CheckTemplate, StayOpenOnlyWhereATermStands) {
    const struct {
        const char* text;
        ErrorKind kind;
    } refused[] = {
        {"check if f($x), [{a}, 2].contains($x)", ErrorKind::Parse},
        {"check if f(1) trusting {key}", ErrorKind::Parse},
        {"check if f({)", ErrorKind::Parse},
        {"allow if true", ErrorKind::Parse},
        {"check if f($x), $y == 1", ErrorKind::InvalidRule},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.text);
        const auto check = biscuit::CheckTemplate::parse(c.text);
        ASSERT_FALSE(check.has_value());
        EXPECT_EQ(check.error().kind(), c.kind) << check.error().message();
    }
}

// A filled template is a value of its own: filling it again with other
// values leaves the first check as it was.
// Matching tells a check apart from the template's filling wherever the
// two differ, in the slot's value or anywhere else.
TEST(CheckTemplate, MatchOnlyWhatFillingGives) {
    const auto form = biscuit::CheckTemplate::parse("check if time($t), $t <= {value}");
    ASSERT_TRUE(form.has_value());
    const biscuit::Params params = {{"value", biscuit::date(100)}};
    const struct {
        const char* text;
        bool matches;
    } cases[] = {
        {"check if time($t), $t <= 1970-01-01T00:01:40Z", true},
        {"check if time($t), $t <= 1970-01-01T00:01:41Z", false},
        {"check if time($t), $t <= 100", false},
        {"check all time($t), $t <= 1970-01-01T00:01:40Z", false},
        {"check if time($u), $u <= 1970-01-01T00:01:40Z", false},
        {"check if time($t), $t < 1970-01-01T00:01:40Z", false},
        {"check if time($t), 1970-01-01T00:01:40Z >= $t", false},
        {"check if time($t), $t <= 1970-01-01T00:01:40Z, true", false},
        {"check if time($t), $t <= 1970-01-01T00:01:40Z or time($t)", false},
        {"check if time($t), other($t), $t <= 1970-01-01T00:01:40Z", false},
        {"check if time($t), $t <= 1970-01-01T00:01:40Z trusting previous", false},
    };
    for (const auto& c : cases) {
        const auto check = biscuit::parse_check(c.text);
        ASSERT_TRUE(check.has_value()) << c.text;
        EXPECT_EQ(form->matches(*check, params), c.matches) << c.text;
    }
    // Parameters that do not fill the template match nothing.
    const auto check = biscuit::parse_check("check if time($t), $t <= 1970-01-01T00:01:40Z");
    EXPECT_FALSE(form->matches(*check, {}));
    EXPECT_FALSE(form->matches(*check, {{"value", biscuit::date(100)}, {"other", biscuit::integer(1)}}));
}

TEST(CheckTemplate, FillEachTimeAfresh) {
    const auto check = biscuit::CheckTemplate::parse("check if time($t), $t <= {value}");
    ASSERT_TRUE(check.has_value());
    const auto first = check->fill({{"value", biscuit::date(1)}});
    const auto second = check->fill({{"value", biscuit::date(2)}});
    ASSERT_TRUE(first.has_value() && second.has_value());
    EXPECT_EQ(biscuit::to_text(*first), "check if time($t), $t <= 1970-01-01T00:00:01Z");
    EXPECT_EQ(biscuit::to_text(*second), "check if time($t), $t <= 1970-01-01T00:00:02Z");
}

}  // namespace
