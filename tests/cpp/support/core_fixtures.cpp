/*
 * Builds the objects the core tests keep needing. Fixed-key helpers decode the hex constants from
 * the header. Anchor and identity helpers pass each core factory's result through `built`, which
 * turns an error into an exception. The credential builders start from `sample_credential`, and
 * `full_credential` then overwrites members of that copy. `signed_compact_jws` signs with an
 * anchor and can reshape the signature for JOSE.
 */
#include "support/core_fixtures.hpp"

#include <expected>
#include <span>
#include <stdexcept>
#include <utility>

#include "base/base64.hpp"
#include "base/hex.hpp"
#include "base/p256.hpp"

namespace orvane::fixtures {

namespace {

// A fixture that cannot be built fails the test that asked for it.
template <class T>
T built(std::expected<T, core::Error> made, std::string_view what) {
    // The exception text names the fixture and appends the core error's rendered message, for
    // example "cannot build a JWS signature: …".
    if (!made) throw std::runtime_error("cannot build " + std::string(what) + ": " + made.error().message());
    // The value is moved out of the expected rather than copied, because the expected is discarded
    // on return.
    return std::move(*made);
}

}  // namespace

base::ed25519::KeyPair test1_key_pair() {
    // The seed constant has 64 hex digits, so it decodes to exactly the 32 bytes the fixed-extent
    // span below covers.
    const base::Bytes seed = *base::hex_decode(kTest1Seed);
    return base::ed25519::KeyPair::from_seed(std::span<const std::uint8_t, 32>(seed.data(), 32));
}

core::PublicKey test1_public_key() {
    return core::PublicKey{*base::hex_decode(kTest1PublicHex), core::KeyAlgorithm::Ed25519};
}

core::TrustAnchor did_key_anchor(core::KeyAlgorithm algorithm) {
    // Only the algorithm varies between calls, and every call draws a fresh key.
    return built(core::TrustAnchor::create(core::DidKey{}, algorithm, nullptr), "a did:key anchor");
}

core::TrustAnchor web_anchor(core::KeyAlgorithm algorithm) {
    return built(core::TrustAnchor::create(core::DidWeb{"org.example", "trust"}, algorithm, nullptr),
                 "a did:web anchor");
}

core::AgentIdentity agent_identity(const core::DidMethod& method, core::KeyAlgorithm algorithm) {
    return built(core::AgentIdentity::create(method, algorithm), "an agent identity");
}

core::CapabilityClaims capability_claims(std::vector<std::string> tools, std::uint8_t autonomy_level) {
    core::CapabilityClaims claims;
    claims.tools = std::move(tools);
    claims.max_delegation_depth = 2;
    claims.valid_for_secs = 3600;
    claims.autonomy_level = autonomy_level;
    return claims;
}

core::PrincipalAuthorization human_principal(std::vector<std::string> consented, base::Instant expires_at) {
    // Kind and entitlement source keep their defaults here, unlike `workload_principal`, which
    // sets both.
    core::PrincipalAuthorization p;
    p.principal_did = "did:web:idp.example:u:z1";
    p.issuer = "https://idp.example";
    p.subject = "alice";
    p.authorized_at = kHumanAuthorizedAt;
    p.expires_at = expires_at;
    p.scope_consented = std::move(consented);
    return p;
}

core::PrincipalAuthorization workload_principal() {
    core::PrincipalAuthorization p;
    p.principal_did = "did:web:prod.example:w:z9";
    p.kind = core::PrincipalKind::Workload;
    p.entitlement_source = core::AuthoritySource::Policy;
    p.issuer = "prod.example";
    p.subject = "spiffe://prod.example/billing";
    // The second member of an Instant counts nanoseconds, so this is noon plus 1,000 ns.
    p.authorized_at = base::Instant{kNoon, 1'000};
    // One day (86,400 s) after noon, plus 5 ns.
    p.expires_at = base::Instant{kNoon + 86'400, 5};
    p.scope_consented = {"search", "deploy"};
    return p;
}

core::CapabilityCredential sample_credential() {
    core::CapabilityCredential c;
    c.context = {"https://www.w3.org/2018/credentials/v1", "https://orvane.example/orvane/v1"};
    c.id = "urn:vc:orvane:abc";
    c.type = {"VerifiableCredential", "AgentCapabilityCredential"};
    c.issuer = "did:key:z6MkIssuer";
    c.issuance_date = base::Instant{kNoon, 0};
    // One hour and a quarter second after issuance: 3,600 s and 250,000,000 ns.
    c.expiration_date = base::Instant{kNoon + 3600, 250'000'000};
    c.credential_subject.id = "did:key:z6MkAgent";
    c.credential_subject.claims = capability_claims({"search"}, 1);
    c.proof.type = "Ed25519Signature2020";
    c.proof.created = c.issuance_date;
    c.proof.verification_method = "did:key:z6MkIssuer#key-1";
    c.proof.proof_purpose = "assertionMethod";
    c.proof.proof_value = "c2ln";
    c.proof.payload_hash = "00ff";
    return c;
}

core::CapabilityCredential full_credential() {
    core::CapabilityCredential c = sample_credential();
    auto& claims = c.credential_subject.claims;
    // The repeated "search" is kept so that duplicates reach whatever reads the claims.
    claims.tools = {"search", "deploy", "search"};
    // Present but empty, which is not the same as absent.
    claims.resources = std::vector<std::string>{};
    // 2^32 − 1, the largest 32-bit unsigned value.
    claims.budget_usd = 4'294'967'295u;
    // 2^64 − 1, the largest 64-bit unsigned value.
    claims.valid_for_secs = 18'446'744'073'709'551'615u;
    claims.autonomy_level = 255;
    claims.model_version = "m-1 \"quoted\"\n";
    claims.artifact_hash = "sha256:aa";
    // Non-ASCII UTF-8 text, next to the quote and newline above that need escaping.
    claims.authorized_by = "ciso ünï";
    claims.accountable_party = "ops";
    claims.accountability_source = core::AuthoritySource::Attested;
    claims.party_version = 0;
    claims.party_commitment = "c0ffee";
    claims.on_behalf_of = workload_principal();
    // The second gate has two empty texts, so empty strings inside gates are covered.
    claims.required_gates = {core::Gate::approval("deploy"), core::Gate{"", ""}};
    c.credential_status = core::CredentialStatus::make("https://status.example/1", 18'446'744'073'709'551'615u);
    c.format = core::CredentialFormat::SdJwtVc;
    // Issuance and proof creation are given distinct nonzero nanoseconds, breaking the equality
    // the sample set up.
    c.issuance_date = base::Instant{kNoon, 5};
    c.proof.created = base::Instant{kNoon, 1'000};
    c.proof.payload_hash = "";
    return c;
}

std::string base64url_text(std::string_view text) { return base::base64url_encode(base::as_bytes(text)); }

std::string signed_compact_jws(const core::TrustAnchor& anchor, std::string_view header, std::string_view payload,
                               JwsSignature form) {
    // The signature covers the bytes of the encoded header and payload joined by a dot, not the
    // raw texts.
    const std::string input = base64url_text(header) + "." + base64url_text(payload);
    base::Bytes signature = built(anchor.sign(base::as_bytes(input)), "a JWS signature");
    // Only P-256 under the Jose form is converted. Ed25519 signatures, and any signature in Native
    // form, stay as the anchor returned them.
    if (form == JwsSignature::Jose && anchor.algorithm() == core::KeyAlgorithm::P256) {
        const auto fixed = base::p256::der_to_fixed(signature);
        if (!fixed) throw std::runtime_error("cannot build a JWS signature: the anchor's DER does not convert");
        signature.assign(fixed->begin(), fixed->end());
    }
    return input + "." + base::base64url_encode(signature);
}

}  // namespace orvane::fixtures
