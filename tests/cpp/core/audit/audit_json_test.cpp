/*
 * Tests the JSON forms of audit records, commitments, commitment lists and custody lists of
 * CompositeEntry values. The writers are pinned to exact text with a fixed key order. The readers
 * take objects with keys in any order, unknown keys and white space, or positional arrays, and
 * yield the same value. Each refusal is of kind Json and is matched by the start of its message,
 * so cases whose wording is left free check only the common prefix.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/audit/audit_commitment.hpp"
#include "core/audit/audit_compositor.hpp"
#include "core/audit/audit_fixtures.hpp"
#include "core/audit/audit_record.hpp"
#include "support/core_fixtures.hpp"

namespace orvane::core {
namespace {

using fixtures::ErrorIs;
using fixtures::made;

// The exact text the writer produces for sample_audit_record: keys in field order, the salt in
// lower-case hex and the timestamp with all nine fraction digits in UTC.
constexpr char kRecordJson[] =
    "{\"correlation_id\":\"flow-1\",\"org_id\":\"did:web:org-a.example\",\"seq\":3,"
    "\"agent_did\":\"did:key:z6MkAgent\",\"action\":\"deploy \\\"prod\\\"\\n\",\"outcome\":\"ok\","
    "\"timestamp\":\"2024-05-01T12:00:00.999999999Z\",\"salt\":\"0001abcdef102030405060708090a0ff\"}";

TEST(AuditRecordJson, WritesEveryFieldInOrderAndReadsItBack) {
    const AuditRecord record = fixtures::sample_audit_record();
    EXPECT_EQ(record.to_json(), kRecordJson);
    EXPECT_EQ(made(AuditRecord::from_json(kRecordJson)), record);
}

TEST(AuditRecordJson, ReadsTheSameRecordInEveryAcceptedSpelling) {
    const AuditRecord record = fixtures::sample_audit_record();
    const std::vector<std::string> spellings = {
        // The salt's digits in upper case.
        "{\"correlation_id\":\"flow-1\",\"org_id\":\"did:web:org-a.example\",\"seq\":3,"
        "\"agent_did\":\"did:key:z6MkAgent\",\"action\":\"deploy \\\"prod\\\"\\n\",\"outcome\":\"ok\","
        "\"timestamp\":\"2024-05-01T12:00:00.999999999Z\",\"salt\":\"0001ABCDEF102030405060708090A0FF\"}",
        // Keys in another order, an unknown key, white space and another offset.
        " { \"salt\":\"0001abcdef102030405060708090a0ff\", \"extra\":[{\"a\":1}], \"seq\":3,"
        "\"timestamp\":\"2024-05-01T14:00:00.999999999+02:00\",\"outcome\":\"ok\",\"org_id\":\"did:web:org-a.example\","
        "\"action\":\"deploy \\\"prod\\\"\\n\",\"agent_did\":\"did:key:z6MkAgent\",\"correlation_id\":\"flow-1\"} ",
        // The array of the eight values in order.
        "[\"flow-1\",\"did:web:org-a.example\",3,\"did:key:z6MkAgent\",\"deploy \\\"prod\\\"\\n\",\"ok\","
        "\"2024-05-01T12:00:00.999999999Z\",\"0001abcdef102030405060708090a0ff\"]",
    };
    for (const std::string& text : spellings) {
        const AuditRecord read = made(AuditRecord::from_json(text));
        EXPECT_EQ(read, record) << text;
        // Equal records must also give equal commitments, so no spelling changes the hashed bytes.
        EXPECT_EQ(read.commitment(), record.commitment()) << text;
    }
    // Any even number of digits is a salt, none included.
    std::string empty_salt = kRecordJson;
    // Removing the 32 hex digits, the 16 salt bytes, leaves an empty string, which reads as an
    // empty salt.
    empty_salt.replace(empty_salt.find("0001abcdef"), 32, "");
    EXPECT_TRUE(made(AuditRecord::from_json(empty_salt)).salt.empty());
}

struct Refusal {
    std::string text;
    std::string message;  // the Json kind's message starts with it
};

// Replaces the first occurrence of from; from must be present, since replace at npos throws
// std::out_of_range.
std::string with(std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
}

TEST(AuditRecordJson, RefusesMalformedRecords) {
    const std::string good = kRecordJson;
    // The value one past the u64 maximum, the odd-length or non-hex salt and the invalid month
    // check only the shared prefix, leaving their wording free.
    const std::vector<Refusal> refusals = {
        {with(good, ",\"salt\":\"0001abcdef102030405060708090a0ff\"", ""), "JSON error: missing field `salt`"},
        {with(good, "{", "{\"seq\":1,"), "JSON error: duplicate field `seq`"},
        {with(good, "\"seq\":3", "\"seq\":-1"), "JSON error: invalid value: integer `-1`, expected u64"},
        {with(good, "\"seq\":3", "\"seq\":18446744073709551616"), "JSON error: "},
        {with(good, "\"seq\":3", "\"seq\":\"3\""), "JSON error: invalid type: string \"3\", expected u64"},
        {with(good, "\"outcome\":\"ok\"", "\"outcome\":1"), "JSON error: invalid type: integer `1`, expected a string"},
        {with(good, "0001abcdef", "001abcdef"), "JSON error: "},
        {with(good, "0001abcdef", "0g01abcdef"), "JSON error: "},
        {with(good, "2024-05-01T12", "2024-13-01T12"), "JSON error: "},
        {"[\"flow-1\",\"did:web:org-a.example\",3]",
         "JSON error: invalid length 3, expected struct AuditRecord with 8 elements"},
        {"\"record\"", "JSON error: invalid type: string \"record\", expected struct AuditRecord"},
        {good + "x", "JSON error: trailing characters"},
        {"", "JSON error: syntax error while parsing value - unexpected end of input"},
    };
    for (const Refusal& r : refusals) {
        // StartsWith lets each case pin as much of the message as it needs.
        EXPECT_THAT(AuditRecord::from_json(r.text), ErrorIs(ErrorKind::Json, ::testing::StartsWith(r.message)))
            << r.text;
    }
}

TEST(AuditCommitmentJson, RefusesMalformedCommitmentsAndExports) {
    // from_json accepts any strings for commitment and signature; their content is checked only by
    // verify.
    const std::string good =
        "{\"correlation_id\":\"flow-1\",\"org_id\":\"did:key:z6MkA\",\"seq\":0,"
        "\"timestamp\":\"2024-05-01T12:00:00Z\",\"commitment\":\"not checked here\",\"signature\":\"nor this\"}";
    ASSERT_TRUE(AuditCommitment::from_json(good));
    // An array with seven values is refused as trailing characters rather than as a wrong length.
    const std::vector<Refusal> refusals = {
        {with(good, ",\"signature\":\"nor this\"", ""), "JSON error: missing field `signature`"},
        {"[\"flow-1\",\"did:key:z6MkA\",0,\"2024-05-01T12:00:00Z\",\"c\"]",
         "JSON error: invalid length 5, expected struct AuditCommitment with 6 elements"},
        {"[\"flow-1\",\"did:key:z6MkA\",0,\"2024-05-01T12:00:00Z\",\"c\",\"s\",\"x\"]",
         "JSON error: trailing characters"},
        {"1", "JSON error: invalid type: integer `1`, expected struct AuditCommitment"},
    };
    for (const Refusal& r : refusals) {
        EXPECT_THAT(AuditCommitment::from_json(r.text), ErrorIs(ErrorKind::Json, ::testing::StartsWith(r.message)))
            << r.text;
    }
    // Commitment lists must be JSON arrays; white space around an empty one is accepted.
    EXPECT_TRUE(made(commitments_from_json(" [ ] ")).empty());
    EXPECT_EQ(made(commitments_from_json("[" + good + "," + good + "]")).size(), 2u);
    // A single commitment object is not a list.
    EXPECT_THAT(commitments_from_json(good),
                ErrorIs(ErrorKind::Json, ::testing::StartsWith("JSON error: invalid type")));
    EXPECT_THAT(commitments_from_json("[" + good + "] x"),
                ErrorIs(ErrorKind::Json, ::testing::StartsWith("JSON error: trailing characters")));
    EXPECT_EQ(commitments_to_json({}), "[]");

    // Nesting past the reader's limit fails even inside a key that would be
    // skipped.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    EXPECT_THAT(commitments_from_json("[" + with(good, "{", "{\"x\":" + deep + ",") + "]"),
                ErrorIs(ErrorKind::Json, ::testing::HasSubstr("recursion limit exceeded")));
}

TEST(CompositeEntryJson, WritesInOrderAndReadsBothForms) {
    const std::vector<CompositeEntry> entries = {
        {"did:web:a.example", 0, base::Instant{1'714'564'800, 500'000'000}, "ab"},
        {"did:web:b.example", 7, base::Instant{1'714'564'801, 0}, "cd"},
    };
    const std::string text = custody_to_json(entries);
    // The fraction of 500'000'000 nanoseconds is written as .500, and a zero fraction is left out.
    EXPECT_EQ(text,
              "[{\"org_id\":\"did:web:a.example\",\"seq\":0,\"timestamp\":\"2024-05-01T12:00:00.500Z\","
              "\"commitment\":\"ab\"},{\"org_id\":\"did:web:b.example\",\"seq\":7,"
              "\"timestamp\":\"2024-05-01T12:00:01Z\",\"commitment\":\"cd\"}]");
    EXPECT_EQ(made(custody_from_json(text)), entries);
    // One list may mix array and object entries; .5 reads back as 500'000'000 nanoseconds, and the
    // unknown key more is ignored.
    EXPECT_EQ(made(custody_from_json("[[\"did:web:a.example\",0,\"2024-05-01T12:00:00.5Z\",\"ab\"],"
                                     "{\"commitment\":\"cd\",\"seq\":7,\"org_id\":\"did:web:b.example\","
                                     "\"timestamp\":\"2024-05-01T12:00:01Z\",\"more\":null}]")),
              entries);
    EXPECT_EQ(custody_to_json({}), "[]");
    // An entry array needs all four values.
    EXPECT_THAT(
        custody_from_json("[[\"did:web:a.example\",0]]"),
        ErrorIs(ErrorKind::Json,
                ::testing::StartsWith("JSON error: invalid length 2, expected struct CompositeEntry with 4 elements")));
}

}  // namespace
}  // namespace orvane::core
