/*
 * Tests the JSON reader and writer for public keys and the writers for DID documents. Keys are
 * written as an object with the algorithm first and the bytes as lowercase hex. They are read from
 * an object in any key order or from a two-element array, with unknown keys skipped and hex case
 * ignored. Every reader failure is a Json error that carries a line and column. Documents are
 * written as compact text in their field order, whereas the value tree has sorted keys.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/hex.hpp"
#include "core/identity/did.hpp"
#include "core/identity/key.hpp"
#include "support/core_fixtures.hpp"

namespace orvane::core {
namespace {

using base::Bytes;
using fixtures::ErrorIs;
using fixtures::kTest1Did;
using fixtures::kTest1Multibase;
using fixtures::kTest1PublicHex;

TEST(PublicKeyJson, Writes) {
    EXPECT_EQ(public_key_to_json(fixtures::test1_public_key()),
              std::string(R"({"algorithm":"Ed25519","bytes":")") + kTest1PublicHex + R"("})");
    // The writer puts the bytes in lowercase hex whatever their length.
    EXPECT_EQ(public_key_to_json(PublicKey{Bytes{0x02, 0xAB}, KeyAlgorithm::P256}),
              R"({"algorithm":"P256","bytes":"02ab"})");
}

TEST(PublicKeyJson, Reads) {
    struct Case {
        const char* text;
        KeyAlgorithm algorithm;
        const char* bytes_hex;
    };
    // Accepted inputs: keys in reverse order, uppercase hex, an unknown nested key with empty
    // bytes, the array form, the algorithm as an object with a single variant key, and whitespace
    // around the text.
    const Case cases[] = {
        {R"({"algorithm":"Ed25519","bytes":"00ff"})", KeyAlgorithm::Ed25519, "00ff"},
        {R"({"bytes":"ABcd","algorithm":"P256"})", KeyAlgorithm::P256, "abcd"},
        {R"({"note":[1,{"x":null}],"algorithm":"P256","bytes":""})", KeyAlgorithm::P256, ""},
        {R"(["P256","02"])", KeyAlgorithm::P256, "02"},
        {R"({"algorithm":{"Ed25519":null},"bytes":"01"})", KeyAlgorithm::Ed25519, "01"},
        {R"( {"algorithm":"Ed25519","bytes":"0102030405"} )", KeyAlgorithm::Ed25519, "0102030405"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto key = public_key_from_json(c.text);
        ASSERT_TRUE(key) << key.error().message();
        EXPECT_EQ(key->algorithm, c.algorithm);
        EXPECT_EQ(base::hex_encode(key->bytes), c.bytes_hex);
    }
}

TEST(PublicKeyJson, ReaderFailuresAreJsonErrors) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"{}", "JSON error: missing field `algorithm` at line 1 column 2"},
        {R"({"bytes":"00"})", "JSON error: missing field `algorithm` at line 1 column 14"},
        {R"({"algorithm":"P256"})", "JSON error: missing field `bytes` at line 1 column 20"},
        {R"({"algorithm":"P256","algorithm":"P256","bytes":""})",
         "JSON error: duplicate field `algorithm` at line 1 column 31"},
        {R"({"algorithm":"ed25519","bytes":""})",
         "JSON error: unknown variant `ed25519`, expected `Ed25519` or `P256` at line 1 column 22"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_THAT(public_key_from_json(c.text), ErrorIs(ErrorKind::Json, c.message));
    }
    // Bad hexadecimal, wrong types and broken text fail as Json too.
    for (const char* text : {R"({"algorithm":"P256","bytes":"abc"})", R"({"algorithm":"P256","bytes":"zz"})",
                             R"({"algorithm":"P256","bytes":7})", R"(["P256"])", R"({"algorithm":"P256")", "",
                             R"({"algorithm":"P256","bytes":""} x)"}) {
        SCOPED_TRACE(text);
        EXPECT_THAT(public_key_from_json(text), ErrorIs(ErrorKind::Json, ::testing::HasSubstr(" at line ")));
    }
}

TEST(DidDocumentJson, CompactTextInFieldOrder) {
    const PublicKey key = fixtures::test1_public_key();
    const std::string did = kTest1Did;
    struct Case {
        base::Instant at;
        const char* written;
    };
    // Fractions print as few digits as needed in groups of three: 500000000 ns as .500, 1000 ns as
    // .000001, 7 ns as .000000007, and none when zero.
    const Case cases[] = {
        {{1'700'000'000, 0}, "2023-11-14T22:13:20Z"},
        {{1'700'000'000, 500'000'000}, "2023-11-14T22:13:20.500Z"},
        {{1'700'000'000, 1'000}, "2023-11-14T22:13:20.000001Z"},
        {{1'700'000'000, 7}, "2023-11-14T22:13:20.000000007Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        const std::string at = std::string("\"") + c.written + "\"";
        // Keys follow the record's order, not alphabetical order; an anchor document has one
        // method and an empty capability_delegation array.
        const std::string expected =
            R"({"@context":["https://www.w3.org/ns/did/v1","https://w3id.org/security/suites/ed25519-2020/v1"],)"
            R"("id":")" +
            did + R"(","verification_method":[{"id":")" + did +
            R"(#key-1","type":"Ed25519VerificationKey2020",)"
            R"("controller":")" +
            did + R"(","public_key_multibase":")" + kTest1Multibase +
            R"("}],)"
            R"("authentication":[")" +
            did + R"(#key-1"],"assertion_method":[")" + did +
            R"(#key-1"],)"
            R"("capability_delegation":[],"created":)" +
            at + R"(,"updated":)" + at + "}";
        // Passing the instant to build_anchor_document sets both created and updated to it.
        EXPECT_EQ(document_to_json(build_anchor_document(did, key, c.at)), expected);
    }
}

TEST(DidDocumentJson, ValueTreeOrdersKeys) {
    const PublicKey key = fixtures::test1_public_key();
    const DidDocument document = build_document("did:web:h", key, Bytes(32, 1), base::Instant{1'700'000'000, 0});
    // The value tree holds its keys sorted, as nlohmann::json objects do by default, and this
    // applies inside verification methods too.
    const nlohmann::json value = document_to_json_value(document);
    std::vector<std::string> keys;
    for (const auto& [name, member] : value.items()) keys.push_back(name);
    EXPECT_EQ(keys, (std::vector<std::string>{"@context", "assertion_method", "authentication", "capability_delegation",
                                              "created", "id", "updated", "verification_method"}));
    EXPECT_EQ(value["created"], "2023-11-14T22:13:20Z");
    ASSERT_EQ(value["verification_method"].size(), 2u);
    std::vector<std::string> method_keys;
    for (const auto& [name, member] : value["verification_method"][1].items()) method_keys.push_back(name);
    EXPECT_EQ(method_keys, (std::vector<std::string>{"controller", "id", "public_key_multibase", "type"}));
    EXPECT_EQ(value["capability_delegation"], nlohmann::json::array({"did:web:h#deleg-1"}));
    // The text form keeps the record's order.
    const std::string text = document_to_json(document);
    EXPECT_EQ(text.rfind(R"({"@context":)", 0), 0u);
    // 33 is the length of the final updated member plus the closing brace, so this checks that the
    // text still ends with updated.
    EXPECT_EQ(text.substr(text.size() - 33), R"("updated":"2023-11-14T22:13:20Z"})");
}

}  // namespace
}  // namespace orvane::core
