// The credential's CBOR form: the reader's failures in the decoder's forms,
// what the reader tolerates, and a cross-check with an independent CBOR
// implementation (Python's cbor2) in both directions.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unistd.h>

#include "base/hex.hpp"
#include "base/record/cbor_record.hpp"
#include "base/record/json_record.hpp"
#include "core/cbor_error.hpp"
#include "core/credential/credential_forms.hpp"
#include "support/core_fixtures.hpp"

namespace {

using orvane::base::as_bytes;
using orvane::base::Bytes;
using orvane::base::hex_decode;
using orvane::base::hex_encode;
using orvane::base::to_cbor;
using orvane::core::AuthoritySource;
using orvane::core::CapabilityCredential;
using orvane::core::credential_from_cbor;
using orvane::core::CredentialFormat;
using orvane::core::ErrorKind;
using orvane::core::PrincipalKind;
using orvane::core::write_credential_cbor;
using orvane::fixtures::ErrorIs;
using orvane::fixtures::full_credential;
using orvane::fixtures::sample_credential;
using orvane::fixtures::Succeeds;

// Encodes text as a CBOR text string in hex: "id" becomes "626964", the head 0x62 for a two-byte
// text followed by its bytes.
std::string hex_of(std::string_view text) { return hex_encode(to_cbor(std::string(text))); }

// Hex of any value through to_cbor, so a member's bytes come from the record library's own
// encoder.
template <class T>
std::string hex_item(const T& value) {
    return hex_encode(to_cbor(value));
}

// A map built from hexadecimal pieces: definite with its count, or indefinite.
using Entries = std::vector<std::pair<std::string, std::string>>;
// Builds a map from pieces already in hex, keeping their order and any repeated keys. A definite
// map below 24 entries gets the one-byte head 0xA0 plus the count, so the nine credential entries
// give "a9". From 24 entries the head becomes "b8" with the count in the next byte. An indefinite
// map opens with "bf" and closes with the break "ff".
std::string map_hex(const Entries& entries, bool definite = true) {
    std::string out;
    if (definite) {
        out = hex_encode(Bytes{static_cast<std::uint8_t>(0xA0 + entries.size())});
        if (entries.size() >= 24) out = "b8" + hex_encode(Bytes{static_cast<std::uint8_t>(entries.size())});
    } else {
        out = "bf";
    }
    for (const auto& [key, value] : entries) out += key + value;
    if (!definite) out += "ff";
    return out;
}

// The sample credential's entries, keys and values as hexadecimal items.
Entries credential_entries(const CapabilityCredential& c) {
    // Nine entries, so map_hex gives the head "a9". The status is written as "f6", CBOR null,
    // which the reader accepts.
    return {
        {hex_of("@context"), hex_item(c.context)},
        {hex_of("id"), hex_of(c.id)},
        {hex_of("type"), hex_item(c.type)},
        {hex_of("issuer"), hex_of(c.issuer)},
        {hex_of("issuance_date"), hex_item(c.issuance_date)},
        {hex_of("expiration_date"), hex_item(c.expiration_date)},
        {hex_of("credential_subject"), hex_item(c.credential_subject)},
        {hex_of("credential_status"), "f6"},
        {hex_of("proof"), hex_item(c.proof)},
    };
}

// Replaces the value stored under the given text key. A key that is not present leaves the list
// unchanged, and nothing is added.
Entries with(Entries entries, std::string_view key, std::string value) {
    for (auto& entry : entries) {
        if (entry.first == hex_of(key)) entry.second = std::move(value);
    }
    return entries;
}

// Drops every entry with the given text key, so the reader sees a missing field.
Entries without(Entries entries, std::string_view key) {
    std::erase_if(entries, [&](const auto& entry) { return entry.first == hex_of(key); });
    return entries;
}

// Appends at the end even when the key already exists, which is how the duplicate-field cases are
// made. The key is raw hex, so non-text keys such as "01" or "f6" can be tested.
Entries plus(Entries entries, std::string key, std::string value) {
    entries.emplace_back(std::move(key), std::move(value));
    return entries;
}

// The subject's members as the writer puts them, for the subject cases.
Entries subject_entries() {
    // Five entries. "81" plus a text is a one-element tools array, "183c" is 60 with its value in
    // the following byte, and "01" and "00" are the depth and the autonomy level.
    return {
        {hex_of("id"), hex_of("did:s")},        {hex_of("tools"), "81" + hex_of("a")},
        {hex_of("max_delegation_depth"), "01"}, {hex_of("valid_for_secs"), "183c"},
        {hex_of("autonomy_level"), "00"},
    };
}

// Splices the subject map into the sample credential. Unlike map_hex, it defaults to an indefinite
// map.
std::string with_subject(const Entries& subject, bool definite = false) {
    return map_hex(with(credential_entries(sample_credential()), "credential_subject", map_hex(subject, definite)));
}

// Two key-value pairs with no map head; callers count them in the head they write.
std::string principal_times() {
    return hex_of("authorized_at") + hex_of("2024-05-01T12:00:00Z") + hex_of("expires_at") +
           hex_of("2024-05-01T13:00:00Z");
}

// Each "81" opens an array of one item and the final "00" fills the innermost, so depth 300 gives
// 300 nested arrays around a zero.
std::string nested_arrays(int depth) {
    std::string out;
    for (int i = 0; i < depth; ++i) out += "81";
    return out + "00";
}

// Reduces a read to "<read>" on success or to the error message otherwise, and also checks that
// every failure is of kind Cbor. "<bad test hex>" marks a mistake in the case's own hex.
std::string read_outcome(const std::string& hex) {
    auto bytes = hex_decode(hex);
    if (!bytes) return "<bad test hex>";
    auto read = credential_from_cbor(*bytes);
    if (read) return "<read>";
    EXPECT_THAT(read, ErrorIs(ErrorKind::Cbor));
    return read.error().message();
}

TEST(CredentialCborRead, Failures) {
    const Entries base = credential_entries(sample_credential());
    // A 5000-character key is refused with the same message as an indefinite-length key, as the
    // table shows.
    const std::string long_key(5000, 'k');
    struct Case {
        std::string hex;
        std::string message;
    };
    // Messages name the first problem met: an empty map reports @context, and with id and proof
    // both gone only id is reported. Unknown keys must be text or bytes, and a null or undefined
    // format is refused. In "a91c" the byte 0x1c is a reserved additional-information value, so
    // the fault is reported at offset 1. Cutting the document to 40 hex digits leaves 20 bytes and
    // ends the input early, and 300 nested arrays trip the recursion limit.
    const Case cases[] = {
        {map_hex(base), "<read>"},
        {map_hex(base, false), "<read>"},
        {"80", "Semantic(None, \"invalid type: sequence, expected map\")"},
        {hex_of("credential"), "Semantic(None, \"invalid type: string, expected map\")"},
        {"a0", "Semantic(None, \"missing field `@context`\")"},
        {map_hex(without(without(base, "id"), "proof")), "Semantic(None, \"missing field `id`\")"},
        {map_hex(plus(base, hex_of("issuer"), hex_of("did:key:z6MkIssuer"))),
         "Semantic(None, \"duplicate field `issuer`\")"},
        {map_hex(plus(base, hex_of("credential_status"), "f6")),
         "Semantic(None, \"duplicate field `credential_status`\")"},
        {map_hex(plus(base, "01", "02")), "Semantic(None, \"invalid type: integer `1`, expected str or bytes\")"},
        {map_hex(plus(base, hex_of(long_key), "02")),
         "Semantic(None, \"invalid type: string, expected str or bytes\")"},
        {map_hex(plus(base, "7f6161ff", "02")), "Semantic(None, \"invalid type: string, expected str or bytes\")"},
        {map_hex(plus(base, "f6", "02")), "Semantic(None, \"invalid type: null, expected str or bytes\")"},
        {map_hex(plus(base, hex_of("format"), "f6")), "Semantic(None, \"invalid type: null, expected enum\")"},
        {map_hex(plus(base, hex_of("format"), "f7")), "Semantic(None, \"invalid type: undefined, expected enum\")"},
        {map_hex(plus(base, hex_of("format"), "49" + hex_encode(as_bytes("sd-jwt-vc")))),
         "Semantic(None, \"invalid type: bytes, expected enum\")"},
        {map_hex(plus(base, hex_of("format"), hex_of("sd-jwt"))),
         "Semantic(None, \"unknown variant `sd-jwt`, expected `w3c-linked-data` or `sd-jwt-vc`\")"},
        {map_hex(with(base, "issuance_date", "54" + hex_encode(as_bytes("2024-05-01T12:00:00Z")))),
         "Semantic(None, \"invalid type: bytes, expected str\")"},
        {map_hex(with(base, "issuance_date", "7f" + hex_of("2024-05-01T12") + hex_of(":00:00Z") + "ff")),
         "Semantic(None, \"invalid type: string, expected str\")"},
        {map_hex(with(base, "issuance_date", hex_of("2024-05-01T12:00:00"))),
         "Semantic(None, \"input is not enough for unique date and time\")"},
        {map_hex(with(base, "id", "05")), "Semantic(None, \"invalid type: integer `5`, expected string\")"},
        {map_hex(with(base, "@context", hex_of("c"))), "Semantic(None, \"invalid type: string, expected array\")"},
        {map_hex(with(base, "proof", "80")), "Semantic(None, \"invalid type: sequence, expected map\")"},
        {map_hex(with(base, "credential_status", "a0")), "Semantic(None, \"missing field `id`\")"},
        {map_hex(with(base, "credential_status", "85" + hex_of("a") + hex_of("b") + hex_of("c") + "00" + hex_of("d"))),
         "Semantic(None, \"invalid type: sequence, expected map\")"},
        {map_hex(with(base, "credential_status", "f7")), "<read>"},
        {map_hex(with(base, "credential_subject", "80")), "Semantic(None, \"invalid type: sequence, expected map\")"},
        // Malformed items and input that ends early.
        {"a91c", "Syntax(1)"},
        {map_hex(base).substr(0, 40), "Io(unexpected end of input)"},
        {"", "Io(unexpected end of input)"},
        {map_hex(plus(base, hex_of("x"), nested_arrays(300))), "RecursionLimitExceeded"},
    };
    for (const Case& c : cases) {
        // Successes compare bare; failures carry the "CBOR error: " prefix that the reader's
        // errors are given.
        const std::string expected = c.message == "<read>" ? c.message : "CBOR error: " + c.message;
        EXPECT_EQ(read_outcome(c.hex), expected) << c.hex.substr(0, 200);
    }
}

TEST(CredentialCborRead, SubjectAndPrincipal) {
    // Indexed 0 id, 1 tools, 2 max_delegation_depth, 3 valid_for_secs, 4 autonomy_level, so
    // {subject[2]} keeps only the depth and reports id missing first.
    const Entries subject = subject_entries();
    // Three key-value pairs. With principal_times they make five and with kind six, hence the
    // heads "a5" and "a6", while this head plus expires_at alone makes "a4".
    const std::string principal_head =
        hex_of("principal_did") + hex_of("did:p") + hex_of("issuer") + hex_of("i") + hex_of("subject") + hex_of("s");
    // Numbers traced in the cases: "190100" is 256 in two following bytes, past u8; "20" is -1,
    // the major type 1 form of 0; "1b0000000100000000" is 4294967296, past u32; "29" is -10.
    struct Case {
        std::string hex;
        std::string message;
    };
    // Subject keys may come in any order and in either map form. The accountability source and the
    // principal kind take a lowercase variant name, a one-entry map whose value is the empty map,
    // or a variant index below the variant count. A gate reads as a map with text keys, as a map
    // with the integer keys 0 and 1, or as a two-element array. The principal's integer keys name
    // members by position, and a key of 9 is passed over without an error.
    const Case cases[] = {
        {with_subject(subject), "<read>"},
        {with_subject(subject, true), "<read>"},
        {with_subject({subject[4], subject[2], subject[1], subject[3], subject[0]}), "<read>"},
        {with_subject(plus(subject, "00", "01")),
         "Semantic(None, \"invalid type: integer `0`, expected str or bytes\")"},
        {with_subject(plus(subject, hex_of("id"), hex_of("x"))), "Semantic(None, \"duplicate field `id`\")"},
        {with_subject(plus(subject, hex_of("tools"), "80")), "Semantic(None, \"duplicate field `tools`\")"},
        {with_subject({subject[2]}), "Semantic(None, \"missing field `id`\")"},
        {with_subject({subject[0], subject[2]}), "Semantic(None, \"missing field `tools`\")"},
        {with_subject(with(subject, "id", "42" + hex_encode(as_bytes("id")))),
         "Semantic(None, \"invalid type: bytes, expected string\")"},
        {with_subject(with(subject, "autonomy_level", "190100")),
         "Semantic(None, \"invalid value: integer `256`, expected u8\")"},
        {with_subject(with(subject, "max_delegation_depth", "20")),
         "Semantic(None, \"invalid value: integer `-1`, expected u32\")"},
        {with_subject(plus(subject, hex_of("budget_usd"), "1b0000000100000000")),
         "Semantic(None, \"invalid value: integer `4294967296`, expected u32\")"},
        {with_subject(plus(subject, hex_of("budget_usd"), "f7")), "<read>"},
        {with_subject(plus(subject, hex_of("accountability_source"), hex_of("Policy"))),
         "Semantic(None, \"unknown variant `Policy`, expected one of `asserted`, `policy`, `attested`\")"},
        {with_subject(plus(subject, hex_of("accountability_source"), "a1" + hex_of("attested") + "a0")), "<read>"},
        {with_subject(plus(subject, hex_of("accountability_source"), "a1" + hex_of("attested") + "f6")),
         "Semantic(None, \"invalid type: Option value, expected unit\")"},
        {with_subject(plus(subject, hex_of("accountability_source"), "a102a0")), "<read>"},
        {with_subject(plus(subject, hex_of("accountability_source"), "a103a0")),
         "Semantic(None, \"invalid value: integer `3`, expected variant index 0 <= i < 3\")"},
        {with_subject(plus(subject, hex_of("accountability_source"), "a1f5a0")),
         "Semantic(None, \"invalid type: boolean `true`, expected variant identifier\")"},
        {with_subject(
             plus(subject, hex_of("accountability_source"), "a2" + hex_of("policy") + "a0" + hex_of("x") + "a0")),
         "Semantic(None, \"invalid value: map, expected map with a single key\")"},
        {with_subject(plus(subject, hex_of("accountability_source"), "01")),
         "Semantic(None, \"invalid type: integer `1`, expected string or map\")"},
        {with_subject(
             plus(subject, hex_of("required_gates"), "81a2" + hex_of("kind") + hex_of("k") + "20" + hex_of("t"))),
         "Semantic(None, \"invalid type: integer `-1`, expected field identifier\")"},
        {with_subject(
             plus(subject, hex_of("required_gates"), "81a2" + std::string("00") + hex_of("k") + "01" + hex_of("t"))),
         "<read>"},
        {with_subject(plus(subject, hex_of("required_gates"), "81a1" + hex_of("tool") + hex_of("t"))),
         "Semantic(None, \"missing field `kind`\")"},
        {with_subject(plus(subject, hex_of("required_gates"), "8182" + hex_of("k") + hex_of("t"))), "<read>"},
        {with_subject(plus(subject, hex_of("required_gates"), "8181" + hex_of("k"))),
         "Semantic(None, \"invalid length 1, expected struct Gate with 2 elements\")"},
        {with_subject(plus(subject, hex_of("required_gates"), "81" + hex_of("k"))),
         "Semantic(None, \"invalid type: string \\\"k\\\", expected struct Gate\")"},
        // The principal: integer keys name its members by position.
        {with_subject(plus(subject, hex_of("on_behalf_of"),
                           "a5" + std::string("00") + hex_of("did:p") + "03" + hex_of("i") + "04" + hex_of("s") + "05" +
                               hex_of("2024-05-01T12:00:00Z") + "06" + hex_of("2024-05-01T13:00:00Z"))),
         "<read>"},
        {with_subject(
             plus(subject, hex_of("on_behalf_of"),
                  "a6" + principal_head + principal_times() + hex_of("kind") + "a1" + hex_of("workload") + "a0")),
         "<read>"},
        {with_subject(
             plus(subject, hex_of("on_behalf_of"),
                  "a6" + principal_head + principal_times() + hex_of("kind") + "a1" + hex_of("workload") + "f6")),
         "Semantic(None, \"invalid type: Option value, expected unit\")"},
        {with_subject(plus(subject, hex_of("on_behalf_of"),
                           "a6" + principal_head + principal_times() + hex_of("kind") + "a102a0")),
         "Semantic(None, \"invalid value: integer `2`, expected variant index 0 <= i < 2\")"},
        {with_subject(plus(subject, hex_of("on_behalf_of"), "a6" + principal_head + principal_times() + "29" + "00")),
         "Semantic(None, \"invalid type: integer `-10`, expected field identifier\")"},
        {with_subject(plus(subject, hex_of("on_behalf_of"), "a6" + principal_head + principal_times() + "09" + "00")),
         "<read>"},
        {with_subject(plus(subject, hex_of("on_behalf_of"),
                           "a4" + principal_head + hex_of("expires_at") + hex_of("2024-05-01T13:00:00Z"))),
         "Semantic(None, \"missing field `authorized_at`\")"},
        {with_subject(
             plus(subject, hex_of("on_behalf_of"), "83" + hex_of("did:p") + hex_of("human") + hex_of("asserted"))),
         "Semantic(None, \"invalid length 3, expected struct PrincipalAuthorization with 9 elements\")"},
        {with_subject(plus(subject, hex_of("on_behalf_of"), hex_of("did:p"))),
         "Semantic(None, \"invalid type: string \\\"did:p\\\", expected struct PrincipalAuthorization\")"},
        {with_subject(plus(subject, hex_of("on_behalf_of"),
                           "a5" + principal_head + hex_of("authorized_at") + "01" + hex_of("expires_at") + "01")),
         "Semantic(None, \"invalid type: integer `1`, expected an RFC 3339 formatted date and time string\")"},
    };
    for (const Case& c : cases) {
        // Same expectation rule as the failure table; the trace shows the first 300 hex digits.
        const std::string expected = c.message == "<read>" ? c.message : "CBOR error: " + c.message;
        EXPECT_EQ(read_outcome(c.hex), expected) << c.hex.substr(0, 300);
    }
}

// Covers each width of tag head: c0 to d7 carry the tag in the head byte, d8 one following byte,
// d9 two, da four and db eight. Every key gets one tag, every value two and the whole document
// one. The read must equal the untagged sample credential.
TEST(CredentialCborRead, TagsOfEveryHeadWidthAreSkipped) {
    const CapabilityCredential expected = sample_credential();
    for (const char* tag : {"c0", "c6", "c7", "d4", "d5", "d7", "d818", "d9d9f7", "da00010000", "db0000000100000000"}) {
        Entries entries = credential_entries(expected);
        for (auto& [key, value] : entries) {
            // Stacked tags on values show that the reader skips a run of tags, not just one.
            key = tag + key;
            value = std::string(tag) + tag + value;
        }
        auto bytes = hex_decode(tag + map_hex(entries));
        ASSERT_TRUE(bytes);
        auto read = credential_from_cbor(*bytes);
        ASSERT_THAT(read, Succeeds()) << tag;
        EXPECT_EQ(*read, expected) << tag;
    }
    // A tag with nothing after it is input that ended early, one before a break malformed.
    EXPECT_EQ(read_outcome("c7"), "CBOR error: Io(unexpected end of input)");
    // Offset 2 is the break byte standing where the tagged item should be.
    EXPECT_EQ(read_outcome("bfc7ff"), "CBOR error: Syntax(2)");
}

// A document that holds a credential and more, as a presentation does: the
// reader must stop exactly at the credential's end.
struct Envelope {
    // Read by the credential reader from inside the outer map. A reader that stops early or late
    // would spoil the "after" member that follows.
    CapabilityCredential credential;
    // Holds "tail" when the credential was consumed exactly.
    std::string after;
};

}  // namespace

// Declares Envelope to the record library as a map of two required members, so from_cbor<Envelope>
// can read it.
template <>
struct orvane::base::Record<Envelope> {
    static constexpr std::string_view name = "Envelope";
    static constexpr auto fields =
        std::make_tuple(required("credential", &Envelope::credential), required("after", &Envelope::after));
};

namespace {

// Wraps the credential in a two-entry map ("a2") followed by after = "tail". It reports
// format/after/issuer on success or the CBOR error text on failure.
std::string envelope_outcome(const std::string& credential_hex) {
    auto bytes = hex_decode("a2" + hex_of("credential") + credential_hex + hex_of("after") + hex_of("tail"));
    if (!bytes) return "<bad test hex>";
    auto read = orvane::base::from_cbor<Envelope>(*bytes);
    if (!read) return orvane::core::cbor_error(read.error()).message();
    return std::string(orvane::core::credential_format_text(read->credential.format)) + "/" + read->after + "/" +
           read->credential.issuer;
}

TEST(CredentialCborRead, FormatAsOneEntryMapIsConsumed) {
    // The sample credential carries no format entry, yet it reads back as w3c-linked-data, as the
    // first case expects.
    const Entries base = credential_entries(sample_credential());
    // The format first, so that the credential's own keys follow its value.
    auto first = [&](std::string value) {
        Entries entries = base;
        // Ten entries after the insert, so map_hex writes the head "aa".
        entries.insert(entries.begin(), {hex_of("format"), std::move(value)});
        return map_hex(entries);
    };
    struct Case {
        std::string hex;
        std::string outcome;
    };
    // The format may be a text, or a one-entry map from variant name to any value, which is
    // skipped whole: the "did:evil" issuer inside it never replaces the real issuer. A map with
    // two entries or none is refused. An unclosed indefinite array in the value ends in an early
    // end of input.
    const Case cases[] = {
        {map_hex(base), "w3c-linked-data/tail/did:key:z6MkIssuer"},
        {first(hex_of("sd-jwt-vc")), "sd-jwt-vc/tail/did:key:z6MkIssuer"},
        {first("a1" + hex_of("sd-jwt-vc") + "f6"), "sd-jwt-vc/tail/did:key:z6MkIssuer"},
        // The entry's value, however deep, is read past; the keys after it count.
        {first("a1" + hex_of("sd-jwt-vc") + "a2" + hex_of("issuer") + hex_of("did:evil") + hex_of("x") + "8281a0f5"),
         "sd-jwt-vc/tail/did:key:z6MkIssuer"},
        {first("a1" + hex_of("w3c-linked-data") + hex_of("issuer")), "w3c-linked-data/tail/did:key:z6MkIssuer"},
        {first("a1" + hex_of("sd-jwt") + "a0"),
         "CBOR error: Semantic(None, \"unknown variant `sd-jwt`, expected `w3c-linked-data` or `sd-jwt-vc`\")"},
        {first("a2" + hex_of("sd-jwt-vc") + "a0" + hex_of("x") + "a0"),
         "CBOR error: Semantic(None, \"invalid type: map, expected enum\")"},
        {first("a0"), "CBOR error: Semantic(None, \"invalid type: map, expected enum\")"},
        {first("a1" + hex_of("sd-jwt-vc") + "9f01"), "CBOR error: Io(unexpected end of input)"},
    };
    for (const Case& c : cases) EXPECT_EQ(envelope_outcome(c.hex), c.outcome) << c.hex.substr(0, 120);
}

// ---------------------------------------------------------------- cbor2

// Runs the Python script with cbor2 on an input file; its standard output.
std::string run_cbor2(std::string_view script, const std::string& input) {
    // The script and the input go to the system temp directory under names carrying the process
    // id, so concurrent test processes do not share files.
    const auto dir = std::filesystem::temp_directory_path();
    const std::string stem = "orvane-cbor2-" + std::to_string(::getpid());
    const auto script_path = dir / (stem + ".py");
    const auto input_path = dir / (stem + ".in");
    // Each stream is a temporary, flushed and closed at the end of its statement, so both files
    // are complete before python3 starts.
    std::ofstream(script_path) << script;
    std::ofstream(input_path) << input;
    const std::string command = "/usr/bin/python3 " + script_path.string() + " " + input_path.string();
    std::string out;
    // pclose as the deleter closes the pipe and waits for the child on every exit. If popen fails,
    // the output stays empty.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (pipe) {
        char buffer[4096];
        std::size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0) out.append(buffer, n);
    }
    // Both files are removed whatever the script printed.
    std::filesystem::remove(script_path);
    std::filesystem::remove(input_path);
    return out;
}

// Decodes our bytes, prints the structure as compact JSON (cbor2 keeps map
// order), then re-encodes it with cbor2's own heads, the subject as the one
// indefinite-length map.
constexpr std::string_view kDecode = R"PY(
import json, sys, cbor2
data = bytes.fromhex(open(sys.argv[1]).read())
value = cbor2.loads(data)

class Indefinite:
    def __init__(self, entries):
        self.entries = entries

def default(encoder, item):
    if not isinstance(item, Indefinite):
        raise TypeError(type(item))
    encoder.write(b"\xbf")
    for key, member in item.entries.items():
        encoder.encode(key)
        encoder.encode(member)
    encoder.write(b"\xff")

again = dict(value)
again["credential_subject"] = Indefinite(value["credential_subject"])
print(json.dumps(value, ensure_ascii=False, separators=(",", ":")))
print(cbor2.dumps(again, default=default).hex())
)PY";

// Writes three credentials: the sample, the full one, and the full one with a human principal
// whose entitlement was asserted and whose format is w3c-linked-data. cbor2 then decodes and
// re-encodes each.
TEST(CredentialCborCross, Cbor2ReadsWhatWeWrite) {
    CapabilityCredential plain = sample_credential();
    CapabilityCredential human = full_credential();
    human.credential_subject.claims.on_behalf_of->kind = PrincipalKind::Human;
    human.credential_subject.claims.on_behalf_of->entitlement_source = AuthoritySource::Asserted;
    human.format = CredentialFormat::W3cLinkedData;
    for (const CapabilityCredential& c : {plain, full_credential(), human}) {
        Bytes ours;
        write_credential_cbor(ours, c);
        const std::string out = run_cbor2(kDecode, hex_encode(ours));
        // The script prints two lines, the JSON text and then the re-encoded hex; no newline means
        // it failed. The second comparison drops that line's trailing newline before matching our
        // bytes.
        const auto newline = out.find('\n');
        ASSERT_NE(newline, std::string::npos) << "cbor2 script failed: " << out;
        // The same keys in the same order with the same values as the JSON form.
        EXPECT_EQ(out.substr(0, newline), orvane::base::to_json_text(c));
        // Shortest heads and definite lengths everywhere but the subject.
        EXPECT_EQ(out.substr(newline + 1, out.size() - newline - 2), hex_encode(ours));
    }
}

// Writes the credential given as JSON the way other encoders may: tags,
// byte-string keys, indefinite maps, arrays and strings, and bytes after it.
constexpr std::string_view kExotic = R"PY(
import json, sys, cbor2
from cbor2 import CBORTag
value = json.loads(open(sys.argv[1]).read())

class Indefinite:
    def __init__(self, kind, items):
        self.kind, self.items = kind, items

class Entries:
    def __init__(self, items):
        self.items = items

def default(encoder, item):
    if isinstance(item, Entries):
        encoder.write(bytes([0xA0 + len(item.items)]))
        for key, member in item.items:
            encoder.encode(key)
            encoder.encode(member)
    elif item.kind == "map":
        encoder.write(b"\xbf")
        for key, member in item.items:
            encoder.encode(key)
            encoder.encode(member)
        encoder.write(b"\xff")
    elif item.kind == "array":
        encoder.write(b"\x9f")
        for member in item.items:
            encoder.encode(member)
        encoder.write(b"\xff")
    else:
        encoder.write(b"\x7f")
        for chunk in item.items:
            encoder.encode(chunk)
        encoder.write(b"\xff")

def chunks(text):
    half = len(text) // 2
    return Indefinite("text", [text[:half], text[half:]])

subject = value["credential_subject"]
subject_items = []
for key, member in subject.items():
    if key == "tools":
        subject_items.append((CBORTag(42, key), Indefinite("array", [chunks(t) for t in member])))
    elif key == "on_behalf_of":
        subject_items.append((key.encode(), CBORTag(7, Entries([(k.encode(), v) for k, v in member.items()]))))
    elif key == "id":
        subject_items.append((b"id", CBORTag(32, member)))
    else:
        subject_items.append((key, member))
subject_items.append((b"not_a_claim", b"\x00\xff"))

proof = value["proof"]
proof_items = [(k, chunks(v) if k != "created" else CBORTag(0, v)) for k, v in proof.items()]

items = []
for key, member in value.items():
    if key == "credential_subject":
        member = Entries(subject_items)
    elif key == "proof":
        member = Indefinite("map", proof_items)
    elif key == "credential_status" and member is not None:
        member = Indefinite("map", [(k.encode(), v) for k, v in member.items()])
    elif key == "@context":
        member = Indefinite("array", member)
    elif key in ("id", "issuer"):
        member = chunks(member)
    elif key == "format":
        member = CBORTag(1000, member)
    items.append((key.encode(), member))
items.insert(3, (CBORTag(99, "unknown"), [1.5, {"deep": [None, True]}]))
document = CBORTag(55799, Indefinite("map", items))
print((cbor2.dumps(document, default=default) + cbor2.dumps("trailing")).hex())
)PY";

// cbor2 writes each credential from its JSON form with tags, byte-string and tagged keys, chunked
// strings, an unknown tagged key, an extra subject member, and a trailing text after the document.
// The reader must pass over all of it and return the same credential.
TEST(CredentialCborCross, WeReadWhatCbor2Writes) {
    for (const CapabilityCredential& c : {sample_credential(), full_credential()}) {
        const std::string out = run_cbor2(kExotic, orvane::base::to_json_text(c));
        // Cuts at the first newline, dropping the one that print adds.
        auto bytes = hex_decode(out.substr(0, out.find('\n')));
        ASSERT_TRUE(bytes) << "cbor2 script failed: " << out;
        auto read = credential_from_cbor(*bytes);
        ASSERT_THAT(read, Succeeds()) << out;
        EXPECT_EQ(*read, c);
    }
}

}  // namespace
