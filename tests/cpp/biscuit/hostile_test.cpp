// Hostile input: random and mutated bytes, lying lengths, deep nesting,
// patterns built to backtrack, rules built to multiply facts. Each must end in
// an error within the limits, never a crash or an unbounded run.

#include <random>

#include <gtest/gtest.h>

#include "biscuit/authorizer.hpp"
#include "biscuit/parser.hpp"
#include "biscuit/third_party.hpp"
#include "biscuit/token.hpp"
#include "biscuit/wire.hpp"

namespace {

using biscuit::Bytes;
using biscuit::ErrorKind;
using biscuit::KeyPair;

// A minimal protobuf writer, so that tests can build messages our own writer
// would never produce.
class Pb {
public:
    // Writes v as a protobuf base-128 varint, low seven bits first, setting the top bit on every
    // byte but the last; the do-while writes one 0x00 byte for zero. Example: 300 gives 0xAC (low
    // bits 0x2C plus the continuation bit), then 300 >> 7 = 2 gives 0x02.
    Pb& varint(std::uint64_t v) {
        do {
            std::uint8_t b = v & 0x7f;
            v >>= 7;
            out_.push_back(static_cast<std::uint8_t>(b | (v != 0 ? 0x80 : 0)));
        } while (v != 0);
        return *this;
    }
    // Tag is field << 3 with wire type 0 (varint), followed by the value; no range check, so any
    // field number or value can be written.
    Pb& uint(int field, std::uint64_t v) { return varint(static_cast<std::uint64_t>(field) << 3).varint(v); }
    Pb& bytes(int field, const Bytes& b) {
        // Wire type 2 (length-delimited): the tag, then the byte count as a varint, then the raw
        // bytes. Field 4, for example, gives tag 0x22.
        varint(static_cast<std::uint64_t>(field) << 3 | 2).varint(b.size());
        out_.insert(out_.end(), b.begin(), b.end());
        return *this;
    }
    Pb& text(int field, std::string_view s) { return bytes(field, Bytes(s.begin(), s.end())); }
    // Embeds a nested message as a length-delimited field, copying its bytes as they stand.
    Pb& msg(int field, const Pb& m) { return bytes(field, m.out_); }
    const Bytes& out() const { return out_; }

private:
    Bytes out_;
};

// Decodes with fresh, empty symbol and key tables, so each case sees only its own declarations and
// nothing leaks between cases.
std::expected<biscuit::DecodedBlock, biscuit::Error> decode(const Pb& block, bool third_party = false) {
    biscuit::SymbolTable symbols;
    biscuit::KeyTable keys;
    return biscuit::decode_block(block.out(), symbols, keys, third_party);
}

// fact name(term)
Pb fact_block(std::uint32_t version, const Pb& term, std::uint64_t name = 0) {
    // Version goes in field 3, then one message in field 4 holding field 1, which carries the name
    // index in its field 1 and the given term in its field 2.
    return Pb().uint(3, version).msg(4, Pb().msg(1, Pb().uint(1, name).msg(2, term)));
}

// check if <ops>
Pb check_block(std::uint32_t version, const std::vector<Pb>& ops) {
    // Each operation becomes one repeated field-1 entry, kept in the order given, so the list is
    // the expression program as written.
    Pb expression;
    for (const Pb& op : ops) {
        expression.msg(1, op);
    }
    // Version in field 3; field 6 nests one query whose predicate name is the fixed index 27, with
    // the expression in field 3 of the same message.
    return Pb().uint(3, version).msg(6, Pb().msg(1, Pb().msg(1, Pb().uint(1, 27)).msg(3, expression)));
}

Pb value_op(std::int64_t v) { return Pb().msg(1, Pb().uint(2, static_cast<std::uint64_t>(v))); }
Pb binary_op(int kind) { return Pb().msg(3, Pb().uint(1, static_cast<std::uint64_t>(kind))); }

TEST(HostileBlocks, MalformedContentIsRefusedWithItsKind) {
    // The innermost term is field 2 = 1; each pass wraps the term so far in field 7 around field
    // 1, giving 200 levels of nesting.
    Pb deep_set = Pb().uint(2, 1);
    for (int i = 0; i < 200; ++i) {
        deep_set = Pb().msg(7, Pb().msg(1, deep_set));
    }
    // A valid key from 32 bytes of 1, so the 'beyond the table' case fails only on its index and
    // not on the key itself.
    const biscuit::PublicKey valid = KeyPair::from_private_key(biscuit::Algorithm::Ed25519, Bytes(32, 1))->public_key();
    const Pb key = Pb().uint(1, 0).bytes(2, Bytes(valid.bytes().begin(), valid.bytes().end()));
    const struct {
        const char* what;
        Pb block;
        bool third_party;
        ErrorKind kind;
    } cases[] = {
        {"no version", Pb().text(1, "a"), false, ErrorKind::UnsupportedVersion},
        {"version 2", fact_block(2, Pb().uint(2, 1)), false, ErrorKind::UnsupportedVersion},
        {"version 6", fact_block(6, Pb().uint(2, 1)), false, ErrorKind::UnsupportedVersion},
        {"third-party block below version 5", fact_block(4, Pb().uint(2, 1)), true, ErrorKind::UnsupportedVersion},
        {"!= in a version 3 block", check_block(3, {value_op(1), value_op(2), binary_op(20)}), false,
         ErrorKind::UnsupportedVersion},
        {"reserved symbol index", fact_block(3, Pb().uint(2, 1), 28), false, ErrorKind::UnknownSymbol},
        {"symbol beyond the table", fact_block(3, Pb().uint(3, 1024)), false, ErrorKind::UnknownSymbol},
        {"symbol declared twice", Pb().text(1, "read").uint(3, 3), false, ErrorKind::Deserialization},
        {"longest built-in symbol declared", Pb().text(1, "ip_address").uint(3, 3), false, ErrorKind::Deserialization},
        {"symbol listed twice in the block", Pb().text(1, "organisation_unit").text(1, "organisation_unit").uint(3, 3),
         false, ErrorKind::Deserialization},
        {"unknown field", fact_block(3, Pb().uint(2, 1)).uint(15, 1), false, ErrorKind::Deserialization},
        {"unknown field in a term", fact_block(3, Pb().uint(2, 1).uint(15, 1)), false, ErrorKind::Deserialization},
        {"unknown field in an operation",
         check_block(3, {value_op(1), value_op(1), Pb().msg(3, Pb().uint(1, 4).uint(9, 9))}), false,
         ErrorKind::Deserialization},
        {"unknown operator", check_block(3, {value_op(1), value_op(2), binary_op(99)}), false,
         ErrorKind::Deserialization},
        {"empty term", fact_block(3, Pb()), false, ErrorKind::Deserialization},
        {"variable in a fact", fact_block(3, Pb().uint(1, 0)), false, ErrorKind::Deserialization},
        {"set in a set", fact_block(3, Pb().msg(7, Pb().msg(1, Pb().msg(7, Pb())))), false, ErrorKind::Deserialization},
        {"sets nested 200 deep", fact_block(3, deep_set), false, ErrorKind::Deserialization},
        {"public key index beyond the table", Pb().uint(3, 4).msg(8, key).msg(7, Pb().uint(2, 1)), false,
         ErrorKind::UnknownPublicKey},
        {"negative public key index", Pb().uint(3, 4).msg(7, Pb().uint(2, static_cast<std::uint64_t>(-1))), false,
         ErrorKind::UnknownPublicKey},
        {"public key of the wrong size", Pb().uint(3, 4).msg(8, Pb().uint(1, 0).bytes(2, Bytes(31, 7))), false,
         ErrorKind::InvalidKey},
        {"public key that is no curve point", Pb().uint(3, 4).msg(8, Pb().uint(1, 0).bytes(2, Bytes(32, 7))), false,
         ErrorKind::InvalidKey},
        {"length beyond the input", Pb().varint(0x0a).varint(1000).text(1, "a"), false, ErrorKind::Deserialization},
    };
    // SCOPED_TRACE labels any failure with the case name; ASSERT_FALSE ends the whole test at the
    // first case that decodes.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto decoded = decode(c.block, c.third_party);
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error().kind(), c.kind) << decoded.error().message();
    }
}

// Programs the parser would never write still evaluate to an error.
TEST(HostileBlocks, MalformedExpressionProgramsFailWhenEvaluated) {
    // A fixed private key, so every run signs the same tokens.
    const KeyPair root = *biscuit::KeyPair::from_private_key(biscuit::Algorithm::Ed25519, Bytes(32, 1));
    const std::vector<std::vector<Pb>> programs = {
        {binary_op(9)},                       // underflow
        {value_op(1), value_op(2)},           // two values left
        std::vector<Pb>(20000, value_op(1)),  // a long program
        {},                                   // nothing
    };
    // Each program must decode, since decoding does not run expressions, and only evaluation is
    // expected to refuse it.
    for (const auto& ops : programs) {
        auto decoded = decode(check_block(3, ops));
        ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
        auto token = biscuit::Biscuit::create(root, decoded->content);
        ASSERT_TRUE(token.has_value());
        biscuit::Authorizer authorizer;
        ASSERT_TRUE(authorizer.add_token(*token).has_value());
        // The 'allow if true' policy makes the token's malformed check the only thing that can
        // fail authorization.
        ASSERT_TRUE(authorizer.add_code("allow if true;").has_value());
        auto result = authorizer.authorize();
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind(), ErrorKind::InvalidExpression);
    }
}

// Builds one authority block with a set and a check, an appended block with a regex check, and a
// third-party block signed by a second key, so mutations can land in every kind of block and
// signature.
biscuit::Biscuit sample_token() {
    const KeyPair root = *KeyPair::from_private_key(biscuit::Algorithm::Ed25519, Bytes(32, 1));
    const KeyPair other = *KeyPair::from_private_key(biscuit::Algorithm::Ed25519, Bytes(32, 2));
    auto token = biscuit::Biscuit::create(
        root,
        *biscuit::parse_block(R"(right("file1", "read"); check if operation($op), ["read", "write"].contains($op);)"));
    token = token->append(*biscuit::parse_block(R"(check if resource($r), $r.matches("^file[0-9]+$");)"));
    auto signed_block = token->third_party_request()->create_block(*biscuit::parse_block("group(\"a\");"), other);
    return *token->append_third_party(*signed_block);
}

TEST(HostileTokens, RandomBytesAreRefused) {
    const KeyPair root = *KeyPair::from_private_key(biscuit::Algorithm::Ed25519, Bytes(32, 1));
    // A fixed seed makes the 3000 random inputs the same on every run.
    std::mt19937 rng(1234);
    for (int i = 0; i < 3000; ++i) {
        // Lengths run from 0 to 599 bytes, including the empty input.
        Bytes bytes(rng() % 600);
        for (auto& b : bytes) {
            b = static_cast<std::uint8_t>(rng());
        }
        EXPECT_FALSE(biscuit::Biscuit::from_bytes(bytes, root.public_key()).has_value());
        // These results are discarded; the loop only requires that parsing random bytes returns
        // rather than crashing.
        biscuit::ThirdPartyBlock::from_bytes(bytes);
        biscuit::ThirdPartyRequest::from_bytes(bytes);
    }
    // Lengths that promise more than there is.
    const std::vector<Bytes> lying = {
        {0x12, 0xff, 0xff, 0xff, 0xff, 0x0f},
        {0x12, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01},
        {0x1a, 0xff, 0xff, 0xff, 0x7f, 0x0a},
    };
    // Each input opens with a length-delimited tag whose length varint promises far more than
    // follows, or runs longer than a varint should; each must fail as Deserialization.
    for (const Bytes& bytes : lying) {
        auto parsed = biscuit::Biscuit::from_bytes(bytes, root.public_key());
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error().kind(), ErrorKind::Deserialization);
    }
}

TEST(HostileTokens, MutatedTokensAreRefusedOrIntact) {
    const biscuit::Biscuit token = sample_token();
    const Bytes original = token.to_bytes();
    const KeyPair root = *KeyPair::from_private_key(biscuit::Algorithm::Ed25519, Bytes(32, 1));
    std::mt19937 rng(99);
    for (int i = 0; i < 5000; ++i) {
        Bytes bytes = original;
        // One to four edits per trial, each a bit flip, a byte overwrite, a deletion or an
        // insertion.
        const int edits = 1 + static_cast<int>(rng() % 4);
        // The !bytes.empty() test stops the loop before rng() % bytes.size() could divide by zero
        // after deletions.
        for (int e = 0; e < edits && !bytes.empty(); ++e) {
            const std::size_t at = rng() % bytes.size();
            switch (rng() % 4) {
            case 0: bytes[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
            case 1: bytes[at] = static_cast<std::uint8_t>(rng()); break;
            case 2: bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at)); break;
            default: bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(rng()));
            }
        }
        auto parsed = biscuit::Biscuit::from_bytes(bytes, root.public_key());
        // A mutated token may still parse; it is then accepted only if it carries the same signed
        // content as the original.
        if (parsed) {
            // Only the unsigned envelope may differ: every block is the one signed.
            ASSERT_EQ(parsed->revocation_ids(), token.revocation_ids());
            // Compares the raw data of every block against the original, one by one.
            for (std::size_t b = 0; b < token.block_count(); ++b) {
                EXPECT_EQ(parsed->block(b).data, token.block(b).data);
            }
        }
    }
}

TEST(HostileBlocks, RulesTooLongToMatchAreRefused) {
    // Field 1 holds the head; the loop adds 5000 body predicates in field 2, each with name 0 and
    // the term field 2 = 1.
    Pb rule = Pb().msg(1, Pb().uint(1, 0));
    for (int i = 0; i < 5000; ++i) {
        rule.msg(2, Pb().uint(1, 0).msg(2, Pb().uint(2, 1)));
    }
    // A version 3 block carrying that rule in field 5 must fail to decode as Deserialization.
    auto decoded = decode(Pb().uint(3, 3).msg(5, rule));
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().kind(), ErrorKind::Deserialization);

    std::string text = "check if true";
    // The loop runs kMaxBodyPredicates + 1 times, so the text has one read predicate more than the
    // limit; the leading 'true' is an expression, not a predicate.
    for (std::size_t i = 0; i <= biscuit::kMaxBodyPredicates; ++i) {
        text += ", read(" + std::to_string(i) + ")";
    }
    auto parsed = biscuit::parse_check(text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().kind(), ErrorKind::InvalidRule);
}

TEST(HostileText, DeepNestingIsRefused) {
    // Four shapes of deep nesting: 5000 parentheses, 5000 negations, 3000 unclosed brackets and
    // 5000 dots after a value, each a Parse error.
    const std::vector<std::string> texts = {
        "check if " + std::string(5000, '(') + "true" + std::string(5000, ')') + ";",
        "check if " + std::string(5000, '!') + "true;",
        "check if " + std::string(3000, '[') + ";",
        "check if true" + std::string(5000, '.') + ";",
    };
    for (const std::string& text : texts) {
        auto parsed = biscuit::parse_block(text);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error().kind(), ErrorKind::Parse);
    }
    // Long but flat expressions are fine.
    std::string sum = "check if 0";
    // 20000 additions at one level, with no nesting; the check holds because 0 plus 20000 ones
    // equals 20000.
    for (int i = 0; i < 20000; ++i) {
        sum += " + 1";
    }
    sum += " == 20000; allow if true;";
    // No token is added, so the check and the policy come from the authorizer code alone.
    biscuit::Authorizer authorizer;
    ASSERT_TRUE(authorizer.add_code(sum).has_value());
    EXPECT_TRUE(authorizer.authorize().has_value());
    // A source one byte over kMaxSourceSize is refused as TooLarge, even when it is only spaces.
    EXPECT_EQ(biscuit::parse_block(std::string(biscuit::kMaxSourceSize + 1, ' ')).error().kind(), ErrorKind::TooLarge);
}

TEST(HostileEvaluation, BacktrackingPatternsRunInLinearTime) {
    biscuit::Authorizer authorizer;
    // Tight limits with a five-second duration; a matcher that backtracks on these patterns would
    // fail authorization through a limit instead of returning success.
    authorizer.set_limits({1000, 100, std::chrono::seconds(5)});
    const std::string subject(100000, 'a');
    ASSERT_TRUE(authorizer
                    .add_code("subject({s}); check if subject($s), $s.matches(\"^(a+)+$\"), !$s.matches(\"(a|aa)*b\");"
                              "allow if true;",
                              {{"s", biscuit::string(subject)}})
                    .has_value());
    auto result = authorizer.authorize();
    EXPECT_TRUE(result.has_value()) << result.error().message();
}

TEST(HostileEvaluation, ExplodingTokenRulesHitALimit) {
    const KeyPair root = *KeyPair::from_private_key(biscuit::Algorithm::Ed25519, Bytes(32, 1));
    std::string code;
    for (int i = 0; i < 20; ++i) {
        code += "n(" + std::to_string(i) + ");";
    }
    // With 20 n facts and four independent variables, the rule derives 20^4 = 160000 p facts,
    // which the default limits are expected to stop.
    code += "p($a, $b, $c, $d) <- n($a), n($b), n($c), n($d);";
    auto token = biscuit::Biscuit::create(root, *biscuit::parse_block(code));
    ASSERT_TRUE(token.has_value());
    biscuit::Authorizer authorizer;  // default limits
    ASSERT_TRUE(authorizer.add_token(*token).has_value());
    ASSERT_TRUE(authorizer.add_code("allow if true;").has_value());
    auto result = authorizer.authorize();
    ASSERT_FALSE(result.has_value());
    // Only the category is checked, so any limit may be the one that is reached.
    EXPECT_EQ(result.error().category(), biscuit::ErrorCategory::Limit) << result.error().message();
}

}  // namespace
