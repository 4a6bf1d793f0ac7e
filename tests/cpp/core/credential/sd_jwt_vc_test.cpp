/*
 * Checks how verify_credential_at accepts or refuses an SD-JWT VC compact text carried in a
 * credential's proof value, judged at the fixed time kNow. Every case starts from scenario(): a
 * signed payload whose budget_usd claim is moved into one disclosure, plus the matching unsigned
 * document. A Case's change edits that Scenario, then run() signs it through compact() unless the
 * change already set proof_value, verifies, and compares the verdict with the expected ErrorKind
 * and, when given, the exact message. Further tests cover single-character mutations, hostile
 * texts, reading the contents through sd_jwt_reconstruct without an anchor, and a round trip
 * through the credential's JSON form.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "core/credential/credential_forms.hpp"
#include "core/credential/credential_issue.hpp"
#include "core/credential/sd_jwt_vc.hpp"
#include "core/identity/anchor.hpp"
#include "support/core_fixtures.hpp"

namespace orvane::core {
namespace {

using base::Instant;
using fixtures::ErrorIs;
using fixtures::JwsSignature;
using fixtures::Succeeds;
using fixtures::web_anchor;
using nlohmann::json;

// The signed exp of every scenario. It lies 100,000,000 seconds after kNow, so a credential
// verified at kNow is unexpired unless a case moves exp.
constexpr Instant kExpiry{2'000'000'000, 0};
// The verification time passed to every verify_credential_at call, so that expiry results do not
// depend on the clock.
constexpr Instant kNow{1'900'000'000, 0};
// Used both in the signed payload's status_list and in the document's credential_status, so the
// two agree until a case changes one of them.
constexpr const char* kStatusUri = "https://status.example/list";

// One compact segment: the JSON's dump() text, base64url-encoded. It is used both for payloads
// and, through disclosure(), for disclosures.
std::string segment(const json& value) { return base::base64url_encode(base::as_bytes(value.dump())); }

// The default protected header. Cases that test header handling replace it through
// Scenario::header.
constexpr const char* kHeader = R"({"alg":"EdDSA","typ":"vc+sd-jwt"})";

// A compact JWT over `payload`, signed by the anchor: Ed25519 as is, P-256
// as DER (Native) or as JOSE's r||s (Jose).
std::string sign_jwt(const TrustAnchor& anchor, const json& payload, JwsSignature form = JwsSignature::Native,
                     std::string_view header = kHeader) {
    // The signature form only matters for P-256 anchors; Ed25519 cases keep the Native default.
    return fixtures::signed_compact_jws(anchor, header, payload.dump(), form);
}

// A disclosure is the encoded JSON array itself. sd_digest is taken over this encoded text, and
// that digest is what goes into the subject's "_sd".
std::string disclosure(const json& array) { return segment(array); }

// budget_usd is set to 250 to match the value in the scenario's disclosure. Tests compare
// reconstructed subjects against this same value.
CredentialSubject subject() {
    CapabilityClaims claims = fixtures::capability_claims();
    claims.budget_usd = 250;
    return CredentialSubject{"did:key:z6MkAgent", claims};
}

// What the tests change before signing, and the credential that carries it.
struct Scenario {
    // Signed as is by compact(). It is text rather than JSON so that cases can sign malformed or
    // duplicated headers.
    std::string header = kHeader;
    // The claims that get signed. Changes edit it before signing, so any change here is covered by
    // a valid signature.
    json payload;
    // Encoded disclosures in presentation order, each prefixed with "~" by compact(). They may
    // include texts whose digests are not in "_sd".
    std::vector<std::string> disclosures;
    std::string tail;  // after the disclosures, e.g. "~" or a key-binding JWT
    // The unsigned document checked against the signed payload. Its proof value stays empty until
    // run() or a change fills it.
    CapabilityCredential credential;
};

// The budget is disclosed; everything else is signed in the clear.
Scenario scenario(const TrustAnchor& anchor) {
    // The payload's iss, jti, exp and status are built to equal the document fields set below, so
    // the unchanged scenario verifies.
    Scenario s;
    // Disclosure layout [salt, name, value]. The Disclosures test shows other lengths and types
    // are refused.
    const std::string budget = disclosure(json::array({"salt1", "budget_usd", 250}));
    json signed_subject = subject_to_json_value(subject());
    // Removed so the only value of budget_usd comes from the disclosure; keeping it would make the
    // claim appear both signed and disclosed.
    signed_subject.erase("budget_usd");
    // The subject's "_sd" starts with exactly the budget digest, and cases push further digests
    // onto it.
    signed_subject["_sd"] = json::array({sd_digest(budget)});
    s.payload = json{{"iss", anchor.did()},
                     {"jti", "urn:vc:orvane:sd1"},
                     {"exp", kExpiry.unix_seconds},
                     {"status", {{"status_list", {{"idx", 3}, {"uri", kStatusUri}}}}},
                     {"credentialSubject", signed_subject}};
    s.disclosures = {budget};
    s.credential.id = "urn:vc:orvane:sd1";
    s.credential.issuer = anchor.did();
    // The issuance date has no counterpart in the signed payload, so no case here makes it
    // disagree.
    s.credential.issuance_date = Instant{1'800'000'000, 0};
    s.credential.expiration_date = kExpiry;
    s.credential.credential_subject = subject();
    // Status list index 3 and kStatusUri, the same pair signed under status.status_list as idx and
    // uri.
    s.credential.credential_status = CredentialStatus::make(kStatusUri, 3);
    s.credential.format = CredentialFormat::SdJwtVc;
    return s;
}

// Builds "header.payload.signature~d1~d2…" followed by the tail. With no disclosures and an empty
// tail the text is the bare JWT. For example, one disclosure D and tail "~" give "h.p.s~D~".
std::string compact(const TrustAnchor& anchor, const Scenario& s, JwsSignature form = JwsSignature::Native) {
    std::string text = sign_jwt(anchor, s.payload, form, s.header);
    for (const auto& d : s.disclosures) text += "~" + d;
    return text + s.tail;
}

// One table row: a named edit of the scenario and the verdict it must produce.
struct Case {
    const char* name;
    // Runs on a fresh scenario before signing. It may also set proof_value itself to bypass
    // compact().
    std::function<void(Scenario&)> change;
    std::optional<ErrorKind> kind;  // none: verifies
    std::string message;            // empty: the reader's own wording, not pinned
    // Passed as the strictness argument of verify_credential_at. The issuer case shows that strict
    // gives IssuerMismatch while non-strict reports the iss/jti mismatch instead.
    bool strict = true;
};

void run(const TrustAnchor& anchor, const Case& c, JwsSignature form = JwsSignature::Native) {
    SCOPED_TRACE(c.name);
    // A new scenario per case, so edits never carry over between rows of a table.
    auto s = scenario(anchor);
    c.change(s);
    // Signs only when the change left the proof empty. This lets cases supply hand-made or
    // foreign-key texts that must not be overwritten.
    if (s.credential.proof.proof_value.empty()) s.credential.proof.proof_value = compact(anchor, s, form);
    const auto verdict = verify_credential_at(s.credential, anchor, c.strict, kNow);
    if (!c.kind) {
        EXPECT_THAT(verdict, Succeeds());
    } else {
        // An empty message checks only the error kind, for errors whose wording comes from the
        // JSON reader.
        EXPECT_THAT(verdict, c.message.empty() ? ErrorIs(*c.kind) : ErrorIs(*c.kind, c.message));
    }
}

// Prefix of every VcProof message that the SD-JWT checks produce in these tables.
const std::string kVc = "VC proof verification failed: ";

// Signs one more disclosure into the subject's "_sd" and presents it; in
// place of the budget's when `replacing`.
std::function<void(Scenario&)> signed_disclosure(const json& array, bool replacing = false) {
    return [array, replacing](Scenario& s) {
        const std::string added = disclosure(array);
        // Replacing empties both the signed "_sd" and the presented list, so the new disclosure is
        // the only one; "an empty text salt" uses this to swap budget_usd for ["", "budget_usd",
        // 250].
        if (replacing) {
            s.payload["credentialSubject"]["_sd"] = json::array();
            s.disclosures.clear();
        }
        // The digest is signed and the disclosure is presented, so any refusal comes from the
        // disclosure's content, not from a missing digest.
        s.payload["credentialSubject"]["_sd"].push_back(sd_digest(added));
        s.disclosures.push_back(added);
    };
}

TEST(SdJwtVc, Disclosures) {
    const auto anchor = web_anchor(KeyAlgorithm::Ed25519);
    const Case cases[] = {
        {"as signed", [](Scenario&) {}, std::nullopt, ""},
        {"trailing ~", [](Scenario& s) { s.tail = "~"; }, std::nullopt, ""},
        {"key-binding JWT at the end is skipped unread", [](Scenario& s) { s.tail = "~not.even!base64"; }, std::nullopt,
         ""},
        {"empty segments between disclosures", [](Scenario& s) { s.disclosures.insert(s.disclosures.begin(), ""); },
         std::nullopt, ""},
        {"no disclosures, the claim signed in the clear",
         [](Scenario& s) {
             // The claim is now signed in the clear and nothing is disclosed. The leftover budget
             // digest in "_sd" is then simply not presented.
             s.payload["credentialSubject"]["budget_usd"] = 250;
             s.disclosures.clear();
         },
         std::nullopt, ""},
        // A claim has the one value its issuer gave it: a presentation that
        // lets the holder choose between signed values is refused, whichever
        // would have won.
        {"a disclosure of a member signed in the clear",
         [](Scenario& s) { s.payload["credentialSubject"]["budget_usd"] = 1; }, ErrorKind::VcProof,
         kVc + "SD-JWT disclosed claim 'budget_usd' is already in the signed credentialSubject"},
        {"a disclosure of a member signed as null",
         [](Scenario& s) { s.payload["credentialSubject"]["budget_usd"] = nullptr; }, ErrorKind::VcProof,
         kVc + "SD-JWT disclosed claim 'budget_usd' is already in the signed credentialSubject"},
        {"two signed disclosures of one claim",
         [](Scenario& s) {
             // A second signed value for the same claim, presented before the original, so the
             // duplicate is caught whichever disclosure comes first.
             const auto early = disclosure(json::array({"s0", "budget_usd", 7}));
             s.payload["credentialSubject"]["_sd"].push_back(sd_digest(early));
             s.disclosures.insert(s.disclosures.begin(), early);
         },
         ErrorKind::VcProof, kVc + "SD-JWT claim 'budget_usd' is disclosed more than once"},
        {"two signed disclosures of one claim, the other order",
         [](Scenario& s) {
             // Same as the previous case, but the extra disclosure comes after the original.
             const auto late = disclosure(json::array({"s0", "budget_usd", 7}));
             s.payload["credentialSubject"]["_sd"].push_back(sd_digest(late));
             s.disclosures.push_back(late);
         },
         ErrorKind::VcProof, kVc + "SD-JWT claim 'budget_usd' is disclosed more than once"},
        {"one disclosure presented twice", [](Scenario& s) { s.disclosures.push_back(s.disclosures.front()); },
         ErrorKind::VcProof, kVc + "SD-JWT claim 'budget_usd' is disclosed more than once"},
        {"one of two signed values of a claim",
         [](Scenario& s) {
             // The digest is signed but the disclosure is not presented; only presented
             // disclosures count, so this verifies with budget_usd 250.
             const auto other = disclosure(json::array({"s0", "budget_usd", 7}));
             s.payload["credentialSubject"]["_sd"].push_back(sd_digest(other));
         },
         std::nullopt, ""},
        {"a disclosure of the subject's id",
         [](Scenario& s) {
             // The subject id is signed in the clear, so disclosing a different id is refused as a
             // second value for a signed member.
             const auto id = disclosure(json::array({"s0", "id", "did:key:z6MkOther"}));
             s.payload["credentialSubject"]["_sd"].push_back(sd_digest(id));
             s.disclosures.push_back(id);
         },
         ErrorKind::VcProof, kVc + "SD-JWT disclosed claim 'id' is already in the signed credentialSubject"},
        // RFC 9901 section 4.2.1: the salt is text, and "..." names no
        // claim (it marks an array element's digest).
        {"an integer salt", signed_disclosure(json::array({7, "model_version", "m"})), ErrorKind::VcProof,
         kVc + "malformed SD-JWT disclosure"},
        {"a null salt", signed_disclosure(json::array({nullptr, "model_version", "m"})), ErrorKind::VcProof,
         kVc + "malformed SD-JWT disclosure"},
        {"an array salt", signed_disclosure(json::array({json::array({"s"}), "model_version", "m"})),
         ErrorKind::VcProof, kVc + "malformed SD-JWT disclosure"},
        {"an object salt", signed_disclosure(json::array({json{{"s", 1}}, "model_version", "m"})), ErrorKind::VcProof,
         kVc + "malformed SD-JWT disclosure"},
        {"an empty text salt", signed_disclosure(json::array({"", "budget_usd", 250}), true), std::nullopt, ""},
        {"a disclosure named ...", signed_disclosure(json::array({"s0", "...", "x"})), ErrorKind::VcProof,
         kVc + "SD-JWT disclosed claim '...' is a reserved name"},
        {"a disclosure named _sd",
         [](Scenario& s) {
             // "_sd" itself is a member of the signed subject, so a disclosure naming it collides
             // like any other signed member.
             const auto digests = disclosure(json::array({"s0", "_sd", json::array()}));
             s.payload["credentialSubject"]["_sd"].push_back(sd_digest(digests));
             s.disclosures.push_back(digests);
         },
         ErrorKind::VcProof, kVc + "SD-JWT disclosed claim '_sd' is already in the signed credentialSubject"},
        // An object member is disclosed as [salt, name, value]: a shorter
        // array would read as a member with no value, a longer one is no
        // disclosure of a member at all.
        {"a two-element disclosure in _sd",
         [](Scenario& s) {
             // resources is dropped from both payload and document, so the two-element disclosure
             // would be the only source of that claim.
             s.payload["credentialSubject"].erase("resources");
             s.credential.credential_subject.claims.resources.reset();
             const auto resources = disclosure(json::array({"s0", "resources"}));
             s.payload["credentialSubject"]["_sd"].push_back(sd_digest(resources));
             s.disclosures.push_back(resources);
         },
         ErrorKind::VcProof, kVc + "malformed SD-JWT disclosure"},
        {"a four-element disclosure in _sd",
         [](Scenario& s) {
             // Replaces the budget digest, so the four-element array is the sole and required
             // disclosure of budget_usd.
             const auto budget = disclosure(json::array({"s", "budget_usd", 250, "extra"}));
             s.payload["credentialSubject"]["_sd"] = json::array({sd_digest(budget)});
             s.disclosures = {budget};
         },
         ErrorKind::VcProof, kVc + "malformed SD-JWT disclosure"},
        {"_sd elements that are no text are ignored",
         [](Scenario& s) {
             // A number and a null are prepended to "_sd". They match no digest and are passed
             // over instead of refused.
             s.payload["credentialSubject"]["_sd"].insert(s.payload["credentialSubject"]["_sd"].begin(), {5, nullptr});
         },
         std::nullopt, ""},
        // Only "_sd" admits disclosures: a digest signed as an array element
        // admits none, whatever its disclosure's form.
        {"a member disclosure whose digest is an array element",
         [](Scenario& s) {
             const auto tool = disclosure(json::array({"s", "tools", "deploy"}));
             // The digest is appended to the tools array as a {"...": digest} element, not added
             // to "_sd", so the member disclosure finds no place in the signed set.
             s.payload["credentialSubject"]["tools"].push_back({{"...", sd_digest(tool)}});
             s.disclosures.push_back(tool);
         },
         ErrorKind::VcProof, kVc + "SD-JWT disclosure is not in the signed _sd set"},
        {"the disclosed claim left out", [](Scenario& s) { s.disclosures.clear(); }, ErrorKind::VcProof,
         kVc + "SD-JWT VC claims do not match the signed and disclosed credential"},
        {"a disclosure outside _sd fails though nothing needs it",
         [](Scenario& s) {
             // The disclosure is well formed but its digest was never signed. It is refused even
             // though no claim depends on it.
             s.disclosures.push_back(disclosure(json::array({"s", "unused", 1})));
         },
         ErrorKind::VcProof, kVc + "SD-JWT disclosure is not in the signed _sd set"},
        {"no _sd admits no disclosure", [](Scenario& s) { s.payload["credentialSubject"].erase("_sd"); },
         ErrorKind::VcProof, kVc + "SD-JWT disclosure is not in the signed _sd set"},
        {"an _sd that is no array admits none", [](Scenario& s) { s.payload["credentialSubject"]["_sd"] = "x"; },
         ErrorKind::VcProof, kVc + "SD-JWT disclosure is not in the signed _sd set"},
        {"a disclosure that is no array",
         [](Scenario& s) {
             // An encoded JSON object rather than an array. Its digest is signed, so the refusal
             // concerns the disclosure's shape.
             const auto bad = disclosure(json{{"budget_usd", 250}});
             s.payload["credentialSubject"]["_sd"].push_back(sd_digest(bad));
             s.disclosures.push_back(bad);
         },
         ErrorKind::VcProof, kVc + "malformed SD-JWT disclosure"},
        {"a disclosure whose name is no text",
         [](Scenario& s) {
             // A number where the claim name should be text.
             const auto bad = disclosure(json::array({"s", 5, 250}));
             s.payload["credentialSubject"]["_sd"].push_back(sd_digest(bad));
             s.disclosures.push_back(bad);
         },
         ErrorKind::VcProof, kVc + "malformed SD-JWT disclosure"},
        {"a disclosure of one element",
         [](Scenario& s) {
             // A single-element array, shorter than both the member form and any other form.
             const auto bad = disclosure(json::array({"s"}));
             s.payload["credentialSubject"]["_sd"].push_back(sd_digest(bad));
             s.disclosures.push_back(bad);
         },
         ErrorKind::VcProof, kVc + "malformed SD-JWT disclosure"},
        {"a disclosure that is no JSON",
         [](Scenario& s) {
             // Base64 of a truncated JSON text. It decodes, but the JSON reader rejects it, so the
             // error kind is Json rather than VcProof.
             const auto bad = base::base64url_encode(base::as_bytes(std::string_view("[\"s\",")));
             s.payload["credentialSubject"]["_sd"].push_back(sd_digest(bad));
             s.disclosures.push_back(bad);
         },
         ErrorKind::Json, ""},
        {"a disclosure that is no Base64",
         [](Scenario& s) {
             // Not Base64 at all. Its digest is computed over the raw text and signed, so the
             // error comes from decoding, not from a missing digest.
             const std::string bad = "!!";
             s.payload["credentialSubject"]["_sd"].push_back(sd_digest(bad));
             s.disclosures.push_back(bad);
         },
         ErrorKind::VcProof, kVc + "SD-JWT base64url: invalid Base64 encoding"},
        {"a disclosed value of the wrong type",
         [](Scenario& s) {
             // tools leaves the signed subject, so the disclosed string becomes its only value and
             // fails the typed read that expects a sequence.
             s.payload["credentialSubject"].erase("tools");
             const auto bad = disclosure(json::array({"s", "tools", "search"}));
             s.payload["credentialSubject"]["_sd"].push_back(sd_digest(bad));
             s.disclosures.push_back(bad);
         },
         ErrorKind::Json, "JSON error: invalid type: string \"search\", expected a sequence"},
    };
    // Every row uses the one Ed25519 anchor and the default Native signature form.
    for (const auto& c : cases) run(anchor, c);
}

TEST(SdJwtVc, PayloadMembers) {
    const auto anchor = web_anchor(KeyAlgorithm::Ed25519);
    // iss and jti share a single message, whether missing, mistyped or different.
    const std::string mismatch = kVc + "SD-JWT VC iss/jti do not match the credential";
    const std::string idx = kVc + "SD-JWT VC status_list missing idx";
    const std::string status_mismatch = kVc + "SD-JWT VC status reference does not match the signed status";
    // Each row changes either the signed payload or the document, never both in a conflicting way,
    // so exactly one rule is exercised.
    const Case cases[] = {
        {"iss missing", [](Scenario& s) { s.payload.erase("iss"); }, ErrorKind::VcProof, mismatch},
        {"iss not text", [](Scenario& s) { s.payload["iss"] = 1; }, ErrorKind::VcProof, mismatch},
        {"jti differs", [](Scenario& s) { s.payload["jti"] = "urn:vc:orvane:other"; }, ErrorKind::VcProof, mismatch},
        {"issuer of the document differs", [](Scenario& s) { s.credential.issuer = "did:web:evil.example"; },
         ErrorKind::IssuerMismatch, "issuer mismatch: expected did:web:org.example:trust, got did:web:evil.example"},
        {"issuer of the document differs, not strict",
         [](Scenario& s) { s.credential.issuer = "did:web:evil.example"; }, ErrorKind::VcProof, mismatch, false},
        {"status null, none in the document",
         [](Scenario& s) {
             // A null status counts as no status, which matches a document whose credential_status
             // is reset.
             s.payload["status"] = nullptr;
             s.credential.credential_status.reset();
         },
         std::nullopt, ""},
        {"status missing, none in the document",
         [](Scenario& s) {
             s.payload.erase("status");
             s.credential.credential_status.reset();
         },
         std::nullopt, ""},
        {"status signed, none in the document", [](Scenario& s) { s.credential.credential_status.reset(); },
         ErrorKind::VcProof, status_mismatch},
        {"none signed, one in the document", [](Scenario& s) { s.payload.erase("status"); }, ErrorKind::VcProof,
         status_mismatch},
        {"document's status differs in its identifier text only",
         [](Scenario& s) {
             // Only the index and the list URI are compared with the signed status. The status
             // entry's id and type are not signed.
             s.credential.credential_status->id = "anything";
             s.credential.credential_status->type = "other";
         },
         std::nullopt, ""},
        {"document's status differs in its index",
         [](Scenario& s) { s.credential.credential_status->status_list_index = 4; }, ErrorKind::VcProof,
         status_mismatch},
        {"document's status differs in its list",
         [](Scenario& s) { s.credential.credential_status->status_list_credential = "https://other/list"; },
         ErrorKind::VcProof, status_mismatch},
        {"status not an object", [](Scenario& s) { s.payload["status"] = 5; }, ErrorKind::VcProof,
         kVc + "SD-JWT VC status missing status_list"},
        {"status without status_list", [](Scenario& s) { s.payload["status"] = json::object(); }, ErrorKind::VcProof,
         kVc + "SD-JWT VC status missing status_list"},
        {"idx negative", [](Scenario& s) { s.payload["status"]["status_list"]["idx"] = -1; }, ErrorKind::VcProof, idx},
        {"idx fractional", [](Scenario& s) { s.payload["status"]["status_list"]["idx"] = 3.5; }, ErrorKind::VcProof,
         idx},
        {"idx as text", [](Scenario& s) { s.payload["status"]["status_list"]["idx"] = "3"; }, ErrorKind::VcProof, idx},
        {"idx missing", [](Scenario& s) { s.payload["status"]["status_list"].erase("idx"); }, ErrorKind::VcProof, idx},
        {"idx at the 64-bit limit",
         [](Scenario& s) {
             // The largest uint64 value is read exactly as idx and equals the document's index, so
             // no limit below 2^64 - 1 applies.
             s.payload["status"]["status_list"]["idx"] = std::uint64_t{18'446'744'073'709'551'615u};
             s.credential.credential_status->status_list_index = 18'446'744'073'709'551'615u;
         },
         std::nullopt, ""},
        {"uri not text", [](Scenario& s) { s.payload["status"]["status_list"]["uri"] = 1; }, ErrorKind::VcProof,
         kVc + "SD-JWT VC status_list missing uri"},
        {"credentialSubject missing", [](Scenario& s) { s.payload.erase("credentialSubject"); }, ErrorKind::VcProof,
         kVc + "SD-JWT VC missing credentialSubject"},
        {"credentialSubject a list", [](Scenario& s) { s.payload["credentialSubject"] = json::array(); },
         ErrorKind::VcProof, kVc + "SD-JWT VC missing credentialSubject"},
        {"subject without its DID", [](Scenario& s) { s.payload["credentialSubject"].erase("id"); }, ErrorKind::Json,
         "JSON error: missing field `id`"},
        {"a signed claim differs", [](Scenario& s) { s.payload["credentialSubject"]["autonomy_level"] = 3; },
         ErrorKind::VcProof, kVc + "SD-JWT VC claims do not match the signed and disclosed credential"},
        {"the document's subject DID differs", [](Scenario& s) { s.credential.credential_subject.id = "did:key:x"; },
         ErrorKind::VcProof, kVc + "SD-JWT VC claims do not match the signed and disclosed credential"},
        {"null where the writer leaves a member out",
         [](Scenario& s) { s.payload["credentialSubject"]["accountable_party"] = nullptr; }, std::nullopt, ""},
        {"a payload that is no object", [](Scenario& s) { s.payload = json::array({1}); }, ErrorKind::VcProof,
         kVc + "SD-JWT VC missing exp"},
    };
    for (const auto& c : cases) run(anchor, c);
}

// Digests are SHA-256; a payload naming another hash, or naming one in
// another spelling or type, is refused rather than read as SHA-256.
TEST(SdJwtVc, DigestAlgorithm) {
    const auto anchor = web_anchor(KeyAlgorithm::Ed25519);
    const std::string refused = kVc + "SD-JWT VC _sd_alg must be 'sha-256'";
    // Builds a change that signs "_sd_alg" with the given JSON value. Only the exact text
    // "sha-256" passes.
    const auto naming = [](json value) { return [value](Scenario& s) { s.payload["_sd_alg"] = value; }; };
    const Case cases[] = {
        {"absent", [](Scenario&) {}, std::nullopt, ""},
        {"sha-256", naming("sha-256"), std::nullopt, ""},
        {"sha-512", naming("sha-512"), ErrorKind::VcProof, refused},
        {"SHA-256", naming("SHA-256"), ErrorKind::VcProof, refused},
        {"a number", naming(1), ErrorKind::VcProof, refused},
        {"null", naming(nullptr), ErrorKind::VcProof, refused},
    };
    for (const auto& c : cases) run(anchor, c);
}

// A header naming critical extensions is refused whatever it names, once
// the signature holds; a forged one still fails on its signature.
TEST(SdJwtVc, CriticalHeaderExtensions) {
    const auto anchor = web_anchor(KeyAlgorithm::Ed25519);
    // A second anchor for the same DidWeb, whose signatures fail against the fixture anchor, so it
    // stands in as a different key under the same DID.
    const auto other = TrustAnchor::create(DidWeb{"org.example", "trust"}, KeyAlgorithm::Ed25519, nullptr);
    ASSERT_TRUE(other);
    // The message for any crit member, valid signature assumed.
    const std::string critical = kVc + "SD-JWT VC header names critical extensions ('crit'); none is understood";
    const std::string forged = kVc +
                               "DID document signature invalid: signature error: Verification equation was "
                               "not satisfied";
    // A list, an empty list, a text and null: every crit value is refused, including one that
    // names nothing.
    for (const std::string_view crit : {R"(["exp"])", "[]", R"("b64")", "null"}) {
        SCOPED_TRACE(crit);
        // This header carries only alg and crit, with no typ. Missing typ does not cause the
        // refusal, as "an empty object" in the next test shows.
        const std::string header = R"({"alg":"EdDSA","crit":)" + std::string(crit) + "}";
        // Signed with the anchor's own key, so the signature holds and the crit rule is what
        // refuses.
        run(anchor,
            {"crit under the anchor's key", [&](Scenario& s) { s.header = header; }, ErrorKind::VcProof, critical});
        run(anchor, {"crit under another key",
                     [&](Scenario& s) {
                         s.header = header;
                         // Signed by the other key, so the signature check fails first and the
                         // crit rule is never reached.
                         s.credential.proof.proof_value = compact(*other, s);
                     },
                     ErrorKind::VcProof, forged});
    }
}

// Of the header only "crit" is read, but the header is read in full, as the
// payload is: one JSON object, one document, no repeated member, valid
// UTF-8. A header that does not read is refused, not taken to name nothing.
TEST(SdJwtVc, SignedHeadersThatDoNotReadAreRefused) {
    const auto anchor = web_anchor(KeyAlgorithm::Ed25519);
    // Builds a change that swaps in the given raw header text before signing.
    const auto with_header = [](std::string header) { return [header](Scenario& s) { s.header = header; }; };
    const std::string not_an_object = kVc + "SD-JWT VC header is not a JSON object";
    // Each header is signed, so every refusal comes from reading the header, not from the
    // signature.
    const Case cases[] = {
        {"a header that is no JSON", with_header(R"({"crit")"), ErrorKind::Json, ""},
        {"crit twice", with_header(R"({"alg":"EdDSA","crit":["exp"],"crit":["exp"]})"), ErrorKind::Json,
         "JSON error: duplicate key `crit` at line 1 column 36"},
        {"typ twice", with_header(R"({"typ":"vc+sd-jwt","typ":"vc+sd-jwt"})"), ErrorKind::Json, ""},
        {"text after the object", with_header(R"({"alg":"EdDSA"} {"crit":["exp"]})"), ErrorKind::Json, ""},
        {"bytes that are no UTF-8", with_header("{\"alg\":\"EdDSA\",\"x\":\"\xff\"}"), ErrorKind::Json, ""},
        {"an array", with_header(R"([{"alg":"EdDSA","crit":["exp"]}])"), ErrorKind::VcProof, not_an_object},
        {"a text", with_header(R"("crit")"), ErrorKind::VcProof, not_an_object},
        {"null", with_header("null"), ErrorKind::VcProof, not_an_object},
        {"an empty object", with_header("{}"), std::nullopt, ""},
        {"members other than crit", with_header(R"({"alg":"none","kid":7,"x":[{}]})"), std::nullopt, ""},
    };
    for (const auto& c : cases) run(anchor, c);
}

// A holder must not extend a credential by editing its unsigned expiration
// date: the signed "exp" is required and bounds it.
TEST(SdJwtVc, SignedExpiry) {
    const auto anchor = web_anchor(KeyAlgorithm::Ed25519);
    const std::string missing = kVc + "SD-JWT VC missing exp";
    const std::string later = kVc + "SD-JWT VC expiration_date is later than the signed exp";
    const Case cases[] = {
        {"exp missing", [](Scenario& s) { s.payload.erase("exp"); }, ErrorKind::VcProof, missing},
        {"exp null", [](Scenario& s) { s.payload["exp"] = nullptr; }, ErrorKind::VcProof, missing},
        {"exp as text", [](Scenario& s) { s.payload["exp"] = "2000000000"; }, ErrorKind::VcProof, missing},
        {"exp beyond any instant", [](Scenario& s) { s.payload["exp"] = 1e300; }, ErrorKind::VcProof, missing},
        {"exp past, document extended",
         [](Scenario& s) {
             // The signed exp is already past, but the document claims kExpiry, so the document's
             // later date is refused before any expiry check.
             s.payload["exp"] = kNow.unix_seconds - 60;
             s.credential.expiration_date = kExpiry;
         },
         ErrorKind::VcProof, later},
        {"document one nanosecond past exp", [](Scenario& s) { s.credential.expiration_date.nanos = 1; },
         ErrorKind::VcProof, later},
        {"document one nanosecond past a fractional exp",
         [](Scenario& s) {
             // A fractional exp of .5 s bounds the document at 500,000,000 ns. The document at
             // 500,000,001 ns is one nanosecond over.
             s.payload["exp"] = 2'000'000'000.5;
             s.credential.expiration_date.nanos = 500'000'001;
         },
         ErrorKind::VcProof, later},
        {"document at a fractional exp",
         [](Scenario& s) {
             s.payload["exp"] = 2'000'000'000.5;
             // Exactly equal to the fractional exp, which is accepted, so the bound is inclusive.
             s.credential.expiration_date.nanos = 500'000'000;
         },
         std::nullopt, ""},
        {"document earlier than exp", [](Scenario& s) { s.credential.expiration_date.unix_seconds -= 100; },
         std::nullopt, ""},
        {"exp past and the document says so: expired",
         [](Scenario& s) {
             // Document and payload agree on kNow - 60, so the bound holds and the credential is
             // refused as expired at kNow.
             s.payload["exp"] = kNow.unix_seconds - 60;
             s.credential.expiration_date = Instant{kNow.unix_seconds - 60, 0};
         },
         ErrorKind::CredentialExpired, "credential expired at 2030-03-17T17:45:40+00:00"},
    };
    for (const auto& c : cases) run(anchor, c);
}

TEST(SdJwtVc, Signatures) {
    const auto ed = web_anchor(KeyAlgorithm::Ed25519);
    const auto p256 = web_anchor(KeyAlgorithm::P256);
    const auto other = TrustAnchor::create(DidWeb{"org.example", "trust"}, KeyAlgorithm::Ed25519, nullptr);
    ASSERT_TRUE(other);
    const std::string ed_bad = kVc +
                               "DID document signature invalid: signature error: Verification equation was "
                               "not satisfied";
    // Captures the signer by reference. The anchors outlive the table because run() is called
    // within this test's scope.
    const auto resign_with = [](const TrustAnchor& signer) {
        return [&signer](Scenario& s) { s.credential.proof.proof_value = compact(signer, s); };
    };
    const Case ed_cases[] = {
        {"signed by another key", resign_with(*other), ErrorKind::VcProof, ed_bad},
        {"payload changed after signing",
         [&](Scenario& s) {
             // Signs the real payload, then swaps only the payload segment between the first and
             // second dot, keeping the old signature.
             auto text = compact(ed, s);
             const auto first = text.find('.');
             const auto second = text.find('.', first + 1);
             auto changed = s.payload;
             changed["jti"] = "urn:vc:orvane:forged";
             text.replace(first + 1, second - first - 1, segment(changed));
             s.credential.proof.proof_value = text;
             // The document is moved to the forged jti too, so the only thing left to fail is the
             // signature.
             s.credential.id = "urn:vc:orvane:forged";
         },
         ErrorKind::VcProof, ed_bad},
        {"bad signature and an undecodable payload: the signature is reported",
         [&](Scenario& s) {
             // The payload segment "!!!" is not Base64, and the signature is 64 bytes of 1. The
             // signature error is still what gets reported, which shows the signature is checked
             // before the payload is decoded.
             const std::string input = "e30.!!!";
             s.credential.proof.proof_value = input + "." + base::base64url_encode(base::Bytes(64, 1));
         },
         ErrorKind::VcProof, ed_bad},
        {"signature of the wrong length", [](Scenario& s) { s.credential.proof.proof_value = "e30.e30.AAAA"; },
         ErrorKind::VcProof, kVc + "DID document signature invalid: signature wrong length"},
        {"signature not Base64", [](Scenario& s) { s.credential.proof.proof_value = "e30.e30.A+A"; },
         ErrorKind::VcProof, kVc + "SD-JWT base64url: invalid Base64 encoding"},
        {"signature with padding",
         [&](Scenario& s) { s.credential.proof.proof_value = sign_jwt(ed, s.payload) + "=="; }, ErrorKind::VcProof,
         kVc + "SD-JWT base64url: invalid Base64 encoding"},
        {"no dot at all", [](Scenario& s) { s.credential.proof.proof_value = "abc~def"; }, ErrorKind::VcProof,
         kVc + "malformed SD-JWT VC (no signature)"},
        {"nothing before the first ~", [](Scenario& s) { s.credential.proof.proof_value = "~a.b.c"; },
         ErrorKind::VcProof, kVc + "malformed SD-JWT VC (no signature)"},
        {"signed input without a payload",
         [&](Scenario& s) {
             // A valid signature over "abc", which has no dot, so the signed input has no payload
             // segment.
             const auto signature = ed.sign(base::as_bytes(std::string_view("abc")));
             s.credential.proof.proof_value = "abc." + base::base64url_encode(*signature);
         },
         ErrorKind::VcProof, kVc + "malformed SD-JWT VC (no payload)"},
        {"signed payload that is no JSON",
         [&](Scenario& s) {
             // The signature over this input holds, so the Json error shows the payload is read
             // only after the signature verifies.
             const std::string input = "e30.bm90IGpzb24";  // "not json"
             const auto signature = ed.sign(base::as_bytes(input));
             s.credential.proof.proof_value = input + "." + base::base64url_encode(*signature);
         },
         ErrorKind::Json, ""},
    };
    // The Ed25519 table runs against ed. The rows that set proof_value themselves bypass
    // compact().
    for (const auto& c : ed_cases) run(ed, c);

    // P-256: JOSE's r||s is read, and DER still is.
    run(p256, {"ES256 as r||s", [](Scenario&) {}, std::nullopt, ""}, JwsSignature::Jose);
    run(p256, {"ES256 as DER", [](Scenario&) {}, std::nullopt, ""}, JwsSignature::Native);
    run(p256,
        {"ES256 r||s with s flipped",
         [&](Scenario& s) {
             // The signature segment lies between the last dot before the first "~" and that "~".
             auto text = compact(p256, s, JwsSignature::Jose);
             const auto dot = text.rfind('.', text.find('~'));
             auto signature = *base::base64url_decode(std::string_view(text).substr(dot + 1, text.find('~') - dot - 1));
             // Byte 63 is the last byte of s in the 64-byte r||s layout. Flipping its low bit
             // leaves the length valid but the signature wrong.
             signature[63] ^= 1;
             text.replace(dot + 1, text.find('~') - dot - 1, base::base64url_encode(signature));
             s.credential.proof.proof_value = text;
         },
         ErrorKind::VcProof, kVc + "DID document signature invalid: signature error"},
        JwsSignature::Jose);
    run(p256,
        {"ES256 r||s of zeros",
         [](Scenario& s) { s.credential.proof.proof_value = "e30.e30." + base::base64url_encode(base::Bytes(64, 0)); },
         ErrorKind::VcProof, kVc + "DID document signature invalid: signature error"});
    run(p256,
        {"ES256 of 63 bytes",
         [](Scenario& s) { s.credential.proof.proof_value = "e30.e30." + base::base64url_encode(base::Bytes(63, 1)); },
         ErrorKind::VcProof, kVc + "DID document signature invalid: signature error"});
}

// No character of a valid compact text can change without failing: the
// separators, every Base64 character (the strict decoder leaves no spare
// bits) and the trailing "~" all bear on the result.
TEST(SdJwtVc, EverySingleCharacterChangeFails) {
    // Covers one Ed25519 signature in Native form and one P-256 signature in r||s form.
    for (const auto& [algorithm, form] :
         {std::pair{KeyAlgorithm::Ed25519, JwsSignature::Native}, std::pair{KeyAlgorithm::P256, JwsSignature::Jose}}) {
        SCOPED_TRACE(std::string(key_algorithm_text(algorithm)));
        const auto anchor = web_anchor(algorithm);
        auto s = scenario(anchor);
        // The trailing "~" is included so that the final separator is also mutated.
        s.tail = "~";
        s.credential.proof.proof_value = compact(anchor, s, form);
        // The unmutated text must verify first; otherwise every mutation failing would prove
        // nothing.
        ASSERT_TRUE(verify_credential_at(s.credential, anchor, true, kNow));
        for (std::size_t i = 0; i < s.credential.proof.proof_value.size(); ++i) {
            auto changed = s.credential;
            char& c = changed.proof.proof_value[i];
            // Each character becomes 'A', or 'B' if it already was 'A', so every position really
            // changes.
            c = c == 'A' ? 'B' : 'A';
            EXPECT_FALSE(verify_credential_at(changed, anchor, true, kNow)) << "position " << i;
        }
    }
}

TEST(SdJwtVc, HostileTexts) {
    const auto anchor = web_anchor(KeyAlgorithm::Ed25519);
    const auto signed_payload = [&](std::string_view payload_json) {
        // Signs raw payload text under the header "{}", so malformed JSON gets a valid signature
        // and parsing is what fails.
        return fixtures::signed_compact_jws(anchor, "{}", payload_json);
    };
    std::string deep;
    // 200 nested arrays, which the JSON reader refuses as too deep.
    for (int i = 0; i < 200; ++i) deep += "[";
    for (int i = 0; i < 200; ++i) deep += "]";
    std::string deep_disclosure_value;
    // 126 levels as a disclosed value. Placed under resources inside the subject, its total depth
    // is past the limit that the Json error below shows.
    for (int i = 0; i < 126; ++i) deep_disclosure_value += "[";
    for (int i = 0; i < 126; ++i) deep_disclosure_value += "]";
    struct Hostile {
        const char* name;
        std::string compact;
        std::optional<ErrorKind> kind;  // none: verifies
    };
    auto s = scenario(anchor);
    const auto deep_value = disclosure(json::parse("[\"s\",\"resources\"," + deep_disclosure_value + "]"));
    s.payload["credentialSubject"]["_sd"].push_back(sd_digest(deep_value));
    s.disclosures.push_back(deep_value);
    const auto deep_in_subject = compact(anchor, s);
    const Hostile cases[] = {
        {"nesting beyond the limit", signed_payload("{\"a\":" + deep + "}"), ErrorKind::Json},
        {"a repeated key", signed_payload(R"({"iss":"a","iss":"b"})"), ErrorKind::Json},
        {"trailing text after the payload", signed_payload(R"({} x)"), ErrorKind::Json},
        {"a disclosed value that nests past the limit inside the subject", deep_in_subject, ErrorKind::Json},
        {"ten thousand empty segments", compact(anchor, scenario(anchor)) + std::string(10'000, '~'), std::nullopt},
        {"only dots", "....", ErrorKind::VcProof},
        {"only tildes", "~~~~", ErrorKind::VcProof},
        {"NUL bytes", std::string("e30\0.e30.\0", 10), ErrorKind::VcProof},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each hostile text is set on an unchanged scenario document, so only the compact text
        // varies.
        auto credential = scenario(anchor).credential;
        credential.proof.proof_value = c.compact;
        const auto verdict = verify_credential_at(credential, anchor, true, kNow);
        if (!c.kind) {
            EXPECT_THAT(verdict, Succeeds());
        } else {
            EXPECT_THAT(verdict, ErrorIs(*c.kind));
        }
    }
}

TEST(SdJwtVc, ReconstructWithoutAnAnchorSkipsTheSignature) {
    const auto anchor = web_anchor(KeyAlgorithm::Ed25519);
    auto s = scenario(anchor);
    auto text = compact(anchor, s);
    // Locates the signature segment, as in the flipped-s case, and replaces it with "x".
    const auto dot = text.rfind('.', text.find('~'));
    text.replace(dot + 1, text.find('~') - dot - 1, "x");
    // With a null anchor the signature is not checked, so the unsigned-checked contents are still
    // returned and compared field by field.
    const auto contents = sd_jwt_reconstruct(text, nullptr);
    ASSERT_THAT(contents, Succeeds());
    EXPECT_EQ(contents->issuer, anchor.did());
    EXPECT_EQ(contents->identifier, "urn:vc:orvane:sd1");
    EXPECT_EQ(contents->expires, kExpiry);
    EXPECT_EQ(contents->subject, subject());
    EXPECT_EQ(contents->status, CredentialStatus::make(kStatusUri, 3));
    // The same text with the anchor fails, because "x" is no valid signature.
    EXPECT_FALSE(sd_jwt_reconstruct(text, &anchor));
}

TEST(SdJwtVc, ReadFromItsJsonForm) {
    const auto anchor = web_anchor(KeyAlgorithm::Ed25519);
    auto s = scenario(anchor);
    s.credential.proof.proof_value = compact(anchor, s);
    // The compact text must survive credential_to_json and credential_from_json unchanged, along
    // with the SdJwtVc format, so the read-back credential still verifies.
    const auto read = credential_from_json(credential_to_json(s.credential));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->format, CredentialFormat::SdJwtVc);
    EXPECT_TRUE(verify_credential_at(*read, anchor, true, kNow));
}

}  // namespace
}  // namespace orvane::core
