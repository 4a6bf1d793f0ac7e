/*
 * Checks that credential_signing_payload produces exactly the bytes of the compact JSON text of an
 * nlohmann value tree built from the same fields. A helper builds the reference tree, and one
 * table-driven test compares the two outputs for a minimal subject, a subject with edge values in
 * every claim, and a subject with empty lists. The claim values include non-ASCII bytes,
 * characters that need JSON escaping, empty strings, range maxima and out-of-order lists.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/record/json_record.hpp"
#include "base/rfc3339.hpp"
#include "core/credential/credential_forms.hpp"
#include "core/credential/credential_issue.hpp"
#include "support/core_fixtures.hpp"

// Credentials already stored were signed over the compact text of a value
// tree; the payload written without the tree must be the same bytes.

namespace orvane::core {
namespace {

using base::Instant;

// Reference payload: an nlohmann object whose keys come out sorted, because its default object map
// orders them whatever the assignment order, serialized by base::to_json_text.
std::string payload_from_value_tree(const std::string& id, const std::string& issuer, Instant issued, Instant expires,
                                    const CredentialSubject& subject) {
    nlohmann::json payload = nlohmann::json::object();
    payload["credentialSubject"] = subject_to_json_value(subject);
    payload["expirationDate"] = base::format_rfc3339_offset(expires);
    payload["id"] = id;
    payload["issuanceDate"] = base::format_rfc3339_offset(issued);
    payload["issuer"] = issuer;
    return base::to_json_text(payload);
}

TEST(CredentialSigningPayload, SameBytesAsTheValueTree) {
    CapabilityClaims every = fixtures::capability_claims();
    // A non-ASCII resource and an empty one, so both byte escaping and empty strings reach the
    // payload.
    every.resources = std::vector<std::string>{"ns:\xC3\xA9/*", ""};
    // The largest 32-bit unsigned value, which checks that the number is written in full, without
    // sign or exponent.
    every.budget_usd = 4'294'967'295U;
    every.autonomy_level = 255;
    // A quote, a backslash, a newline and two control bytes, all of which the writer must escape
    // exactly as the value tree does.
    every.model_version = "\"\\\n\x1f\x7f";
    every.artifact_hash = "\xF0\x9F\x94\x91";
    every.authorized_by = "";
    every.accountable_party = "\xEF\xBF\xBD";
    every.accountability_source = AuthoritySource::Attested;
    every.party_version = 0;
    every.party_commitment = "c";
    auto principal = fixtures::human_principal();
    principal.kind = PrincipalKind::Workload;
    principal.entitlement_source = AuthoritySource::Policy;
    principal.resource_authority = {"r1", "r0"};
    every.on_behalf_of = principal;
    // Gates in non-sorted order, so any reordering by one writer but not the other would show.
    every.required_gates = {Gate::approval("z"), Gate::approval("a")};

    CapabilityClaims empty_lists = fixtures::capability_claims();
    empty_lists.tools = {};
    empty_lists.resources = std::vector<std::string>{};

    struct Case {
        const char* name;
        std::string id;
        std::string issuer;
        Instant issued;
        Instant expires;
        CredentialSubject subject;
    };
    // The instants include zero, negative seconds, maximal nanoseconds and very large seconds, so
    // RFC 3339 formatting is compared at its edges too.
    const Case cases[] = {
        {"minimal", "id", "iss", Instant{0, 0}, Instant{1, 1}, CredentialSubject{"", fixtures::capability_claims()}},
        {"every claim", "urn:vc:orvane:\"x\"", "did:web:\xC3\xA9", Instant{1'714'564'800, 120'000'000},
         Instant{-62'135'596'800, 999'999'999}, CredentialSubject{"did:key:\\z", every}},
        {"empty lists", "", "", Instant{253'402'300'799, 5}, Instant{-1, 0}, CredentialSubject{"\t", empty_lists}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto payload = credential_signing_payload(c.id, c.issuer, c.issued, c.expires, c.subject);
        // The payload comes back as an optional or expected, so it is checked for presence before
        // it is dereferenced.
        ASSERT_TRUE(payload);
        EXPECT_EQ(*payload, payload_from_value_tree(c.id, c.issuer, c.issued, c.expires, c.subject));
    }
}

}  // namespace
}  // namespace orvane::core
