/*
 * Tests reading compact JWS text. split_compact cuts the text into header, payload and signature
 * under SplitRules for surplus dots and empty segments. decode_json_segment enforces a strict
 * base64url form and then one JSON document of the asked shape. read_compact chains both and
 * reports the first failure with its Cause, Part and a detail text, while signing_input and
 * encode_segment build the text that is signed.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "core/jose/compact.hpp"

namespace orvane::core::jose {
namespace {

using nlohmann::json;

// The base64url encoding of the raw bytes of the text.
std::string b64(std::string_view text) { return base::base64url_encode(base::as_bytes(text)); }

// depth opening brackets followed by as many closing ones; for example, 2 gives "[[]]", an array
// nested two levels deep.
std::string nested(int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
}

// With default SplitRules, exactly three segments are required and none may be empty, as the cases
// below show.
constexpr SplitRules kStrict{};
constexpr SplitRules kEmptyAllowed{.surplus = SurplusDots::Refuse, .empty = EmptySegments::Allow};
// Extra dots become part of the signature, while empty segments are still refused.
constexpr SplitRules kRestInSignature{.surplus = SurplusDots::InSignature, .empty = EmptySegments::Refuse};
// Extra dots go to the payload, and empty segments are allowed.
constexpr SplitRules kDotsInPayload{.surplus = SurplusDots::InPayload, .empty = EmptySegments::Allow};

struct Expected {
    std::string_view header;
    std::string_view payload;
    std::string_view signature;
};

TEST(CompactSplit, SegmentsUnderEachRule) {
    // For SegmentCount the detail is the number of segments counted, the dot count plus one.
    struct Case {
        const char* name;
        std::string text;
        SplitRules rules;
        std::optional<Expected> segments;  // none: refused
        Cause cause = Cause::SegmentCount;
        Part part = Part::Text;
        std::string detail = "";
    };
    // Under kStrict, ".." has the right count, and the first empty part, the header, is reported.
    // The count is checked before emptiness. InSignature gives everything after the second dot to
    // the signature, so "h.p.." yields ".". InPayload fixes the header at the first dot and the
    // signature at the last, and the payload takes what lies between.
    const Case cases[] = {
        {"three segments", "h.p.s", kStrict, Expected{"h", "p", "s"}},
        {"empty text", "", kStrict, std::nullopt, Cause::SegmentCount, Part::Text, "1"},
        {"one segment", "hps", kStrict, std::nullopt, Cause::SegmentCount, Part::Text, "1"},
        {"two segments", "h.p", kStrict, std::nullopt, Cause::SegmentCount, Part::Text, "2"},
        {"four segments", "h.p.s.x", kStrict, std::nullopt, Cause::SegmentCount, Part::Text, "4"},
        {"only dots", "....", kStrict, std::nullopt, Cause::SegmentCount, Part::Text, "5"},
        {"two dots, all empty", "..", kStrict, std::nullopt, Cause::EmptySegment, Part::Header, ""},
        {"empty header", ".p.s", kStrict, std::nullopt, Cause::EmptySegment, Part::Header, ""},
        {"empty payload", "h..s", kStrict, std::nullopt, Cause::EmptySegment, Part::Payload, ""},
        {"empty signature", "h.p.", kStrict, std::nullopt, Cause::EmptySegment, Part::Signature, ""},
        {"empty segments allowed", "..", kEmptyAllowed, Expected{"", "", ""}},
        {"allowing empties leaves the count", "...", kEmptyAllowed, std::nullopt, Cause::SegmentCount, Part::Text, "4"},
        {"the signature takes the rest", "h.p.s.x.y", kRestInSignature, Expected{"h", "p", "s.x.y"}},
        {"the rest may end in a dot", "h.p.", kRestInSignature, std::nullopt, Cause::EmptySegment, Part::Signature, ""},
        {"a dot alone is a signature text", "h.p..", kRestInSignature, Expected{"h", "p", "."}},
        {"too few for any rule", "h.p", kRestInSignature, std::nullopt, Cause::SegmentCount, Part::Text, "2"},
        {"the payload takes the dots between", "h.p.q.s", kDotsInPayload, Expected{"h", "p.q", "s"}},
        {"three segments in payload mode", "h.p.s", kDotsInPayload, Expected{"h", "p", "s"}},
        {"two segments in payload mode", "h.s", kDotsInPayload, std::nullopt, Cause::SegmentCount, Part::Text, "2"},
        {"NUL bytes are text like any other", std::string("h\0.p.\0", 6), kStrict,
         Expected{std::string_view("h\0", 2), "p", std::string_view("\0", 1)}},
        {"a tilde is no separator here", "h.p.s~d~", kStrict, Expected{"h", "p", "s~d~"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto split = split_compact(c.text, c.rules);
        if (c.segments) {
            ASSERT_TRUE(split) << static_cast<int>(split.error().cause);
            EXPECT_EQ(split->header, c.segments->header);
            EXPECT_EQ(split->payload, c.segments->payload);
            EXPECT_EQ(split->signature, c.segments->signature);
            // The signing input is the text up to the signature's own dot.
            EXPECT_EQ(split->signing_input,
                      std::string_view(c.text).substr(0, c.text.size() - split->signature.size() - 1));
            continue;
        }
        ASSERT_FALSE(split);
        EXPECT_EQ(split.error().cause, c.cause);
        EXPECT_EQ(split.error().part, c.part);
        EXPECT_EQ(split.error().detail, c.detail);
        // Split errors never carry a key error.
        EXPECT_FALSE(split.error().key_error);
    }
}

// split_signature cuts only at the last dot. A text with no dot is SegmentCount with detail "1",
// while empty sides are accepted.
TEST(CompactSplit, SignatureAtTheLastDot) {
    struct Case {
        std::string text;
        std::optional<std::pair<std::string_view, std::string_view>> parts;
    };
    const Case cases[] = {
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"a.s", std::pair{"a", "s"}},
        {"h.p.s", std::pair{"h.p", "s"}},
        {"h.p.q.s", std::pair{"h.p.q", "s"}},
        {".", std::pair{"", ""}},
        {"h.p.", std::pair{"h.p", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto split = split_signature(c.text);
        if (!c.parts) {
            ASSERT_FALSE(split);
            EXPECT_EQ(split.error().cause, Cause::SegmentCount);
            EXPECT_EQ(split.error().detail, "1");
            continue;
        }
        ASSERT_TRUE(split);
        EXPECT_EQ(split->signing_input, c.parts->first);
        EXPECT_EQ(split->signature, c.parts->second);
    }
}

// The decoder's rules: URL-safe alphabet, no padding, no white space, no
// stray low bits, no length that leaves one character over; then one JSON
// document with no repeated key, nested at most 127 deep.
TEST(CompactSegment, HostileSegments) {
    // The detail is matched as a prefix, so an empty detail accepts any text.
    struct Case {
        const char* name;
        std::string segment;
        JsonShape shape;
        std::optional<json> value;  // none: refused
        Cause cause = Cause::Base64;
        std::string detail = "";  // a prefix of the detail
    };
    // These two prefixes are the decoder's Base64 details. Cases with an empty detail check only
    // the cause.
    const std::string invalid = "invalid Base64 encoding";
    const std::string length = "invalid Base64 length";
    // White space around the JSON document and a depth of exactly 127 are accepted. Padding,
    // standard-alphabet characters, white space or a dot inside the segment, repeated keys at any
    // depth, 128 levels or more, and text that is not UTF-8 are refused.
    const Case cases[] = {
        {"an object", b64(R"({"alg":"EdDSA"})"), JsonShape::Object, json{{"alg", "EdDSA"}}},
        {"white space around the document", b64(" \n{}\t"), JsonShape::Object, json::object()},
        {"any value when asked", b64("[1,2]"), JsonShape::Any, json{1, 2}},
        {"127 levels", b64(nested(127)), JsonShape::Any, json::parse(nested(127))},
        {"an array where an object is asked", b64("[1,2]"), JsonShape::Object, std::nullopt, Cause::NotAnObject, ""},
        {"a string where an object is asked", b64(R"("x")"), JsonShape::Object, std::nullopt, Cause::NotAnObject, ""},
        {"padding", b64("{}") + "=", JsonShape::Any, std::nullopt, Cause::Base64, ""},
        {"full padding", "e30=", JsonShape::Any, std::nullopt, Cause::Base64, ""},
        {"standard alphabet +", "e+0", JsonShape::Any, std::nullopt, Cause::Base64, invalid},
        {"standard alphabet /", "e/0", JsonShape::Any, std::nullopt, Cause::Base64, invalid},
        {"stray low bits in the last character", "e31", JsonShape::Any, std::nullopt, Cause::Base64, invalid},
        {"one character over", "e30ab", JsonShape::Any, std::nullopt, Cause::Base64, length},
        {"a single character", "e", JsonShape::Any, std::nullopt, Cause::Base64, length},
        {"white space inside", "e3 0", JsonShape::Any, std::nullopt, Cause::Base64, ""},
        {"a line break", "e30\n", JsonShape::Any, std::nullopt, Cause::Base64, ""},
        {"a NUL byte", std::string("e3\0", 3), JsonShape::Any, std::nullopt, Cause::Base64, invalid},
        {"a dot", "e3.0", JsonShape::Any, std::nullopt, Cause::Base64, ""},
        {"empty: no document", "", JsonShape::Any, std::nullopt, Cause::Json, ""},
        {"not JSON", b64("{alg:1}"), JsonShape::Any, std::nullopt, Cause::Json, ""},
        {"two documents", b64("{} {}"), JsonShape::Any, std::nullopt, Cause::Json, ""},
        {"a repeated key", b64(R"({"alg":"EdDSA","alg":"none"})"), JsonShape::Any, std::nullopt, Cause::Json, ""},
        {"a repeated key deep inside", b64(R"({"a":[{"b":1,"b":1}]})"), JsonShape::Any, std::nullopt, Cause::Json, ""},
        {"128 levels", b64(nested(128)), JsonShape::Any, std::nullopt, Cause::Json, "recursion limit exceeded"},
        {"ten thousand levels", b64(nested(10'000)), JsonShape::Any, std::nullopt, Cause::Json,
         "recursion limit exceeded"},
        {"ill-formed UTF-8", b64("{\"a\":\"\xff\"}"), JsonShape::Any, std::nullopt, Cause::Json, ""},
        {"a lone surrogate escape", b64(R"({"a":"\ud800"})"), JsonShape::Any, std::nullopt, Cause::Json, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every error must name Payload, the part passed in, whatever stage fails.
        const auto value = decode_json_segment(c.segment, Part::Payload, c.shape);
        if (c.value) {
            ASSERT_TRUE(value) << value.error().detail;
            EXPECT_EQ(*value, *c.value);
            continue;
        }
        ASSERT_FALSE(value);
        EXPECT_EQ(value.error().cause, c.cause);
        EXPECT_EQ(value.error().part, Part::Payload);
        // rfind with position 0 returns 0 only when the detail starts with c.detail.
        EXPECT_EQ(value.error().detail.rfind(c.detail, 0), 0u) << value.error().detail;
    }
}

// Every byte string has exactly one segment text: a changed character in a
// valid segment either fails or decodes to other bytes.
TEST(CompactSegment, NoTwoTextsDecodeAlike) {
    const std::string text = R"({"alg":"ES256","kid":"did:key:z6Mk#key-1","typ":"statuslist+jwt"})";
    // Every prefix length from 0 up is tried, so encodings end with each possible length
    // remainder.
    for (std::size_t length = 0; length <= text.size(); ++length) {
        const std::string segment = b64(text.substr(0, length));
        for (std::size_t i = 0; i < segment.size(); ++i) {
            // The replacements mix characters whose low bits are zero with 'B', whose lowest bit
            // is set. This covers changes that touch only the bits a final character leaves
            // unused, as well as changes to real bits.
            for (const char replacement : {'A', 'B', 'Q', 'g', 'w', '-', '_'}) {
                if (segment[i] == replacement) continue;
                std::string changed = segment;
                changed[i] = replacement;
                // decode_signature is used as a plain base64url decode, with no JSON step.
                const auto bytes = decode_signature(changed);
                if (bytes) {
                    // A changed text may decode, but never to the original bytes, so each byte
                    // string has one text.
                    EXPECT_NE(base::as_text(*bytes), text.substr(0, length)) << changed;
                }
            }
        }
    }
}

// read_compact returns the parsed header and payload, the signing input as written and the raw
// signature bytes, without checking the signature's length.
TEST(CompactRead, ReadsInOrderAndKeepsTheSigningInput) {
    const std::string header = b64(R"({"alg":"EdDSA","typ":"JWT"})");
    const std::string payload = b64(R"({"sub":"agent","exp":1})");
    const std::string signature = b64("sixty-four bytes, or any other length: reading does not check it");
    const auto read = read_compact(header + "." + payload + "." + signature);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->header, (json{{"alg", "EdDSA"}, {"typ", "JWT"}}));
    EXPECT_EQ(read->payload, (json{{"sub", "agent"}, {"exp", 1}}));
    EXPECT_EQ(read->signing_input, header + "." + payload);
    EXPECT_EQ(base::as_text(read->signature), "sixty-four bytes, or any other length: reading does not check it");

    // The first failure in the order split, header, payload, signature.
    struct Case {
        const char* name;
        std::string text;
        ReadRules rules;
        Cause cause;
        Part part;
    };
    // Empty segments are allowed and any JSON shape is accepted.
    const ReadRules any{.split = kEmptyAllowed, .shape = JsonShape::Any};
    // The segment count is checked first. The header's emptiness, Base64, JSON and shape come
    // before anything in the payload, and the payload comes before the signature. Under any, an
    // array header passes, so the bad payload is the first failure.
    const Case cases[] = {
        {"four segments and a bad header",
         "!." + payload + "." + signature + ".x",
         {},
         Cause::SegmentCount,
         Part::Text},
        {"empty header refused", "." + payload + "." + signature, {}, Cause::EmptySegment, Part::Header},
        {"empty header allowed reads as no JSON", "." + payload + "." + signature, any, Cause::Json, Part::Header},
        {"bad header and bad payload", "!.!." + signature, {}, Cause::Base64, Part::Header},
        {"header not JSON and payload not Base64", b64("{") + ".!." + signature, {}, Cause::Json, Part::Header},
        {"header an array", b64("[]") + "." + payload + "." + signature, {}, Cause::NotAnObject, Part::Header},
        {"header an array, any shape", b64("[]") + ".!." + signature, any, Cause::Base64, Part::Payload},
        {"bad payload and bad signature", header + ".!.!", {}, Cause::Base64, Part::Payload},
        {"payload a number", header + "." + b64("5") + "." + signature, {}, Cause::NotAnObject, Part::Payload},
        {"payload with a repeated claim",
         header + "." + b64(R"({"exp":1,"exp":2})") + "." + signature,
         {},
         Cause::Json,
         Part::Payload},
        {"signature padded", header + "." + payload + "." + signature + "=", {}, Cause::Base64, Part::Signature},
        {"empty signature refused", header + "." + payload + ".", {}, Cause::EmptySegment, Part::Signature},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto refused = read_compact(c.text, c.rules);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().cause, c.cause);
        EXPECT_EQ(refused.error().part, c.part);
    }

    // With empty segments allowed, an empty signature reads as zero bytes.
    const auto empty_signature = read_compact(header + "." + payload + ".", any);
    ASSERT_TRUE(empty_signature);
    EXPECT_TRUE(empty_signature->signature.empty());
}

// signing_input base64url-encodes both texts and joins them with one dot, and the empty text
// encodes to the empty text.
TEST(CompactWrite, SigningInputOfJsonTexts) {
    EXPECT_EQ(signing_input(R"({"alg":"EdDSA"})", "Example of Ed25519 signing"),
              "eyJhbGciOiJFZERTQSJ9.RXhhbXBsZSBvZiBFZDI1NTE5IHNpZ25pbmc");
    EXPECT_EQ(encode_segment(""), "");
    EXPECT_EQ(encode_segment("{}"), "e30");
    const std::string input = signing_input(R"({"alg":"ES256"})", R"({"iss":"x"})");
    // A short signature segment; reading must return the signing input exactly as it was built.
    const auto read = read_compact(input + ".c2ln");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->signing_input, input);
}

}  // namespace
}  // namespace orvane::core::jose
