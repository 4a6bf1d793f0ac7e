/*
 * Tests the credential's JSON and CBOR forms. The writing tests pin the indented JSON layout and
 * member order, the sorted nlohmann value of the subject, and the CBOR map heads. The round trips
 * read each written form back and compare it with the original, field by field. The reading tests
 * mostly edit the text written for sample_credential with replaced and compare exact error
 * messages, so they depend on the layout that IndentedLayout fixes. The date tests check lenient
 * RFC 3339 reading against one canonical written form.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/hex.hpp"
#include "base/record/cbor_record.hpp"
#include "core/credential/credential_forms.hpp"
#include "support/core_fixtures.hpp"

namespace {

using orvane::base::Bytes;
using orvane::base::hex_decode;
using orvane::base::hex_encode;
using orvane::base::to_cbor;
using orvane::core::AuthoritySource;
using orvane::core::CapabilityCredential;
using orvane::core::credential_from_cbor;
using orvane::core::credential_from_json;
using orvane::core::credential_to_json;
using orvane::core::CredentialFormat;
using orvane::core::CredentialSubject;
using orvane::core::ErrorKind;
using orvane::core::Gate;
using orvane::core::PrincipalAuthorization;
using orvane::core::PrincipalKind;
using orvane::core::subject_from_json_value;
using orvane::core::subject_to_json_value;
using orvane::core::write_credential_cbor;
using orvane::fixtures::ErrorIs;
using orvane::fixtures::full_credential;
using orvane::fixtures::sample_credential;
using orvane::fixtures::Succeeds;
using orvane::fixtures::workload_principal;

// Replaces only the first match. A missing pattern fails the current test but still returns the
// text unchanged, so the table keeps running. Nested calls apply from the inside out.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// ---------------------------------------------------------------- writing

TEST(CredentialJson, IndentedLayout) {
    // Two-space indent with members in declaration order. In the sample, budget_usd,
    // model_version, artifact_hash and authorized_by are written as null, while the other unset
    // claims and the default format are left out. The status is written as null. A fraction of
    // 250,000,000 ns appears as .250.
    const std::string expected = R"({
  "@context": [
    "https://www.w3.org/2018/credentials/v1",
    "https://orvane.example/orvane/v1"
  ],
  "id": "urn:vc:orvane:abc",
  "type": [
    "VerifiableCredential",
    "AgentCapabilityCredential"
  ],
  "issuer": "did:key:z6MkIssuer",
  "issuance_date": "2024-05-01T12:00:00Z",
  "expiration_date": "2024-05-01T13:00:00.250Z",
  "credential_subject": {
    "id": "did:key:z6MkAgent",
    "tools": [
      "search"
    ],
    "budget_usd": null,
    "max_delegation_depth": 2,
    "valid_for_secs": 3600,
    "autonomy_level": 1,
    "model_version": null,
    "artifact_hash": null,
    "authorized_by": null
  },
  "credential_status": null,
  "proof": {
    "type": "Ed25519Signature2020",
    "created": "2024-05-01T12:00:00Z",
    "verification_method": "did:key:z6MkIssuer#key-1",
    "proof_purpose": "assertionMethod",
    "proof_value": "c2ln",
    "payload_hash": "00ff"
  }
})";
    EXPECT_EQ(credential_to_json(sample_credential()), expected);
}

// Compares whole blocks to pin member order in the subject, the principal and the status.
// resource_authority is written as [] although the fixture never sets it. The status id is the
// list address, then '#', then the index. Fractions use six digits for 1,000 ns and nine for 5 ns.
TEST(CredentialJson, EveryOptionalMemberInOrder) {
    const std::string text = credential_to_json(full_credential());
    const std::string subject = R"(
  "credential_subject": {
    "id": "did:key:z6MkAgent",
    "tools": [
      "search",
      "deploy",
      "search"
    ],
    "resources": [],
    "budget_usd": 4294967295,
    "max_delegation_depth": 2,
    "valid_for_secs": 18446744073709551615,
    "autonomy_level": 255,
    "model_version": "m-1 \"quoted\"\n",
    "artifact_hash": "sha256:aa",
    "authorized_by": "ciso ünï",
    "accountable_party": "ops",
    "accountability_source": "attested",
    "party_version": 0,
    "party_commitment": "c0ffee",
    "on_behalf_of": {
      "principal_did": "did:web:prod.example:w:z9",
      "kind": "workload",
      "entitlement_source": "policy",
      "issuer": "prod.example",
      "subject": "spiffe://prod.example/billing",
      "authorized_at": "2024-05-01T12:00:00.000001Z",
      "expires_at": "2024-05-02T12:00:00.000000005Z",
      "scope_consented": [
        "search",
        "deploy"
      ],
      "resource_authority": []
    },
    "required_gates": [
      {
        "kind": "approval",
        "tool": "deploy"
      },
      {
        "kind": "",
        "tool": ""
      }
    ]
  },
  "credential_status": {
    "id": "https://status.example/1#18446744073709551615",
    "type": "OAuthStatusListEntry",
    "status_purpose": "revocation",
    "status_list_index": 18446744073709551615,
    "status_list_credential": "https://status.example/1"
  },)";
    EXPECT_NE(text.find(subject), std::string::npos) << text;
    EXPECT_NE(text.find("\"issuance_date\": \"2024-05-01T12:00:00.000000005Z\""), std::string::npos);
    EXPECT_NE(text.find("\"created\": \"2024-05-01T12:00:00.000001Z\""), std::string::npos);
    // The empty payload hash closes the proof, and format follows as the last member only because
    // it is not the default.
    EXPECT_NE(text.find("\"payload_hash\": \"\"\n  },\n  \"format\": \"sd-jwt-vc\"\n}"), std::string::npos) << text;
    EXPECT_EQ(text.back(), '}');
}

// dump() sorts keys, because nlohmann's default object is an ordered map. The subject is flat: id
// sits beside the claims. The first dump keeps the same four nulls as the indented layout.
TEST(SubjectJsonValue, MembersInKeyOrderWithNulls) {
    CredentialSubject subject = sample_credential().credential_subject;
    EXPECT_EQ(subject_to_json_value(subject).dump(),
              R"({"artifact_hash":null,"authorized_by":null,"autonomy_level":1,"budget_usd":null,)"
              R"("id":"did:key:z6MkAgent","max_delegation_depth":2,"model_version":null,"tools":["search"],)"
              R"("valid_for_secs":3600})");

    subject = full_credential().credential_subject;
    // With Human and Asserted, kind and entitlement_source disappear from on_behalf_of in the
    // expected text below, so these values are the ones the writer leaves out.
    subject.claims.on_behalf_of->kind = PrincipalKind::Human;
    subject.claims.on_behalf_of->entitlement_source = AuthoritySource::Asserted;
    EXPECT_EQ(subject_to_json_value(subject).dump(),
              R"({"accountability_source":"attested","accountable_party":"ops","artifact_hash":"sha256:aa",)"
              R"("authorized_by":"ciso ünï","autonomy_level":255,"budget_usd":4294967295,"id":"did:key:z6MkAgent",)"
              R"("max_delegation_depth":2,"model_version":"m-1 \"quoted\"\n","on_behalf_of":{)"
              R"("authorized_at":"2024-05-01T12:00:00.000001Z","expires_at":"2024-05-02T12:00:00.000000005Z",)"
              R"("issuer":"prod.example","principal_did":"did:web:prod.example:w:z9","resource_authority":[],)"
              R"("scope_consented":["search","deploy"],"subject":"spiffe://prod.example/billing"},)"
              R"("party_commitment":"c0ffee","party_version":0,"required_gates":[{"kind":"approval","tool":"deploy"},)"
              R"({"kind":"","tool":""}],"resources":[],"tools":["search","deploy","search"],)"
              R"("valid_for_secs":18446744073709551615})");
}

// CBOR map heads carry the pair count in the low bits: 0xA9 is 9 pairs for the sample and 0xAA is
// 10 for the full credential, which adds format. Only the subject uses an indefinite map, 0xbf.
// Null is f6.
TEST(CredentialCbor, Layout) {
    Bytes plain;
    write_credential_cbor(plain, sample_credential());
    EXPECT_EQ(plain.front(), 0xA9);
    const std::string hex = hex_encode(plain);
    // "credential_status" then null; the subject alone is indefinite.
    EXPECT_NE(hex.find(hex_encode(to_cbor(std::string("credential_status"))) + "f6"), std::string::npos);
    EXPECT_NE(hex.find(hex_encode(to_cbor(std::string("credential_subject"))) + "bf"), std::string::npos);
    // Dates: 0x74 for 20 characters, 0x78 0x18 for 24.
    EXPECT_NE(hex.find("74" + hex_encode(orvane::base::as_bytes("2024-05-01T12:00:00Z"))), std::string::npos);
    EXPECT_NE(hex.find("7818" + hex_encode(orvane::base::as_bytes("2024-05-01T13:00:00.250Z"))), std::string::npos);

    Bytes full;
    write_credential_cbor(full, full_credential());
    EXPECT_EQ(full.front(), 0xAA);
    // A 6-character key (0x66) and a 9-character value (0x69). Matching the very end of the bytes
    // proves format is the last pair.
    const std::string tail =
        "66" + hex_encode(orvane::base::as_bytes("format")) + "69" + hex_encode(orvane::base::as_bytes("sd-jwt-vc"));
    const std::string full_hex = hex_encode(full);
    EXPECT_EQ(full_hex.substr(full_hex.size() - tail.size()), tail);
}

// A principal with both kind and source set away from their defaults has 9 members (0xA9). Each
// default value drops one member, giving 0xA8 or 0xA7. The JSON value must drop the same members,
// so c.head - 0xA0 equals its size.
TEST(CredentialCbor, PrincipalMapCounts) {
    struct Case {
        PrincipalKind kind;
        AuthoritySource source;
        std::uint8_t head;
    };
    const Case cases[] = {
        {PrincipalKind::Human, AuthoritySource::Asserted, 0xA7},
        {PrincipalKind::Workload, AuthoritySource::Asserted, 0xA8},
        {PrincipalKind::Human, AuthoritySource::Attested, 0xA8},
        {PrincipalKind::Workload, AuthoritySource::Policy, 0xA9},
    };
    for (const Case& c : cases) {
        PrincipalAuthorization p = workload_principal();
        p.kind = c.kind;
        p.entitlement_source = c.source;
        EXPECT_EQ(to_cbor(p).front(), c.head);
        const auto members = orvane::base::to_json_value(p).size();
        EXPECT_EQ(members, c.head - 0xA0u);
    }
}

// ---------------------------------------------------------------- round trips

TEST(CredentialForms, RoundTrips) {
    std::vector<CapabilityCredential> credentials = {sample_credential(), full_credential()};
    CapabilityCredential human = full_credential();
    human.credential_subject.claims.on_behalf_of->kind = PrincipalKind::Human;
    human.credential_subject.claims.on_behalf_of->entitlement_source = AuthoritySource::Asserted;
    human.credential_subject.claims.resources.reset();
    human.credential_subject.claims.required_gates = {Gate::approval_key("x")};
    human.credential_status.reset();
    human.format = CredentialFormat::W3cLinkedData;
    credentials.push_back(human);
    for (const CapabilityCredential& c : credentials) {
        auto from_json = credential_from_json(credential_to_json(c));
        ASSERT_THAT(from_json, Succeeds());
        EXPECT_EQ(*from_json, c);
        Bytes cbor;
        write_credential_cbor(cbor, c);
        auto from_cbor = credential_from_cbor(cbor);
        ASSERT_THAT(from_cbor, Succeeds());
        EXPECT_EQ(*from_cbor, c);
        auto subject = subject_from_json_value(subject_to_json_value(c.credential_subject));
        ASSERT_TRUE(subject) << subject.error().to_string();
        EXPECT_EQ(*subject, c.credential_subject);
    }
}

// ---------------------------------------------------------------- JSON reading

std::string json_failure(const std::string& text) {
    auto result = credential_from_json(text);
    if (result) return "<read>";
    EXPECT_THAT(result, ErrorIs(ErrorKind::Json));
    return result.error().message();
}

TEST(CredentialJsonRead, Failures) {
    const std::string base = credential_to_json(sample_credential());
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {base, "<read>"},
        {replaced(base, R"("issuer": "did:key:z6MkIssuer",)",
                  R"("issuer": "did:key:z6MkIssuer", "issuer": "did:key:z6MkIssuer",)"),
         "duplicate field `issuer` at line 11 column 42"},
        {replaced(replaced(base, R"("id": "urn:vc:orvane:abc",)", ""), R"("proof": {)", R"("proof_": {)"),
         "missing field `id` at line 36 column 1"},
        {replaced(replaced(base, R"("issuance_date")", R"("issuanceDate")"), R"("credential_subject")",
                  R"("credentialSubject")"),
         "missing field `issuance_date` at line 36 column 1"},
        {replaced(base, R"("credential_status": null,)", R"("credential_status": null, "credential_status": null,)"),
         "duplicate field `credential_status` at line 27 column 48"},
        {replaced(base, "\n}", ",\n  \"format\": \"sd-jwt\"\n}"),
         "unknown variant `sd-jwt`, expected `w3c-linked-data` or `sd-jwt-vc` at line 36 column 20"},
        {replaced(base, "\n}", ",\n  \"format\": null\n}"),
         "invalid type: null, expected string or map at line 36 column 16"},
        {replaced(base, "\n}", ",\n  \"format\": {\"sd-jwt-vc\": null}\n}"), "<read>"},
        {replaced(base, "\n}", ",\n  \"format\": \"sd-jwt-vc\",\n  \"format\": \"sd-jwt-vc\"\n}"),
         "duplicate field `format` at line 37 column 10"},
        {replaced(base, R"("type": [
    "VerifiableCredential",
    "AgentCapabilityCredential"
  ],)",
                  R"("type": "VerifiableCredential",)"),
         "invalid type: string \"VerifiableCredential\", expected a sequence at line 7 column 32"},
        {replaced(base, R"("issuance_date": "2024-05-01T12:00:00Z")", R"("issuance_date": 1714564800)"),
         "invalid type: integer `1714564800`, expected an RFC 3339 formatted date and time string at line 12 "
         "column 29"},
        {replaced(base, R"("2024-05-01T12:00:00Z",
  "expiration_date")",
                  R"("2024-05-01T12:00:00+02",
  "expiration_date")"),
         "premature end of input at line 12 column 43"},
        {replaced(base, R"("proof_value": "c2ln")", R"("proof_value": ["c2ln"])"),
         "invalid type: sequence, expected a string at line 33 column 20"},
        {replaced(base, R"("credential_status": null)", R"("credential_status": {"id": "x"})"),
         "missing field `type` at line 27 column 34"},
        {base + "\n {}", "trailing characters at line 37 column 2"},
        {base + " x", "trailing characters at line 36 column 3"},
        {"[" + base + "]", "invalid type: map, expected a sequence at line 1 column 2"},
        {R"([["c"], "urn:x"])",
         "invalid length 2, expected struct CapabilityCredential with 10 elements at line 1 column 16"},
        {"\"credential\"",
         "invalid type: string \"credential\", expected struct CapabilityCredential at line 1 column 12"},
        // Extra members anywhere are skipped whatever they hold.
        {replaced(replaced(base, R"("proof_value": "c2ln",)", R"("proof_value": "c2ln", "extra": [{"a": [1, null]}],)"),
                  R"("id": "urn:vc:orvane:abc",)", R"("id": "urn:vc:orvane:abc", "issuanceDate": {}, "x": 1.5,)"),
         "<read>"},
    };
    for (const Case& c : cases) {
        // Failure messages are compared whole, prefix and position included.
        const std::string expected = c.message == "<read>" ? c.message : "JSON error: " + c.message;
        EXPECT_EQ(json_failure(c.text), expected) << c.text;
    }
}

// Leaving out credential_status reads as no status, and the absent format reads as the default.
// Writing again restores the "credential_status": null member, so the writer always emits it.
TEST(CredentialJsonRead, MissingStatusAndFormatDefault) {
    const std::string base = credential_to_json(sample_credential());
    // The pattern takes the leading newline and indent with it, so the remaining text stays well
    // formed.
    auto without = credential_from_json(replaced(base, "\n  \"credential_status\": null,", ""));
    ASSERT_THAT(without, Succeeds());
    EXPECT_EQ(*without, sample_credential());
    EXPECT_EQ(credential_to_json(*without), base);
}

// The positional credential is context, id, type, issuer, two dates, subject, status, proof and an
// optional format. Nine elements read, but eight report that ten are expected. The subject here is
// an object, and the proof may be a map or a six-element array.
TEST(CredentialJsonRead, PositionalForms) {
    const std::string proof =
        R"(["Ed25519Signature2020","2024-05-01T12:00:00Z","did:key:z6MkIssuer#key-1","assertionMethod","c2ln","00ff"])";
    const std::string subject = orvane::base::to_json_text(sample_credential().credential_subject);
    const std::string head =
        R"(["c"],"urn:x",["t"],"did:i","2024-05-01T12:00:00Z","2024-05-01T13:00:00.250Z",)" + subject;
    struct Case {
        std::string text;
        std::string outcome;
    };
    const Case cases[] = {
        {"[" + head + ",null," + proof + "]", "<read>"},
        {"[" + head + ",null," + proof + ",\"sd-jwt-vc\"]", "<read>"},
        {"[" + head + ",5," + proof + "]", "JSON error: invalid type: integer `5`, expected struct CredentialStatus"},
        // The status may not be left out: the proof is taken for it.
        {"[" + head + "," + proof + "]", "JSON error: invalid type: string \"assertionMethod\", expected u64"},
        {"[" + head + ",null]", "JSON error: invalid length 8, expected struct CapabilityCredential with 10 elements"},
        {"[" + head + ",null," + proof + ",\"sd-jwt-vc\",1]", "JSON error: trailing characters"},
        {"[" + head +
             R"(,null,{"type":"t","created":"2024-05-01T12:00:00Z","verification_method":"v",)"
             R"("proof_purpose":"p","proof_value":"c2ln"}])",
         "JSON error: missing field `payload_hash`"},
        {"[" + head + R"(,null,["t","2024-05-01T12:00:00Z","v","p","c2ln"]])",
         "JSON error: invalid length 5, expected struct LinkedDataProof with 6 elements"},
    };
    for (const Case& c : cases) {
        auto read = credential_from_json(c.text);
        const std::string outcome = read ? "<read>" : read.error().message();
        // Positions are checked elsewhere; here the message alone.
        EXPECT_EQ(outcome.substr(0, outcome.find(" at line ")), c.outcome) << c.text;
    }
}

// Status members are accepted in any order and written back in a fixed order. Extra members are
// dropped. The index must be a non-negative integer up to the u64 limit, while type and purpose
// are free text. The positional form needs all five elements.
TEST(CredentialJsonRead, StatusReference) {
    const std::string base = credential_to_json(sample_credential());
    const std::string status_line = R"("credential_status": null,)";
    struct Case {
        std::string status;
        std::string outcome;  // the status read, written compactly, or the failure
    };
    const Case cases[] = {
        {R"({"status_list_credential":"u","status_list_index":3,"status_purpose":"suspension","type":"Other","id":"u#9"})",
         R"({"id":"u#9","type":"Other","status_purpose":"suspension","status_list_index":3,"status_list_credential":"u"})"},
        {R"({"id":"u#3","type":"t","status_purpose":"p","status_list_index":3,"status_list_credential":"u","x":[{}]})",
         R"({"id":"u#3","type":"t","status_purpose":"p","status_list_index":3,"status_list_credential":"u"})"},
        {R"(["u#18446744073709551615","t","p",18446744073709551615,"u"])",
         R"({"id":"u#18446744073709551615","type":"t","status_purpose":"p","status_list_index":18446744073709551615,)"
         R"("status_list_credential":"u"})"},
        {R"(["u#3","t","p",3])", "invalid length 4, expected struct CredentialStatus with 5 elements"},
        {R"({"id":"u#3","type":"t","status_purpose":"p","status_list_index":"3","status_list_credential":"u"})",
         "invalid type: string \"3\", expected u64"},
        {R"({"id":"u#3","type":"t","status_purpose":"p","status_list_index":-3,"status_list_credential":"u"})",
         "invalid value: integer `-3`, expected u64"},
        {R"({"id":"u#3","type":"t","status_purpose":"p","status_list_index":3.5,"status_list_credential":"u"})",
         "invalid type: floating point `3.5`, expected u64"},
        {R"({"id":"u#3","type":"t","status_purpose":"p","status_list_index":3,"id":"u#3"})", "duplicate field `id`"},
        {R"({"id":"u#3","type":"t","status_purpose":"p","status_list_index":3})",
         "missing field `status_list_credential`"},
    };
    for (const Case& c : cases) {
        auto read = credential_from_json(replaced(base, status_line, "\"credential_status\": " + c.status + ","));
        std::string outcome;
        if (!read) {
            outcome = read.error().message();
            // Skips the 12-character "JSON error: " prefix. The count, the suffix position minus
            // 12, ends the text just before " at line ".
            outcome = outcome.substr(std::string("JSON error: ").size(), outcome.find(" at line ") - 12);
        } else if (read->credential_status) {
            outcome = orvane::base::to_json_text(*read->credential_status);
            // Written again, the document holds exactly the record's members.
            EXPECT_NE(credential_to_json(*read).find("\"status_list_credential\": \"u\"\n  },"), std::string::npos);
        }
        EXPECT_EQ(outcome, c.outcome) << c.status;
    }
}

// The subject's own table: claims read from the held members, in input order.
TEST(SubjectRead, JsonFailuresAndDefaults) {
    // The four required claims besides id. The cases add id and optional members in front of them
    // or replace them.
    const std::string minimal = R"("tools":["a"],"max_delegation_depth":1,"valid_for_secs":60,"autonomy_level":0)";
    struct Case {
        std::string members;  // of the subject object
        std::string outcome;
    };
    const Case cases[] = {
        {R"("id":"did:s",)" + minimal, "<read>"},
        {R"("id":"did:s","budget_usd":null,"resources":null,"model_version":null,"party_version":null,)"
         R"("on_behalf_of":null,"accountable_party":null,"party_commitment":null,"artifact_hash":null,)"
         R"("authorized_by":null,"unknown":{"deep":[[]]},)" +
             minimal,
         "<read>"},
        {R"("id":"did:s","tools":["a"],"tools":["b"])", "duplicate field `tools`"},
        {R"("id":"did:s","id":"did:t",)" + minimal, "duplicate field `id`"},
        {R"("max_delegation_depth":1)", "missing field `id`"},
        {R"("id":"did:s","max_delegation_depth":1,"valid_for_secs":60)", "missing field `tools`"},
        {R"("id":"did:s","tools":["a"],"max_delegation_depth":1)", "missing field `valid_for_secs`"},
        {R"("id":"did:s","tools":["a"],"max_delegation_depth":1,"valid_for_secs":1)", "missing field `autonomy_level`"},
        {R"("id":7,)" + minimal, "invalid type: integer `7`, expected a string"},
        {R"("id":"did:s","autonomy_level":256,"tools":["a"],"max_delegation_depth":1,"valid_for_secs":60)",
         "invalid value: integer `256`, expected u8"},
        {R"("id":"did:s","autonomy_level":200,"tools":["a"],"max_delegation_depth":1,"valid_for_secs":60)", "<read>"},
        {R"("id":"did:s","budget_usd":4294967296,)" + minimal, "invalid value: integer `4294967296`, expected u32"},
        {R"("id":"did:s","budget_usd":-1,)" + minimal, "invalid value: integer `-1`, expected u32"},
        {R"("id":"did:s","budget_usd":1.5,)" + minimal, "invalid type: floating point `1.5`, expected u32"},
        {R"("id":"did:s","party_version":"7",)" + minimal, "invalid type: string \"7\", expected u64"},
        {R"("id":"did:s","valid_for_secs":18446744073709551616,"tools":["a"],"max_delegation_depth":1,)"
         R"("autonomy_level":0)",
         "invalid type: floating point `1.8446744073709552e19`, expected u64"},
        {R"("id":"did:s","tools":"a",)" + minimal, "invalid type: string \"a\", expected a sequence"},
        {R"("id":"did:s","model_version":1,)" + minimal, "invalid type: integer `1`, expected a string"},
        {R"("id":"did:s","tools":null,"max_delegation_depth":1,"valid_for_secs":60,"autonomy_level":0)",
         "invalid type: null, expected a sequence"},
        {R"("id":"did:s","accountability_source":"Policy",)" + minimal,
         "unknown variant `Policy`, expected one of `asserted`, `policy`, `attested`"},
        {R"("id":"did:s","accountability_source":{"policy":null},)" + minimal, "<read>"},
        {R"("id":"did:s","accountability_source":{"policy":null,"attested":null},)" + minimal,
         "invalid value: map, expected map with a single key"},
        {R"("id":"did:s","accountability_source":{},)" + minimal, "invalid value: map, expected map with a single key"},
        {R"("id":"did:s","accountability_source":{"policy":1},)" + minimal, "invalid type: integer `1`, expected unit"},
        {R"("id":"did:s","accountability_source":2,)" + minimal, "invalid type: integer `2`, expected string or map"},
        {R"("id":"did:s","accountability_source":null,)" + minimal, "invalid type: null, expected string or map"},
        {R"("id":"did:s","required_gates":[{"kind":"k","kind":"k","tool":"t"}],)" + minimal, "duplicate field `kind`"},
        {R"("id":"did:s","required_gates":[{"kind":"k"}],)" + minimal, "missing field `tool`"},
        {R"("id":"did:s","required_gates":[["k","t","u"]],)" + minimal,
         "invalid length 3, expected 2 elements in sequence"},
        {R"("id":"did:s","required_gates":[["k","t"]],)" + minimal, "<read>"},
        {R"("id":"did:s","required_gates":null,)" + minimal, "invalid type: null, expected a sequence"},
    };
    for (const Case& c : cases) {
        auto read = orvane::base::from_json_text<CredentialSubject>("{" + c.members + "}");
        // These messages come from from_json_text through a message field. They carry no prefix
        // and no position, so they are compared whole.
        const std::string outcome = read ? "<read>" : read.error().message;
        EXPECT_EQ(outcome, c.outcome) << c.members;
    }
}

// An absent kind and entitlement_source read as human and asserted, and an absent scope_consented
// as empty. The positional form takes seven to nine elements. The outcome is kind/source/number of
// scopes, with the position removed.
TEST(SubjectRead, PrincipalForms) {
    const std::string times = R"("authorized_at":"2024-05-01T12:00:00Z","expires_at":"2024-05-01T13:00:00Z")";
    const std::string array_head = R"("did:p",)";
    struct Case {
        std::string principal;  // the value of on_behalf_of
        std::string outcome;    // kind/source/scopes, or the failure
    };
    const Case cases[] = {
        {R"({"principal_did":"did:p","issuer":"i","subject":"s",)" + times + "}", "human/asserted/0"},
        {R"({"principal_did":"did:p","kind":"workload","entitlement_source":"attested","issuer":"i","subject":"s",)" +
             times + R"(,"scope_consented":["a"]})",
         "workload/attested/1"},
        {R"({"principal_did":"did:p","kind":{"workload":null},"issuer":"i","subject":"s",)" + times + "}",
         "workload/asserted/0"},
        {R"({"principal_did":"did:p","kind":"Human","issuer":"i","subject":"s",)" + times + "}",
         "unknown variant `Human`, expected `human` or `workload`"},
        {R"({"principal_did":"did:p","issuer":"i",)" + times + "}", "missing field `subject`"},
        {R"({"principal_did":"did:p","issuer":"i","issuer":"i"})", "duplicate field `issuer`"},
        {R"({"principal_did":"did:p","issuer":"i","subject":"s","authorized_at":1,"expires_at":"x"})",
         "invalid type: integer `1`, expected an RFC 3339 formatted date and time string"},
        {R"({"principal_did":"did:p","issuer":"i","subject":"s","authorized_at":"2024-13-01T00:00:00Z",)"
         R"("expires_at":"2024-05-01T13:00:00Z"})",
         "input is out of range"},
        {R"("did:p")", "invalid type: string \"did:p\", expected struct PrincipalAuthorization"},
        {R"(["did:p","human","asserted","i","s","2024-05-01T12:00:00Z","2024-05-01T13:00:00Z",["a","b"],[]])",
         "human/asserted/2"},
        {R"(["did:p","workload","policy","i","s","2024-05-01T12:00:00Z","2024-05-01T13:00:00Z"])", "workload/policy/0"},
        {"[]", "invalid length 0, expected struct PrincipalAuthorization with 9 elements"},
        {R"(["did:p"])", "invalid length 3, expected struct PrincipalAuthorization with 9 elements"},
        {R"(["did:p","human","asserted"])", "invalid length 3, expected struct PrincipalAuthorization with 9 elements"},
        {R"(["did:p","human","asserted","i","s","2024-05-01T12:00:00Z"])",
         "invalid length 6, expected struct PrincipalAuthorization with 9 elements"},
        {R"(["did:p","human","asserted","i","s","2024-05-01T12:00:00Z","2024-05-01T13:00:00Z",[],[],1])",
         "invalid length 10, expected 9 elements in sequence"},
    };
    for (const Case& c : cases) {
        // Wraps each principal in a subject that has only the required claims, so any failure
        // comes from on_behalf_of.
        const std::string text = R"({"id":"did:s","tools":["a"],"max_delegation_depth":1,"valid_for_secs":60,)"
                                 R"("autonomy_level":0,"on_behalf_of":)" +
                                 c.principal + "}";
        auto read = orvane::base::from_json_text<CredentialSubject>(text);
        std::string outcome;
        if (!read) {
            outcome = read.error().message;
        } else if (!read->claims.on_behalf_of) {
            outcome = "<none>";
        } else {
            const PrincipalAuthorization& p = *read->claims.on_behalf_of;
            outcome = std::string(orvane::core::principal_kind_text(p.kind)) + "/" +
                      std::string(orvane::core::authority_source_text(p.entitlement_source)) + "/" +
                      std::to_string(p.scope_consented.size());
        }
        EXPECT_EQ(outcome.substr(0, outcome.find(" at line ")), c.outcome) << c.principal;
    }
}

// Unknown keys in a value are ignored on reading and are not written back. Here to_string() gives
// the bare message. An array is rejected, so this reader has no positional subject form.
TEST(SubjectRead, FromJsonValue) {
    const CredentialSubject subject = full_credential().credential_subject;
    nlohmann::json value = subject_to_json_value(subject);
    value["not_a_claim"] = {1, 2};
    auto read = subject_from_json_value(value);
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(*read, subject);
    EXPECT_FALSE(subject_to_json_value(*read).contains("not_a_claim"));

    struct Case {
        nlohmann::json value;
        std::string message;
    };
    const Case cases[] = {
        {nlohmann::json::array(), "invalid type: sequence, expected struct CredentialSubject"},
        {nlohmann::json{{"tools", {"a"}}}, "missing field `id`"},
        {nlohmann::json{{"id", "did:s"}, {"autonomy_level", 0}}, "missing field `tools`"},
    };
    for (const Case& c : cases) {
        auto failed = subject_from_json_value(c.value);
        ASSERT_FALSE(failed) << c.value.dump();
        EXPECT_EQ(failed.error().to_string(), c.message);
    }
}

// ---------------------------------------------------------------- dates

TEST(CredentialDates, ReadLenientlyWrittenInOneForm) {
    struct Case {
        const char* read;
        const char* written;  // or the failure
    };
    const Case cases[] = {
        {"2024-05-01T12:00:00Z", "2024-05-01T12:00:00Z"},
        {"2024-05-01T12:00:00.120Z", "2024-05-01T12:00:00.120Z"},
        {"2024-05-01T12:00:00.5Z", "2024-05-01T12:00:00.500Z"},
        {"2024-05-01T12:00:00.000001Z", "2024-05-01T12:00:00.000001Z"},
        {"2024-05-01T12:00:00.2505Z", "2024-05-01T12:00:00.250500Z"},
        {"2024-05-01T12:00:00.000000005Z", "2024-05-01T12:00:00.000000005Z"},
        {"2024-05-01T12:00:00.123456789999Z", "2024-05-01T12:00:00.123456789Z"},
        {"2024-05-01T10:00:00+02:00", "2024-05-01T08:00:00Z"},
        {"2024-05-01 12:00:00z", "2024-05-01T12:00:00Z"},
        {"2024-05-01t12:00:00uTc", "2024-05-01T12:00:00Z"},
        {"2024-5-1T1:2:3Z", "2024-05-01T01:02:03Z"},
        {"2024-05-01T00:30:00\xE2\x88\x92"
         "01 : 30",
         "2024-05-01T02:00:00Z"},
        {"2024-05-01T12:00:00", "input is not enough for unique date and time"},
        {"2024-05-01T12:00:00+02", "premature end of input"},
        {"2024-05-01T12:00:00Zx", "trailing input"},
        {"2024-05-01X12:00:00Z", "input contains invalid characters"},
        {"2024-02-30T00:00:00Z", "input is out of range"},
    };
    const std::string base = credential_to_json(sample_credential());
    for (const Case& c : cases) {
        std::string escaped;
        // Escapes the case text as a quoted JSON string, so non-ASCII bytes and quotes still form
        // a valid document.
        orvane::base::append_json_string(escaped, c.read);
        const std::string text =
            replaced(base, R"("issuance_date": "2024-05-01T12:00:00Z")", "\"issuance_date\": " + escaped);
        auto read = credential_from_json(text);
        if (!read) {
            const std::string message = read.error().message();
            // Failures carry the "JSON error: " prefix and a position. Only the position is
            // removed before comparing.
            EXPECT_EQ(message.substr(0, message.find(" at line ")), "JSON error: " + std::string(c.written)) << c.read;
            continue;
        }
        EXPECT_EQ(orvane::base::format_rfc3339(read->issuance_date), c.written) << c.read;
        EXPECT_NE(credential_to_json(*read).find(std::string("\"issuance_date\": \"") + c.written + "\""),
                  std::string::npos);
        // The same text in CBOR.
        CapabilityCredential rewritten = *read;
        Bytes cbor;
        write_credential_cbor(cbor, rewritten);
        // value_or turns a failed CBOR read into a default-built credential, so it shows as a
        // mismatched date and is never dereferenced as an error.
        EXPECT_EQ(credential_from_cbor(cbor).value_or(CapabilityCredential{}).issuance_date, read->issuance_date);
    }
}

}  // namespace
