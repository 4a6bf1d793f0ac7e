/*
 * Tests read_signed_jwt, which splits a compact token into three base64url segments, parses header
 * and claims as JSON and returns alg, kid, claims, signing input and signature bytes, and
 * extract_audiences. The part-count failure text is whatever the caller passes, so every call
 * hands over kCount.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "core/jose/signed_jwt.hpp"

namespace orvane::core::jose {
namespace {

using nlohmann::json;

constexpr char kCount[] = "token must have three parts";

std::string segment(std::string_view text) { return base::base64url_encode(base::as_bytes(text)); }

std::string failure(const std::expected<SignedJwt, std::string>& read) { return read ? "read" : read.error(); }

TEST(SignedJwtTest, ReadsTheSegmentsAndTheAlgorithm) {
    const std::string head = segment(R"({"alg":"EdDSA","kid":"k1"})");
    const std::string body = segment(R"([1,2])");
    const std::string text = head + "." + body + "." + segment("sig");
    const auto read = read_signed_jwt(text, kCount);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->alg, "EdDSA");
    EXPECT_EQ(read->kid, "k1");
    EXPECT_EQ(read->claims, json::array({1, 2}));
    // The signing input is the first two segments exactly as written, not re-encoded from the
    // parsed JSON.
    EXPECT_EQ(read->signing_input, head + "." + body);
    EXPECT_EQ(base::as_text(read->signature), "sig");

    // A kid that is not a string reads as absent, and an empty third segment is an empty signature
    // rather than an error.
    const auto numeric_kid = read_signed_jwt(segment(R"({"alg":"ES256","kid":7})") + "." + body + ".", kCount);
    ASSERT_TRUE(numeric_kid);
    EXPECT_EQ(numeric_kid->kid, std::nullopt);
    EXPECT_TRUE(numeric_kid->signature.empty());
}

TEST(SignedJwtTest, FailuresInOrder) {
    const std::string head = segment(R"({"alg":"EdDSA"})");
    const std::string body = segment("{}");
    struct Case {
        std::string text;
        std::string failure;
    };
    // Two parts, four parts and empty text all fail the count before any decoding.
    const Case cases[] = {
        {head + "." + body, kCount},
        {head + "." + body + ".." + body, kCount},
        {"", kCount},
        {"+" + head.substr(1) + "." + body + ".", "invalid base64url segment: invalid Base64 encoding"},
        {head + ".A.", "invalid base64url segment: invalid Base64 length"},
        {head + "." + body + ".A", "invalid base64url signature: invalid Base64 length"},
        {segment(R"({"alg":"EdDSA"})") + "." + segment("{}") + ".+A",
         "invalid base64url signature: invalid Base64 encoding"},
        {segment(R"("alg")") + "." + body + ".", "JWT header missing 'alg'"},
        {segment(R"({"alg":null})") + "." + body + ".", "JWT header missing 'alg'"},
    };
    for (const Case& c : cases) EXPECT_EQ(failure(read_signed_jwt(c.text, kCount)), c.failure) << c.text;
    // Each of these is refused by the JSON step, including a repeated member and 128 nested
    // arrays; only the prefix is fixed.
    for (const std::string& json_text : {std::string(), std::string("{"), std::string(R"({"a":1,"a":2})"),
                                         std::string(128, '[') + std::string(128, ']')}) {
        EXPECT_TRUE(failure(read_signed_jwt(segment(json_text) + "." + body + ".", kCount))
                        .starts_with("invalid JSON segment: "))
            << json_text;
    }
    // 127 nested arrays still parse, so the depth limit falls between 127 and 128.
    EXPECT_EQ(
        failure(read_signed_jwt(head + "." + segment(std::string(127, '[') + std::string(127, ']')) + ".", kCount)),
        "read");
}

TEST(SignedJwtTest, Audiences) {
    struct Case {
        json claims;
        std::vector<std::string> audiences;
    };
    const Case cases[] = {
        {{{"aud", "a"}}, {"a"}}, {{{"aud", json::array({"a", 1, "b", "a", nullptr})}}, {"a", "b", "a"}},
        {{{"aud", 5}}, {}},      {{{"aud", {{"a", 1}}}}, {}},
        {json::object(), {}},    {json::array({"aud"}), {}},
    };
    // A string gives one audience; an array keeps its strings in order, duplicates included, and
    // drops other members; any other type, no "aud", or claims that are not an object give none.
    for (const Case& c : cases) EXPECT_EQ(extract_audiences(c.claims), c.audiences) << c.claims.dump();
}

}  // namespace
}  // namespace orvane::core::jose
