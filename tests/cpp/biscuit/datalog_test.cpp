// The Datalog text: what the parser accepts and refuses, the printer's
// canonical form, parameters, and the evaluation rules of every operator.

#include <gtest/gtest.h>

#include "biscuit/authorizer.hpp"
#include "biscuit/parser.hpp"
#include "biscuit/printer.hpp"
#include "unhurried.hpp"

namespace {

using biscuit::ErrorKind;

// Each input is parsed with a semicolon added, then printed, and must equal the canonical text.
// The printed text must parse back to an equal block, so printing loses nothing. Canonical form
// lower-cases hex, converts dates to UTC (01:00+01:00 becomes 00:00Z), sorts and deduplicates
// sets, fixes spacing and drops comments. 2024-1 is read as subtraction, not a date.
TEST(DatalogText, StatementsPrintBackCanonically) {
    const struct {
        const char* input;
        const char* printed;
    } cases[] = {
        {"f(1,\"a\",true,hex:0AFF,2020-01-01T00:00:00Z)", "f(1, \"a\", true, hex:0aff, 2020-01-01T00:00:00Z)"},
        {"f(2020-01-01T01:00:00+01:00)", "f(2020-01-01T00:00:00Z)"},
        {"f([3, 1, 2, 1])", "f([1, 2, 3])"},
        {"f(\"quote \\\" and backslash \\\\\")", "f(\"quote \\\" and backslash \\\\\")"},
        {"f(-9223372036854775808)", "f(-9223372036854775808)"},
        {"ns::name_1(\"\xc3\xa9\t\")", "ns::name_1(\"\xc3\xa9\t\")"},
        {"h($x) <- b($x), $x > 1 // a comment\n", "h($x) <- b($x), $x > 1"},
        {"h($x) <- b($x) trusting authority, previous", "h($x) <- b($x) trusting authority, previous"},
        {"check if a(1) trusting ed25519/acdd6d5b53bfee478bf689f8e012fe7988bf755e3d7c5152947abc149bc20189 or b(2)",
         "check if a(1) trusting ed25519/acdd6d5b53bfee478bf689f8e012fe7988bf755e3d7c5152947abc149bc20189 or b(2)"},
        {"check all a($x), $x.contains(1)", "check all a($x), $x.contains(1)"},
        {"check if !(1 + 2 * 3 - 4 / 2 == 5) || true && false", "check if !(1 + 2 * 3 - 4 / 2 == 5) || true && false"},
        {"check if 1 | 2 ^ 3 & 4 == 0", "check if 1 | 2 ^ 3 & 4 == 0"},
        {"check if [1,2].intersection([2]).union([3]).length() == 2",
         "check if [1, 2].intersection([2]).union([3]).length() == 2"},
        {"check if \"a\".starts_with(\"a\"), \"b\".ends_with(\"b\"), \"c\".matches(\"c+\")",
         "check if \"a\".starts_with(\"a\"), \"b\".ends_with(\"b\"), \"c\".matches(\"c+\")"},
        {"check if 1 - -2 == 3", "check if 1 - -2 == 3"},
        {"check if 2024-1 == 2023", "check if 2024 - 1 == 2023"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto source = biscuit::parse_authorizer(std::string(c.input) + ";");
        ASSERT_TRUE(source.has_value()) << source.error().message();
        // to_text ends every statement with a semicolon and newline, hence the suffix on the
        // expected text.
        const std::string printed = biscuit::to_text(source->block);
        EXPECT_EQ(printed, std::string(c.printed) + ";\n");
        // parse_block must accept the canonical text too, not only the authorizer parser.
        auto again = biscuit::parse_block(printed);
        ASSERT_TRUE(again.has_value()) << again.error().message();
        EXPECT_EQ(*again, source->block);
    }
}

// Nested operators print from the postfix program in one pass; each shape
// below used to rebuild the whole text at every level.
TEST(DatalogText, DeepExpressionsPrintWhole) {
    // At this depth, a printer that copied the text at every level would do quadratic work. Each
    // shape below must therefore print in time linear in its length.
    constexpr std::size_t kDepth = 50'000;
    using biscuit::BinaryOp;
    using biscuit::Op;
    using biscuit::UnaryOp;

    // Expressions are postfix programs: a value followed by 50,000 Parens ops wraps it that many
    // times.
    biscuit::Expression parens{{Op{biscuit::boolean(true)}}};
    for (std::size_t i = 0; i < kDepth; ++i) parens.ops.push_back(Op{UnaryOp::Parens});
    EXPECT_EQ(biscuit::to_text(parens), std::string(kDepth, '(') + "true" + std::string(kDepth, ')'));

    // Negate prints as a bare prefix !, so the expected text has no parentheses.
    biscuit::Expression negations{{Op{biscuit::boolean(true)}}};
    for (std::size_t i = 0; i < kDepth; ++i) negations.ops.push_back(Op{UnaryOp::Negate});
    EXPECT_EQ(biscuit::to_text(negations), std::string(kDepth, '!') + "true");

    // 1 + (1 + (1 + ...)): every right operand is the longer one.
    biscuit::Expression right_deep;
    // Pushing 50,001 ones and then 50,000 Adds makes the first Add join the last two ones, and
    // each later Add takes one more from the left. The result is 1 + (1 + (1 + ...)), printed here
    // without parentheses.
    for (std::size_t i = 0; i <= kDepth; ++i) right_deep.ops.push_back(Op{biscuit::integer(1)});
    for (std::size_t i = 0; i < kDepth; ++i) right_deep.ops.push_back(Op{BinaryOp::Add});
    std::string expected = "1";
    for (std::size_t i = 0; i < kDepth; ++i) expected += " + 1";
    EXPECT_EQ(biscuit::to_text(right_deep), expected);

    // BinaryOp::Prefix prints as the starts_with method, with its left operand as receiver.
    biscuit::Expression method{{Op{biscuit::string("a")}, Op{biscuit::string("b")}, Op{BinaryOp::Prefix},
                                Op{UnaryOp::Negate}, Op{UnaryOp::Parens}, Op{biscuit::boolean(false)},
                                Op{BinaryOp::Or}}};
    EXPECT_EQ(biscuit::to_text(method), "(!\"a\".starts_with(\"b\")) || false");
}

// Each text must be refused by parse_block with the given kind. Parse covers a missing semicolon,
// empty terms, a variable in a fact or set, and the int64 maximum plus one. It also covers month
// 13 or a pre-1970 date, odd-length hex, a nested set, a \n escape in a string, chained
// comparisons, unknown methods, malformed trust keys and policies. Unbound variables give
// InvalidRule.
TEST(DatalogText, MalformedTextIsRefused) {
    const struct {
        const char* input;
        ErrorKind kind;
    } cases[] = {
        {"f(\"unterminated);", ErrorKind::Parse},
        {"f(1)", ErrorKind::Parse},
        {"f();", ErrorKind::Parse},
        {"f($x);", ErrorKind::Parse},
        {"f(9223372036854775808);", ErrorKind::Parse},
        {"f(2020-13-01T00:00:00Z);", ErrorKind::Parse},
        {"f(1969-12-31T23:59:59Z);", ErrorKind::Parse},
        {"f(hex:abc);", ErrorKind::Parse},
        {"f([[1]]);", ErrorKind::Parse},
        {"f([$x]);", ErrorKind::Parse},
        {"f(\"\\n\");", ErrorKind::Parse},
        {"check if 1 == 1 == 1;", ErrorKind::Parse},
        {"check if \"a\".nope(\"b\");", ErrorKind::Parse},
        {"check if a(1) trusting ed25519/abcd;", ErrorKind::Parse},
        {"check if a(1) trusting nobody;", ErrorKind::Parse},
        {"check maybe a(1);", ErrorKind::Parse},
        {"allow if true;", ErrorKind::Parse},  // policies belong to authorizers
        {"h($x) <- b($y);", ErrorKind::InvalidRule},
        {"check if b($y), $z > 1;", ErrorKind::InvalidRule},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto parsed = biscuit::parse_block(c.input);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error().kind(), c.kind) << parsed.error().message();
    }
}

TEST(DatalogText, ParametersAreValuesNeverText) {
    // A value that would change the statement if it were pasted into the text.
    const std::string hostile = "x\"); allow if true; //";
    // {name} and {roles} are filled as terms: the hostile string stays one string term, and the
    // rule keeps its two body predicates.
    auto rule = biscuit::parse_rule("h($a) <- user({name}, $a), role($a, {roles})",
                                    {{"name", biscuit::string(hostile)},
                                     {"roles", biscuit::make_set({biscuit::string("admin"), biscuit::string("ops")})}});
    ASSERT_TRUE(rule.has_value()) << rule.error().message();
    EXPECT_EQ(rule->body[0].terms[0], biscuit::string(hostile));
    EXPECT_EQ(rule->body.size(), 2u);

    auto key =
        biscuit::PublicKey::from_text("ed25519/acdd6d5b53bfee478bf689f8e012fe7988bf755e3d7c5152947abc149bc20189");
    // A public-key value may fill a trusting clause, where it becomes a public-key scope.
    auto check = biscuit::parse_check("check if group(\"admin\") trusting {key}", {{"key", *key}});
    ASSERT_TRUE(check.has_value());
    EXPECT_EQ(check->queries[0].scopes, std::vector<biscuit::Scope>{biscuit::Scope::public_key(*key)});

    // A placeholder with no value gives MissingParameter, and a value with no placeholder gives
    // UnusedParameter. A variable, a public key or a nested set given as a fact term gives Parse.
    const struct {
        const char* text;
        biscuit::Params params;
        ErrorKind kind;
    } refused[] = {
        {"f({missing})", {}, ErrorKind::MissingParameter},
        {"f(1)", {{"unused", biscuit::integer(1)}}, ErrorKind::UnusedParameter},
        {"f({v})", {{"v", biscuit::var("x")}}, ErrorKind::Parse},
        {"f({k})", {{"k", *key}}, ErrorKind::Parse},
        {"f({s})", {{"s", biscuit::Term{biscuit::Set{{biscuit::make_set({biscuit::integer(1)})}}}}}, ErrorKind::Parse},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.text);
        auto fact = biscuit::parse_fact(c.text, c.params);
        ASSERT_FALSE(fact.has_value());
        EXPECT_EQ(fact.error().kind(), c.kind);
    }
}

// Each expression is the body of an authorizer check; the outcome is
// authorization (true), a failed check (false) or the evaluation error.
// A rule is safe when every variable of its head and expressions occurs in
// its body; the first unsafe one in name order is reported.
TEST(DatalogRules, UnboundVariablesAreFoundInNameOrder) {
    using biscuit::var;
    const biscuit::Op greater{biscuit::BinaryOp::GreaterThan};
    // Builds the postfix program left right > from two variable names.
    const auto expression = [&](const char* left, const char* right) {
        return biscuit::Expression{{biscuit::Op{var(left)}, biscuit::Op{var(right)}, greater}};
    };
    // In the fourth row, head variables zeta and mid and expression variable alpha are all
    // unbound; sorted, alpha comes first.
    const struct {
        const char* what;
        biscuit::Rule rule;
        std::optional<std::string> unbound;
    } cases[] = {
        {"every variable bound",
         {{"h", {var("x")}}, {{"b", {var("x"), var("y")}}}, {expression("x", "y")}, {}},
         std::nullopt},
        {"head variable missing from the body", {{"h", {var("x")}}, {{"b", {var("y")}}}, {}, {}}, "x"},
        {"expression variable missing from the body",
         {{"h", {}}, {{"b", {var("x")}}}, {expression("x", "z")}, {}},
         "z"},
        {"several missing: the first by name",
         {{"h", {var("zeta"), var("mid")}}, {{"b", {var("x")}}}, {expression("alpha", "x")}, {}},
         "alpha"},
        {"bound in a later body predicate",
         {{"h", {var("y")}}, {{"a", {var("x")}}, {"b", {var("y")}}}, {}, {}},
         std::nullopt},
        {"no body at all", {{"h", {var("x")}}, {}, {}, {}}, "x"},
        {"a variable inside a set in the head",
         {{"h", {biscuit::make_set({var("s")})}}, {{"b", {var("x")}}}, {}, {}},
         "s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // nullopt means every head and expression variable occurs in the body; otherwise a single
        // name is returned.
        EXPECT_EQ(biscuit::first_unbound_variable(c.rule), c.unbound);
    }
}

// String length counts UTF-8 bytes, so é is 2. Sets deduplicate and compare unordered, and
// contains on a set takes a subset or element, with no type error for a string. matches searches
// for the pattern anywhere. Division truncates toward zero, so 7 / -2 is -3. Every 64-bit
// overflow, including the minimum divided by -1, is an Overflow error.
TEST(DatalogExpressions, OperatorsFollowTheirTypeRules) {
    // Only Fails rows set the expected ErrorKind; the {} in other rows is never read.
    enum Outcome { True, False, Fails };
    const struct {
        const char* expression;
        Outcome outcome;
        ErrorKind error;
    } cases[] = {
        {"\"\xc3\xa9\".length() == 2", True, {}},
        {"hex:0102.length() == 2", True, {}},
        {"[1, 2, 2].length() == 2", True, {}},
        {"\"abc\" + \"def\" == \"abcdef\"", True, {}},
        {"\"aaabde\".matches(\"a*c?.e\")", True, {}},
        {"\"file1\".matches(\"file[0-9]+.txt\")", False, {}},
        {"[1, 2].contains([2])", True, {}},
        {"[1, 2].contains(\"1\")", False, {}},
        {"\"abc\".contains(\"bc\")", True, {}},
        {"[1, 2] == [2, 1]", True, {}},
        {"7 / -2 == -3", True, {}},
        {"(5 & 3) == 1 && (5 | 3) == 7 && (5 ^ 3) == 6", True, {}},
        {"2020-01-01T00:00:00Z < 2021-01-01T00:00:00Z", True, {}},
        {"false || !false", True, {}},
        {"hex:01 != hex:02", True, {}},
        {"9223372036854775807 + 1 == 0", Fails, ErrorKind::Overflow},
        {"-9223372036854775808 - 1 == 0", Fails, ErrorKind::Overflow},
        {"-9223372036854775808 * -1 == 0", Fails, ErrorKind::Overflow},
        {"-9223372036854775808 / -1 == 0", Fails, ErrorKind::Overflow},
        {"1 / 0 == 0", Fails, ErrorKind::DivisionByZero},
        {"true || 1 / 0 == 0", Fails, ErrorKind::DivisionByZero},  // no short circuit
        {"1 == \"1\"", Fails, ErrorKind::InvalidType},
        {"1 < 2020-01-01T00:00:00Z", Fails, ErrorKind::InvalidType},
        {"\"a\" - \"b\" == \"\"", Fails, ErrorKind::InvalidType},
        {"true + 1 == 2", Fails, ErrorKind::InvalidType},
        {"1 + 1", Fails, ErrorKind::InvalidType},
        {"!1", Fails, ErrorKind::InvalidType},
        {"true.length() == 1", Fails, ErrorKind::InvalidType},
        {"\"a\".matches(\"(\")", Fails, ErrorKind::InvalidRegex},
        {"\"a\".matches(\"\\\\1\")", Fails, ErrorKind::InvalidRegex},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression);
        biscuit::Authorizer authorizer;
        authorizer.set_limits(biscuit_test::kUnhurried);
        // A check body that yields a non-boolean, as 1 + 1 does, fails with InvalidType instead of
        // counting as false.
        auto added = authorizer.add_code(std::string("check if ") + c.expression + "; allow if true;");
        ASSERT_TRUE(added.has_value()) << added.error().message();
        auto result = authorizer.authorize();
        switch (c.outcome) {
        case True: EXPECT_TRUE(result.has_value()) << result.error().message(); break;
        case False:
            ASSERT_FALSE(result.has_value());
            // A false expression is a failed check, reported as Unauthorized rather than as an
            // evaluation error.
            EXPECT_EQ(result.error().kind(), ErrorKind::Unauthorized) << result.error().message();
            break;
        case Fails:
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().kind(), c.error) << result.error().message();
            break;
        }
    }
}

}  // namespace
