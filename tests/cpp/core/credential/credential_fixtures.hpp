/*
 * Builds credentials by value for the form tests. sample_credential fills every required member
 * and leaves most optional claims unset. full_credential starts from that result and overwrites
 * the rest, several at their limits. workload_principal supplies the principal that
 * full_credential places in on_behalf_of. Each call returns a fresh object, so a test may change
 * it without affecting other tests.
 */
#pragma once

// Credentials for the form tests: the smallest one, and one with every
// optional member present, texts that need escaping and integers and dates
// of every width.

#include <string>
#include <vector>

#include "core/credential/credential.hpp"

namespace credential_fixtures {

using orvane::base::Instant;
using orvane::core::AuthoritySource;
using orvane::core::CapabilityCredential;
using orvane::core::CredentialFormat;
using orvane::core::CredentialStatus;
using orvane::core::Gate;
using orvane::core::PrincipalAuthorization;
using orvane::core::PrincipalKind;

// Whole seconds only. The fixtures add offsets to this value and put nanoseconds in the second
// member of each Instant.
inline constexpr std::int64_t kNoon = 1'714'564'800;  // 2024-05-01T12:00:00Z

inline CapabilityCredential sample_credential() {
    CapabilityCredential c;
    c.context = {"https://www.w3.org/2018/credentials/v1", "https://orvane.example/orvane/v1"};
    c.id = "urn:vc:orvane:abc";
    c.type = {"VerifiableCredential", "AgentCapabilityCredential"};
    c.issuer = "did:key:z6MkIssuer";
    c.issuance_date = Instant{kNoon, 0};
    // One hour after issuance plus 250,000,000 ns. The writer shows this as a three-digit
    // fraction.
    c.expiration_date = Instant{kNoon + 3600, 250'000'000};
    c.credential_subject.id = "did:key:z6MkAgent";
    c.credential_subject.claims.tools = {"search"};
    c.credential_subject.claims.max_delegation_depth = 2;
    c.credential_subject.claims.valid_for_secs = 3600;
    c.credential_subject.claims.autonomy_level = 1;
    c.proof.type = "Ed25519Signature2020";
    c.proof.created = c.issuance_date;
    c.proof.verification_method = "did:key:z6MkIssuer#key-1";
    c.proof.proof_purpose = "assertionMethod";
    c.proof.proof_value = "c2ln";
    c.proof.payload_hash = "00ff";
    return c;
}

inline PrincipalAuthorization workload_principal() {
    PrincipalAuthorization p;
    p.principal_did = "did:web:prod.example:w:z9";
    p.kind = PrincipalKind::Workload;
    p.entitlement_source = AuthoritySource::Policy;
    p.issuer = "prod.example";
    p.subject = "spiffe://prod.example/billing";
    p.authorized_at = Instant{kNoon, 1'000};
    p.expires_at = Instant{kNoon + 86'400, 5};
    p.scope_consented = {"search", "deploy"};
    return p;
}

inline CapabilityCredential full_credential() {
    CapabilityCredential c = sample_credential();
    auto& claims = c.credential_subject.claims;
    // The repeated tool checks that duplicates are kept in order and not merged.
    claims.tools = {"search", "deploy", "search"};
    // Present but empty. It is written as [] and must stay distinct from the absent list used in
    // the round-trip tests.
    claims.resources = std::vector<std::string>{};
    // The largest u32 here, and the largest u64 on the next line, so that any narrowing in either
    // form shows up.
    claims.budget_usd = 4'294'967'295u;
    claims.valid_for_secs = 18'446'744'073'709'551'615u;
    claims.autonomy_level = 255;
    claims.model_version = "m-1 \"quoted\"\n";
    claims.artifact_hash = "sha256:aa";
    claims.authorized_by = "ciso ünï";
    claims.accountable_party = "ops";
    claims.accountability_source = AuthoritySource::Attested;
    // Zero still counts as present, so it is written and not dropped.
    claims.party_version = 0;
    claims.party_commitment = "c0ffee";
    claims.on_behalf_of = workload_principal();
    // The second gate has an empty kind and an empty tool, to check that empty texts are written
    // and read back unchanged.
    claims.required_gates = {Gate::approval("deploy"), Gate{"", ""}};
    c.credential_status = CredentialStatus::make("https://status.example/1", 18'446'744'073'709'551'615u);
    c.format = CredentialFormat::SdJwtVc;
    // 5 ns here and 1,000 ns in the proof force nine and six fraction digits. The empty payload
    // hash checks that an empty text survives.
    c.issuance_date = Instant{kNoon, 5};
    c.proof.created = Instant{kNoon, 1'000};
    c.proof.payload_hash = "";
    return c;
}

}  // namespace credential_fixtures
