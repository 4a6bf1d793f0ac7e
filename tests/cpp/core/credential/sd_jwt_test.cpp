/*
 * Tests the SD-JWT credential code end to end: issuing with SdJwt::issue, issue_at and
 * from_capability, reading a compact text with SdJwt::parse, choosing disclosures with present,
 * and checking a presentation with verify_presentation or verify_presentation_at against a
 * TrustAnchor. Data flows from claims through issuance to the compact form "jwt~d1~d2~", then
 * through present or parse to the verifier. The verifier returns the disclosed JSON with issuer,
 * subject, vct and times. The helpers sign payloads by hand through the fixtures, so tests can
 * build tokens the issuer would never emit. Each case then asserts the exact error kind and a
 * message or message prefix.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "core/credential/sd_jwt.hpp"
#include "core/credential/sd_jwt_vc.hpp"
#include "core/identity/anchor.hpp"
#include "support/core_fixtures.hpp"

namespace orvane::core {
namespace {

using fixtures::base64url_text;
using fixtures::did_key_anchor;
using fixtures::ErrorIs;
using fixtures::signed_compact_jws;
using fixtures::Succeeds;
using nlohmann::json;
using ::testing::StartsWith;

// Fixed clock for hand-built payloads: kIssued < kNow < kExpires, so any payload_for payload
// verifies at kNow, and a time of kExpires * 2 is past its expiry.
constexpr std::int64_t kIssued = 1'700'000'000;
constexpr std::int64_t kExpires = 1'900'000'000;
const base::Instant kNow{1'800'000'000, 0};

// Decodes one base64url segment to text. A decode failure is recorded as a non-fatal test failure
// and yields an empty string; json::parse then throws on that empty string, so decode_segment
// fails loudly instead of returning a value.
std::string decoded_text(std::string_view segment) {
    const auto bytes = base::base64url_decode(segment);
    EXPECT_TRUE(bytes);
    return bytes ? std::string(base::as_text(*bytes)) : std::string();
}

json decode_segment(std::string_view segment) { return json::parse(decoded_text(segment)); }

// Splits on every separator and keeps empty pieces, so the part count is always separators + 1.
// For example, "h.p.s" gives {"h","p","s"}, "a..b" gives {"a","","b"} and "" gives {""}. The
// search resumes one past each separator, and the tail after the last one is always pushed.
std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t at = text.find(separator); at != std::string_view::npos; at = text.find(separator, start)) {
        parts.emplace_back(text.substr(start, at - start));
        start = at + 1;
    }
    parts.emplace_back(text.substr(start));
    return parts;
}

// Smallest header the verifier accepts: only "alg", matched to the anchor's key algorithm, with no
// kid or typ.
std::string header_for(const TrustAnchor& anchor) {
    return anchor.algorithm() == KeyAlgorithm::P256 ? R"({"alg":"ES256"})" : R"({"alg":"EdDSA"})";
}

// A payload that verifies at kNow, admitting the given disclosures.
json payload_for(const TrustAnchor& anchor, const std::vector<std::string>& disclosures = {}) {
    // Digests go into "_sd" in the order given, not sorted; the verifier still accepts them, so
    // tests can sign any set of disclosures they build.
    json digests = json::array();
    for (const auto& disclosure : disclosures) digests.push_back(sd_digest(disclosure));
    return json{{"_sd", digests},
                {"exp", kExpires},
                {"iat", kIssued},
                {"iss", anchor.did()},
                {"sub", "did:key:z6MkAgent"},
                {"vct", "OrvaneCapability"}};
}

// Compact JSON, base64url-encoded: the same shape the issuer writes, but with a salt the test
// chooses.
std::string disclosure_of(const json& array) { return base64url_text(array.dump()); }

// Minimal claims; the cases below show they disclose as autonomy_level, max_delegation_depth and
// tools, with tools {"search","email"}.
CapabilityClaims required_claims() { return fixtures::capability_claims({"search", "email"}, 1); }

// Issues to a fixed subject, valid for valid_for_secs from the current clock, so results must be
// checked with verify_presentation or base::now_utc.
SdJwt issue(const TrustAnchor& anchor, const CapabilityClaims& claims, std::uint64_t valid_for_secs = 3600) {
    auto sd_jwt = SdJwt::from_capability(anchor, "did:key:z6MkAgent", claims, valid_for_secs);
    EXPECT_THAT(sd_jwt, Succeeds());
    return std::move(*sd_jwt);
}

// sd_digest works on the disclosure's encoded text exactly as given; it does not re-encode the
// decoded JSON.
TEST(SdJwt, PublishedDisclosureDigest) {
    // The example disclosure of the SD-JWT specification, spaces and all.
    EXPECT_EQ(sd_digest("WyI2cU1RdlJMNWhhaiIsICJmYW1pbHlfbmFtZSIsICJNw7ZiaXVzIl0"),
              "uutlBuYeMDyjLLTpf6Jxi7yNkEF35jdyWMn9U7b_RYY");
}

// A disclosure made outside this code is accepted when its digest is signed. Its UTF-8 value is
// read back, and the trailing "~" ends the disclosure list.
TEST(SdJwt, PublishedDisclosureIsReadByAVerifier) {
    const auto anchor = did_key_anchor();
    const std::string published = "WyI2cU1RdlJMNWhhaiIsICJmYW1pbHlfbmFtZSIsICJNw7ZiaXVzIl0";
    const std::string jwt = signed_compact_jws(anchor, header_for(anchor), payload_for(anchor, {published}).dump());
    const auto disclosed = verify_presentation_at(jwt + "~" + published + "~", anchor, kNow);
    ASSERT_THAT(disclosed, Succeeds());
    EXPECT_EQ(disclosed->disclosed, (json{{"family_name", "Möbius"}}));
}

TEST(SdJwt, IssuedFormForBothKeyAlgorithms) {
    for (const auto algorithm : {KeyAlgorithm::Ed25519, KeyAlgorithm::P256}) {
        SCOPED_TRACE(key_algorithm_text(algorithm));
        const auto anchor = did_key_anchor(algorithm);
        // The instant carries a sub-second part; the asserts below show it is dropped, so iat is
        // kIssued and exp is kIssued + 90.
        const base::Instant now{kIssued, 987'654'321};
        // Claims are given out of order, "b" before "a", with a nested object whose members run z
        // before y, so the test can observe both sorting rules.
        auto sd_jwt = SdJwt::issue_at(anchor, "did:key:z6MkAgent", {{"b", 1}, {"a", json{{"z", 1}, {"y", 2}}}}, 90, now,
                                      base::fill_random);
        ASSERT_THAT(sd_jwt, Succeeds());

        const auto parts = split(sd_jwt->jwt(), '.');
        ASSERT_EQ(parts.size(), 3u);
        // Header members come out sorted (alg, kid, typ), and kid is the issuer DID followed by
        // "#key-1".
        EXPECT_EQ(decoded_text(parts[0]), std::string(R"({"alg":")") +
                                              (algorithm == KeyAlgorithm::P256 ? "ES256" : "EdDSA") + R"(","kid":")" +
                                              anchor.did() + R"(#key-1","typ":"sd+jwt"})");
        const json payload = decode_segment(parts[1]);
        EXPECT_EQ(payload["iat"], kIssued);
        EXPECT_EQ(payload["exp"], kIssued + 90);
        EXPECT_EQ(payload["iss"], anchor.did());
        EXPECT_EQ(payload["sub"], "did:key:z6MkAgent");
        EXPECT_EQ(payload["vct"], "OrvaneCapability");
        EXPECT_EQ(payload["_sd_alg"], "sha-256");
        // Both algorithms give a 64-byte signature; for ES256 that is the JOSE r||s form of 32 +
        // 32 bytes, not DER.
        EXPECT_EQ(base::base64url_decode(parts[2])->size(), 64u);

        // Disclosures in name order, each [salt, name, value] in compact JSON
        // with object members sorted; "_sd" holds their digests, sorted.
        ASSERT_EQ(sd_jwt->disclosures().size(), 2u);
        const std::string first = decoded_text(sd_jwt->disclosures()[0]);
        const json array = json::parse(first);
        // Each salt is 16 random bytes. Unpadded base64url needs ceil(16 * 8 / 6) = 22 characters.
        EXPECT_EQ(array[0].get<std::string>().size(), 22u);
        EXPECT_EQ(base::base64url_decode(array[0].get<std::string>())->size(), 16u);
        EXPECT_EQ(first, R"([")" + array[0].get<std::string>() + R"(","a",{"y":2,"z":1}])");
        std::vector<std::string> digests{sd_digest(sd_jwt->disclosures()[0]), sd_digest(sd_jwt->disclosures()[1])};
        // The payload's digests are sorted, so their order does not follow the disclosure order;
        // sorting the two computed digests reproduces it.
        std::sort(digests.begin(), digests.end());
        EXPECT_EQ(payload["_sd"], json(digests));
        // A SHA-256 digest is 32 bytes, so unpadded base64url needs ceil(256 / 6) = 43 characters.
        EXPECT_EQ(digests[0].size(), 43u);

        // Verifying at the issuing instant itself succeeds: iat equal to now is allowed.
        const auto disclosed = verify_presentation_at(sd_jwt->as_str(), anchor, now);
        ASSERT_THAT(disclosed, Succeeds());
        EXPECT_EQ(disclosed->disclosed, (json{{"a", {{"y", 2}, {"z", 1}}}, {"b", 1}}));
        EXPECT_EQ(disclosed->issued_at, (base::Instant{kIssued, 0}));
        EXPECT_EQ(disclosed->expires_at, (base::Instant{kIssued + 90, 0}));
    }
}

TEST(SdJwt, FromCapabilityDisclosesOnlyTheDisclosableClaims) {
    const auto anchor = did_key_anchor();
    const auto minimal = issue(anchor, required_claims());
    // Names come back sorted; the required claims give exactly these three.
    EXPECT_EQ(*minimal.disclosable_claims(),
              (std::vector<std::string>{"autonomy_level", "max_delegation_depth", "tools"}));

    CapabilityClaims full = required_claims();
    // resources, the party fields and required_gates are set but do not appear in the list below,
    // so from_capability does not make them disclosable.
    full.resources = std::vector<std::string>{"mail/*"};
    full.budget_usd = 50;
    full.model_version = "m-1";
    full.artifact_hash = "sha256:00";
    full.authorized_by = "ops";
    full.accountable_party = "Acme Legal";
    full.party_version = 3;
    full.party_commitment = "ab";
    full.required_gates = {Gate::approval("email")};
    full.max_delegation_depth = 99;  // not validated
    const auto all = issue(anchor, full);
    EXPECT_EQ(*all.disclosable_claims(),
              (std::vector<std::string>{"artifact_hash", "authorized_by", "autonomy_level", "budget_usd",
                                        "max_delegation_depth", "model_version", "tools"}));

    // Asking for every disclosable name should present every disclosure. Verification uses the
    // real clock because issue did.
    std::vector<std::string> names = *all.disclosable_claims();
    const auto disclosed = verify_presentation_at(*all.present(names), anchor, base::now_utc());
    ASSERT_THAT(disclosed, Succeeds());
    EXPECT_EQ(disclosed->disclosed, (json{{"artifact_hash", "sha256:00"},
                                          {"authorized_by", "ops"},
                                          {"autonomy_level", 1},
                                          {"budget_usd", 50},
                                          {"max_delegation_depth", 99},
                                          {"model_version", "m-1"},
                                          {"tools", {"search", "email"}}}));
    // The accountable party's text, base64url-encoded on its own, does not appear anywhere in the
    // compact form.
    EXPECT_EQ(all.as_str().find(base64url_text("Acme Legal")), std::string::npos);
}

TEST(SdJwt, PresentationsCarryExactlyTheChosenDisclosures) {
    const auto anchor = did_key_anchor();
    const auto sd_jwt = issue(anchor, required_claims());
    const std::string& jwt = sd_jwt.jwt();

    const std::vector<std::string> none;
    // With no names, present gives the JWT and a single "~", the empty disclosure list.
    EXPECT_EQ(*sd_jwt.present(none), jwt + "~");
    const std::vector<std::string> tools{"tools"};
    const std::vector<std::string> tools_and_unknown{"nothing-by-this-name", "tools"};
    // Unknown names are skipped silently rather than causing an error.
    EXPECT_EQ(*sd_jwt.present(tools_and_unknown), *sd_jwt.present(tools));
    // Disclosures are stored in name order (autonomy_level, max_delegation_depth, tools), so
    // "tools" is index 2.
    EXPECT_EQ(*sd_jwt.present(tools), jwt + "~" + sd_jwt.disclosures()[2] + "~");

    struct Case {
        std::string presentation;
        json disclosed;
    };
    // A bare JWT with no "~", and empty pieces such as "~~~", are accepted as disclosing nothing.
    const Case cases[] = {
        {jwt, json::object()},
        {jwt + "~", json::object()},
        {jwt + "~~~", json::object()},
        {*sd_jwt.present(tools), json{{"tools", {"search", "email"}}}},
        {sd_jwt.as_str(), json{{"autonomy_level", 1}, {"max_delegation_depth", 2}, {"tools", {"search", "email"}}}},
    };
    for (const Case& c : cases) {
        // verify_presentation uses the current clock; the credential was issued for an hour from
        // now, so it is still valid.
        const auto disclosed = verify_presentation(c.presentation, anchor);
        ASSERT_THAT(disclosed, Succeeds()) << c.presentation;
        EXPECT_EQ(disclosed->disclosed, c.disclosed);
        EXPECT_EQ(disclosed->issuer, anchor.did());
        EXPECT_EQ(disclosed->subject, "did:key:z6MkAgent");
        EXPECT_EQ(disclosed->vct, "OrvaneCapability");
    }
}

// What is presented depends on the set of names only: the disclosures keep
// their stored order, each is written once however often its name is asked
// for, and two disclosures of one name both go.
TEST(SdJwt, PresentationFollowsTheStoredOrderWhateverTheNames) {
    const std::string a = base64url_text(R"(["s1","a",1])");
    const std::string b = base64url_text(R"(["s2","b",2])");
    const std::string a_again = base64url_text(R"(["s3","a",3])");
    const std::string empty_name = base64url_text(R"(["s4","",4])");
    // parse neither verifies nor decodes, so placeholder "h.p.s" is enough. Here "a" is disclosed
    // twice and one name is empty.
    const auto sd_jwt = SdJwt::parse("h.p.s~" + a + "~" + b + "~" + a_again + "~" + empty_name + "~");
    ASSERT_TRUE(sd_jwt);

    struct Case {
        std::vector<std::string> names;
        std::string presented;  // after "h.p.s~"
    };
    const Case cases[] = {
        {{"b", "a"}, a + "~" + b + "~" + a_again + "~"},
        {{"a", "a", "a"}, a + "~" + a_again + "~"},
        {{"b", "b"}, b + "~"},
        {{"unknown", "b", "unknown"}, b + "~"},
        {{"A", "b ", " a"}, ""},  // exact text, no folding or trimming
        {{""}, empty_name + "~"},
        {{"", "b", "a"}, a + "~" + b + "~" + a_again + "~" + empty_name + "~"},
    };
    for (const Case& c : cases) {
        const auto presented = sd_jwt->present(c.names);
        ASSERT_THAT(presented, Succeeds());
        EXPECT_EQ(*presented, "h.p.s~" + c.presented) << ::testing::PrintToString(c.names);
    }
}

TEST(SdJwt, ParseKeepsTheCompactFormAndDefersDecoding) {
    const auto anchor = did_key_anchor();
    const auto sd_jwt = issue(anchor, required_claims());
    const auto parsed = SdJwt::parse(sd_jwt.as_str());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->as_str(), sd_jwt.as_str());
    // A JWT without "~" is stored with one appended, so as_str always ends in "~".
    EXPECT_EQ(SdJwt::parse(sd_jwt.jwt())->as_str(), sd_jwt.jwt() + "~");

    // Only text before the first "~" must have exactly three dot-separated parts. In "a.b~.c" the
    // dot after the tilde does not count, and the bare JWT there is "a.b".
    for (const std::string text : {"", "a", "a.b", "a.b.c.d", "~a.b.c", "a.b~.c"}) {
        EXPECT_THAT(SdJwt::parse(text),
                    ErrorIs(ErrorKind::VcProof, "VC proof verification failed: malformed SD-JWT: missing JWT"))
            << text;
    }

    // Damage shows only when a disclosure is decoded.
    struct Case {
        std::string disclosure;
        std::string detail;
    };
    const Case cases[] = {
        {"!!", "disclosure base64url: invalid Base64 encoding"},
        {base64url_text("[1,2"), "disclosure JSON: "},
        {base64url_text(R"({"a":1})"), "disclosure JSON: invalid type: map, expected a sequence"},
        {base64url_text(R"(["s","n"])"), "disclosure must be [salt, name, value]"},
        {base64url_text(R"(["s","n",1,2])"), "disclosure must be [salt, name, value]"},
        {base64url_text(R"(["s",7,1])"), "disclosure missing claim name"},
        {base64url_text(R"([7,"n",1])"), "disclosure must be [salt, name, value]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.disclosure);
        // parse succeeds despite the damaged disclosure, because decoding waits until a disclosure
        // is used.
        const auto damaged = SdJwt::parse("a.b.c~" + c.disclosure + "~");
        ASSERT_TRUE(damaged);
        const std::vector<std::string> none;
        // Even with no names asked for, present decodes every stored disclosure, so the damage
        // still surfaces.
        const auto presented = damaged->present(none);
        const auto names = damaged->disclosable_claims();
        ASSERT_THAT(presented, ErrorIs(ErrorKind::VcProof, StartsWith("VC proof verification failed: " + c.detail)));
        // disclosable_claims fails with the very same message as present.
        EXPECT_THAT(names, ErrorIs(ErrorKind::VcProof, presented.error().message()));
    }
}

TEST(SdJwt, IssuancesDifferInSaltsAndKeepDigestsSorted) {
    const auto anchor = did_key_anchor();
    SdJwtClaims claims;
    // Twelve claims make collisions between two issuances likely to show if salts were reused.
    for (int i = 0; i < 12; ++i) claims["claim" + std::to_string(i)] = i;
    const auto first = SdJwt::issue(anchor, "did:key:z6MkAgent", claims, 60);
    const auto second = SdJwt::issue(anchor, "did:key:z6MkAgent", claims, 60);
    ASSERT_TRUE(first && second);
    std::set<std::string> seen;
    for (const auto* sd_jwt : {&*first, &*second}) {
        // All 24 disclosures across the two issuances are distinct, because each issuance draws
        // fresh salts.
        for (const auto& disclosure : sd_jwt->disclosures()) EXPECT_TRUE(seen.insert(disclosure).second);
        const json digests = decode_segment(split(sd_jwt->jwt(), '.')[1])["_sd"];
        // The signed "_sd" array is sorted and has one digest per claim.
        EXPECT_TRUE(std::is_sorted(digests.begin(), digests.end()));
        EXPECT_EQ(digests.size(), 12u);
    }
}

TEST(SdJwt, ExpiryIsInclusive) {
    const auto anchor = did_key_anchor();
    const auto sd_jwt = SdJwt::issue_at(anchor, "did:key:z6MkAgent", {{"a", 1}}, 100, {kIssued, 0}, base::fill_random);
    ASSERT_TRUE(sd_jwt);
    // Exactly at exp (kIssued + 100, zero sub-second part) the credential still verifies.
    EXPECT_TRUE(verify_presentation_at(sd_jwt->as_str(), anchor, {kIssued + 100, 0}));
    // One sub-second unit past exp is already expired, so the comparison uses the full instant,
    // not whole seconds.
    EXPECT_THAT(verify_presentation_at(sd_jwt->as_str(), anchor, {kIssued + 100, 1}),
                ErrorIs(ErrorKind::CredentialExpired));
    EXPECT_THAT(verify_presentation_at(sd_jwt->as_str(), anchor, {kIssued + 101, 0}),
                ErrorIs(ErrorKind::CredentialExpired, "credential expired at 2023-11-14T22:15:00+00:00"));
}

TEST(SdJwt, IssuanceFailures) {
    const auto anchor = did_key_anchor();
    const SdJwtClaims claims{{"a", 1}};
    struct Case {
        const char* name;
        std::int64_t now;
        std::uint64_t valid_for_secs;
        bool entropy;
        ErrorKind kind;
    };
    // kMax does not fit std::int64_t, and kMaxSigned added to kIssued overflows it; both must fail
    // before any expiry is computed.
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    constexpr auto kMaxSigned = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    const Case cases[] = {
        {"u64 max", kIssued, kMax, true, ErrorKind::OutOfBounds},
        {"i64 max overflows exp", kIssued, kMaxSigned, true, ErrorKind::OutOfBounds},
        {"beyond the date range", kIssued, 10'000'000'000'000, true, ErrorKind::OutOfBounds},
        {"from a negative instant", -5, kMaxSigned, true, ErrorKind::OutOfBounds},
        {"random source fails", kIssued, 60, false, ErrorKind::EntropyUnavailable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A salt source that reports EntropyUnavailable when the case turns entropy off, and
        // otherwise draws real random bytes.
        const SaltSource salts = [&c](std::span<std::uint8_t> out) -> std::expected<void, base::EntropyUnavailable> {
            if (!c.entropy) return std::unexpected(base::EntropyUnavailable{});
            return base::fill_random(out);
        };
        EXPECT_THAT(SdJwt::issue_at(anchor, "did:key:z6MkAgent", claims, c.valid_for_secs, {c.now, 0}, salts),
                    ErrorIs(c.kind));
    }
    // issue reads the clock itself; with kMax the error names the field valid_for_secs and the
    // date range.
    EXPECT_THAT(SdJwt::issue(anchor, "did:key:z6MkAgent", claims, kMax),
                ErrorIs(ErrorKind::OutOfBounds,
                        "value out of bounds for field 'valid_for_secs': the expiry falls outside the representable "
                        "dates"));

    // A verify-only anchor's signer refuses; its error is passed on.
    const auto verify_only = TrustAnchor::from_did_key(anchor.did());
    ASSERT_TRUE(verify_only);
    EXPECT_THAT(SdJwt::issue(*verify_only, "did:key:z6MkAgent", claims, 60), ErrorIs(ErrorKind::Crypto));

    // Text that is not UTF-8 could never be read back.
    EXPECT_THAT(SdJwt::issue(anchor, "did:key:z6MkAgent", {{"a", std::string("\xff")}}, 60), ErrorIs(ErrorKind::Json));
}

TEST(SdJwt, AlgorithmMustFitTheAnchorKey) {
    const auto ed25519 = did_key_anchor(KeyAlgorithm::Ed25519);
    const auto p256 = did_key_anchor(KeyAlgorithm::P256);
    const auto es256 = issue(p256, required_claims());
    EXPECT_TRUE(verify_presentation(es256.as_str(), p256));

    // The header's alg is checked against the anchor's key algorithm in both directions, before
    // any signature work.
    EXPECT_THAT(verify_presentation(es256.as_str(), ed25519),
                ErrorIs(ErrorKind::VcProof,
                        "VC proof verification failed: alg 'ES256' does not match the anchor key algorithm Ed25519"));
    EXPECT_THAT(verify_presentation(issue(ed25519, required_claims()).as_str(), p256),
                ErrorIs(ErrorKind::VcProof,
                        "VC proof verification failed: alg 'EdDSA' does not match the anchor key algorithm P256"));

    // JOSE ES256 is r||s only: the signer's own DER is refused, and so is a
    // signature of another P-256 key.
    const std::string input = split(es256.jwt(), '.')[0] + "." + split(es256.jwt(), '.')[1];
    const auto der = p256.sign(base::as_bytes(input));
    EXPECT_THAT(verify_presentation(input + "." + base::base64url_encode(*der), p256),
                ErrorIs(ErrorKind::VcProof, StartsWith("VC proof verification failed: P-256 signature: ")));
    // Each did_key_anchor call yields a different key, so a valid ES256 token fails against a
    // fresh P-256 anchor.
    EXPECT_THAT(verify_presentation(es256.as_str(), did_key_anchor(KeyAlgorithm::P256)),
                ErrorIs(ErrorKind::VcProof, StartsWith("VC proof verification failed: signature does not verify: ")));
}

TEST(SdJwt, HostileCompactTexts) {
    const auto anchor = did_key_anchor();
    // A long validity keeps this token valid at the fixed kNow while it is issued from the real
    // clock.
    const auto sd_jwt = issue(anchor, required_claims(), 200'000'000);  // still valid at kNow
    const auto parts = split(sd_jwt.jwt(), '.');
    const std::string& h = parts[0];
    const std::string& p = parts[1];
    const std::string& s = parts[2];
    const std::string ok_header = header_for(anchor);
    // Signs any payload under the minimal header, so each case below fails only because of its
    // payload.
    const auto jwt_with = [&](const json& payload) { return signed_compact_jws(anchor, ok_header, payload.dump()); };
    json no_sub = payload_for(anchor);
    no_sub.erase("sub");
    json no_iat = payload_for(anchor);
    no_iat.erase("iat");
    json no_vct = payload_for(anchor);
    no_vct.erase("vct");
    const json text_exp = [&] {
        json v = payload_for(anchor);
        v["exp"] = "1900000000";
        return v;
    }();
    const json float_exp = [&] {
        json v = payload_for(anchor);
        v["exp"] = 1.9e9;
        return v;
    }();
    const json huge_exp = [&] {
        json v = payload_for(anchor);
        // 2^63 exceeds std::int64_t, so exp is not read as a number at all.
        v["exp"] = std::uint64_t{1} << 63;
        return v;
    }();
    const json far_exp = [&] {
        json v = payload_for(anchor);
        // 2^62 fits std::int64_t but lies beyond the representable dates, which gives a different
        // message.
        v["exp"] = std::int64_t{1} << 62;
        return v;
    }();
    const json numeric_iss = [&] {
        json v = payload_for(anchor);
        v["iss"] = 5;
        return v;
    }();
    const json other_iss = [&] {
        json v = payload_for(anchor);
        v["iss"] = "did:key:z6MkOther";
        return v;
    }();
    // Never signed into any payload, so its digest is in no "_sd" set unless a case puts it there.
    const std::string stray = disclosure_of(json::array({"salt", "a", 1}));
    const json sd_not_array = [&] {
        json v = payload_for(anchor);
        // "_sd" as a single string rather than an array signs no digests at all.
        v["_sd"] = sd_digest(stray);
        return v;
    }();
    const json digest_in_array = [&] {
        json v = payload_for(anchor);
        // A digest in the array-element form {"...": digest} does not admit an object-claim
        // disclosure.
        v["tools"] = json::array({{{"...", sd_digest(stray)}}});
        return v;
    }();
    const std::string number_name = disclosure_of(json::array({"salt", 5, 1}));
    const std::string two_elements = disclosure_of(json::array({"salt", "a"}));
    // 200 nested arrays exceed the JSON reader's depth limit.
    const std::string deep = base64url_text(std::string(200, '[') + std::string(200, ']'));
    const std::string not_json = base64url_text("[\"salt\",");

    struct Case {
        const char* name;
        std::string presentation;
        ErrorKind kind;
        std::string message;  // a prefix of the message
    };
    const std::string proof = "VC proof verification failed: ";
    const Case cases[] = {
        {"empty", "", ErrorKind::VcProof, proof + "JWT must have three parts"},
        {"one part", h + "~", ErrorKind::VcProof, proof + "JWT must have three parts"},
        {"two parts", h + "." + p, ErrorKind::VcProof, proof + "JWT must have three parts"},
        {"four parts", h + "." + p + "." + s + ".x~", ErrorKind::VcProof, proof + "JWT must have three parts"},
        {"header not Base64", "**." + p + "." + s, ErrorKind::VcProof, proof + "base64url: invalid Base64 encoding"},
        {"payload length", h + ".a." + s, ErrorKind::VcProof, proof + "base64url: invalid Base64 length"},
        {"header padded", h + "=." + p + "." + s, ErrorKind::VcProof, proof + "base64url: "},
        {"header not JSON", base64url_text("{\"alg\"") + "." + p + "." + s, ErrorKind::VcProof, proof + "JSON: "},
        {"header nested too deep", deep + "." + p + "." + s, ErrorKind::VcProof, proof + "JSON: recursion limit"},
        {"repeated header key", base64url_text(R"({"alg":"EdDSA","alg":"EdDSA"})") + "." + p + "." + s,
         ErrorKind::VcProof, proof + "JSON: "},
        {"signature not Base64", h + "." + p + ".+/", ErrorKind::VcProof, proof + "signature base64url: "},
        {"header an array", base64url_text("[]") + "." + p + "." + s, ErrorKind::VcProof, proof + "header missing alg"},
        {"alg a number", base64url_text(R"({"alg":1})") + "." + p + "." + s, ErrorKind::VcProof,
         proof + "header missing alg"},
        {"alg none", base64url_text(R"({"alg":"none"})") + "." + p + ".", ErrorKind::VcProof,
         proof + "alg 'none' does not match the anchor key algorithm Ed25519"},
        {"payload changed", h + "." + base64url_text(payload_for(anchor).dump()) + "." + s,
         ErrorKind::DidSignatureInvalid, ""},
        {"signature cut", h + "." + p + "." + s.substr(0, 40), ErrorKind::DidSignatureInvalid, ""},
        {"iss a number", jwt_with(numeric_iss), ErrorKind::VcProof, proof + "missing 'iss' claim"},
        {"iss another DID", jwt_with(other_iss), ErrorKind::IssuerMismatch,
         "issuer mismatch: expected " + anchor.did() + ", got did:key:z6MkOther"},
        {"exp text", jwt_with(text_exp), ErrorKind::VcProof, proof + "missing numeric 'exp' claim"},
        {"exp float", jwt_with(float_exp), ErrorKind::VcProof, proof + "missing numeric 'exp' claim"},
        {"exp past i64", jwt_with(huge_exp), ErrorKind::VcProof, proof + "missing numeric 'exp' claim"},
        {"exp beyond dates", jwt_with(far_exp), ErrorKind::VcProof, proof + "'exp' is not a valid timestamp"},
        {"sub missing", jwt_with(no_sub), ErrorKind::VcProof, proof + "missing 'sub' claim"},
        {"iat missing", jwt_with(no_iat), ErrorKind::VcProof, proof + "missing numeric 'iat' claim"},
        {"disclosure not signed", sd_jwt.jwt() + "~" + stray + "~", ErrorKind::VcProof,
         proof + "presented disclosure is not in the signed _sd set"},
        {"_sd not an array", jwt_with(sd_not_array) + "~" + stray, ErrorKind::VcProof,
         proof + "presented disclosure is not in the signed _sd set"},
        {"digest signed as an array element", jwt_with(digest_in_array) + "~" + stray, ErrorKind::VcProof,
         proof + "presented disclosure is not in the signed _sd set"},
        {"key-binding JWT appended", sd_jwt.as_str() + h + "." + p + "." + s, ErrorKind::VcProof,
         proof + "presented disclosure is not in the signed _sd set"},
        {"signed disclosure, name a number", jwt_with(payload_for(anchor, {number_name})) + "~" + number_name,
         ErrorKind::VcProof, proof + "disclosure name not a string"},
        {"signed disclosure, two elements", jwt_with(payload_for(anchor, {two_elements})) + "~" + two_elements,
         ErrorKind::VcProof, proof + "disclosure must be [salt, name, value]"},
        {"signed disclosure, not JSON", jwt_with(payload_for(anchor, {not_json})) + "~" + not_json, ErrorKind::VcProof,
         proof + "disclosure JSON: "},
        {"signed disclosure, not Base64", jwt_with(payload_for(anchor, {"a=b"})) + "~a=b", ErrorKind::VcProof,
         proof + "disclosure base64url: invalid Base64 encoding"},
        // The first failure wins: the signature before the claims, expiry before disclosures.
        {"bad signature and bad iss", h + "." + base64url_text(other_iss.dump()) + "." + s,
         ErrorKind::DidSignatureInvalid, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(verify_presentation_at(c.presentation, anchor, kNow), ErrorIs(c.kind, StartsWith(c.message)));
    }

    // The stray disclosure would fail later, but expiry is checked first.
    EXPECT_THAT(verify_presentation_at(sd_jwt.jwt() + "~" + stray, anchor, {kExpires * 2, 0}),
                ErrorIs(ErrorKind::CredentialExpired));
}

TEST(SdJwt, PayloadReadingLeniencies) {
    const auto anchor = did_key_anchor();
    const std::string first = disclosure_of(json::array({"s1", "a", 1}));
    const std::string second = disclosure_of(json::array({"s2", "b", 2}));
    json payload = payload_for(anchor, {first, second});
    payload.erase("vct");
    // Non-text entries in "_sd" are skipped while the text digests still count.
    payload["_sd"].push_back(7);  // not text: ignored
    // Any typ value is accepted; only alg and the signature matter here.
    const std::string jwt = signed_compact_jws(anchor, R"({"alg":"EdDSA","typ":"anything"})", payload.dump());
    const auto disclosed = verify_presentation_at(jwt + "~" + first + "~" + second + "~", anchor, kNow);
    ASSERT_THAT(disclosed, Succeeds());
    // A missing vct reads as "OrvaneCapability".
    EXPECT_EQ(disclosed->vct, "OrvaneCapability");
    EXPECT_EQ(disclosed->disclosed, (json{{"a", 1}, {"b", 2}}));
}

// Digests are SHA-256; a payload naming another hash, or naming one in
// another spelling or type, is refused rather than read as SHA-256.
TEST(SdJwt, DigestAlgorithm) {
    const auto anchor = did_key_anchor();
    const std::string claim = disclosure_of(json::array({"s1", "a", 1}));
    const std::string refused = "VC proof verification failed: '_sd_alg' must be 'sha-256'";
    const struct {
        const char* name;
        std::optional<json> sd_alg;  // none: absent
        bool verifies;
    } cases[] = {
        {"absent", std::nullopt, true},      {"sha-256", json("sha-256"), true}, {"sha-512", json("sha-512"), false},
        {"SHA-256", json("SHA-256"), false}, {"a number", json(1), false},       {"null", json(nullptr), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json payload = payload_for(anchor, {claim});
        // With sd_alg empty the member is left out, and the verifier then assumes SHA-256.
        if (c.sd_alg) payload["_sd_alg"] = *c.sd_alg;
        const std::string jwt = signed_compact_jws(anchor, header_for(anchor), payload.dump());
        // The digest algorithm is checked even when nothing is disclosed, so both forms must
        // agree.
        for (const std::string& presentation : {jwt + "~", jwt + "~" + claim + "~"}) {
            const auto disclosed = verify_presentation_at(presentation, anchor, kNow);
            if (c.verifies) {
                EXPECT_THAT(disclosed, Succeeds());
            } else {
                EXPECT_THAT(disclosed, ErrorIs(ErrorKind::VcProof, refused));
            }
        }
    }
}

// A header naming critical extensions is refused whatever it names, once
// the signature holds; a forged one still fails on its signature.
TEST(SdJwt, CriticalHeaderExtensions) {
    const auto anchor = did_key_anchor();
    const auto stranger = did_key_anchor();
    const std::string critical =
        "VC proof verification failed: header names critical extensions ('crit'); none is understood";
    // An array, an empty array, a string and null are all refused: the presence of "crit" alone is
    // enough.
    for (const std::string_view crit : {R"(["exp"])", "[]", R"("b64")", "null"}) {
        SCOPED_TRACE(crit);
        const std::string header = R"({"alg":"EdDSA","crit":)" + std::string(crit) + "}";
        EXPECT_THAT(
            verify_presentation_at(signed_compact_jws(anchor, header, payload_for(anchor).dump()), anchor, kNow),
            ErrorIs(ErrorKind::VcProof, critical));
        EXPECT_THAT(
            verify_presentation_at(signed_compact_jws(stranger, header, payload_for(anchor).dump()), anchor, kNow),
            ErrorIs(ErrorKind::DidSignatureInvalid));
    }
}

// The header is read in full, whatever the signature covers: one JSON
// object, one document, no repeated member, valid UTF-8. A "crit" given
// twice, or text after the object, is refused as an unreadable header, not
// read as naming nothing.
TEST(SdJwt, SignedHeadersThatDoNotReadAreRefused) {
    const auto anchor = did_key_anchor();
    const std::string proof = "VC proof verification failed: ";
    const struct {
        const char* name;
        std::string header;
        std::string message;  // a prefix of the message
    } cases[] = {
        {"crit twice", R"({"alg":"EdDSA","crit":["exp"],"crit":["exp"]})", proof + "JSON: "},
        {"alg twice", R"({"alg":"EdDSA","alg":"EdDSA"})", proof + "JSON: "},
        {"text after the object", R"({"alg":"EdDSA"} {"crit":["exp"]})", proof + "JSON: "},
        {"an array", R"([{"alg":"EdDSA"}])", proof + "header missing alg"},
        {"bytes that are no UTF-8", "{\"alg\":\"EdDSA\",\"x\":\"\xff\"}", proof + "JSON: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(
            verify_presentation_at(signed_compact_jws(anchor, c.header, payload_for(anchor).dump()), anchor, kNow),
            ErrorIs(ErrorKind::VcProof, StartsWith(c.message)));
    }
}

// RFC 9901 section 4.2.1: a disclosure's salt is text, and its name is not
// "...", which marks an array element's digest.
TEST(SdJwt, DisclosureSaltsAndReservedNames) {
    const auto anchor = did_key_anchor();
    const std::string proof = "VC proof verification failed: ";
    const struct {
        const char* name;
        json disclosure;
        std::optional<std::string> message;  // none: verifies
    } cases[] = {
        {"a text salt", json::array({"c2FsdA", "a", 1}), std::nullopt},
        {"an empty text salt", json::array({"", "a", 1}), std::nullopt},
        {"an integer salt", json::array({7, "a", 1}), proof + "disclosure must be [salt, name, value]"},
        {"a null salt", json::array({nullptr, "a", 1}), proof + "disclosure must be [salt, name, value]"},
        {"an array salt", json::array({json::array({"s"}), "a", 1}), proof + "disclosure must be [salt, name, value]"},
        {"an object salt", json::array({json{{"s", 1}}, "a", 1}), proof + "disclosure must be [salt, name, value]"},
        {"the name ...", json::array({"s", "...", 1}), proof + "disclosed claim '...' is a reserved name"},
        {"the name ... with an object value", json::array({"s", "...", json{{"a", 1}}}),
         proof + "disclosed claim '...' is a reserved name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string disclosure = disclosure_of(c.disclosure);
        const std::string presentation =
            signed_compact_jws(anchor, header_for(anchor), payload_for(anchor, {disclosure}).dump()) + "~" +
            disclosure + "~";
        const auto disclosed = verify_presentation_at(presentation, anchor, kNow);
        if (c.message) {
            EXPECT_THAT(disclosed, ErrorIs(ErrorKind::VcProof, *c.message));
        } else {
            ASSERT_THAT(disclosed, Succeeds());
            EXPECT_EQ(disclosed->disclosed, (json{{"a", 1}}));
        }
    }
}

// A claim has the one value its issuer gave it: a presentation that offers
// the holder a choice between two signed values is refused, whichever
// value would have won.
TEST(SdJwt, EachClaimIsDisclosedOnce) {
    const auto anchor = did_key_anchor();
    const std::string tools = disclosure_of(json::array({"s1", "tools", json::array({"search"})}));
    const std::string more_tools = disclosure_of(json::array({"s2", "tools", json::array({"search", "deploy"})}));
    const std::string depth = disclosure_of(json::array({"s3", "max_delegation_depth", 1}));
    // Builds a disclosure of any name with the same salt and value, for names the payload may
    // already hold.
    const auto named = [](const char* name) { return disclosure_of(json::array({"s4", name, "did:key:z6MkOther"})); };
    const std::string proof = "VC proof verification failed: ";
    const std::string twice = proof + "claim 'tools' is disclosed more than once";

    struct Case {
        const char* name;
        json payload_changes;  // merged into the signed payload
        std::vector<std::string> presented;
        std::optional<std::string> message;  // none: verifies
    };
    const Case cases[] = {
        {"each name once", {}, {tools, depth}, std::nullopt},
        {"one of two signed values", {}, {more_tools, depth}, std::nullopt},
        {"two signed values of one name", {}, {tools, depth, more_tools}, twice},
        {"the same in the other order", {}, {more_tools, tools}, twice},
        {"one disclosure twice", {}, {tools, tools}, twice},
        {"a name signed in the clear",
         {{"tools", json::array({"search"})}},
         {tools},
         proof + "disclosed claim 'tools' is already in the signed payload"},
        {"the signed subject", {}, {named("sub")}, proof + "disclosed claim 'sub' is already in the signed payload"},
        {"the signed issuer", {}, {named("iss")}, proof + "disclosed claim 'iss' is already in the signed payload"},
        {"the digests themselves",
         {},
         {named("_sd")},
         proof + "disclosed claim '_sd' is already in the signed payload"},
        {"a name signed as null",
         {{"model_version", nullptr}},
         {named("model_version")},
         proof + "disclosed claim 'model_version' is already in the signed payload"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case signs the digests of all seven disclosures, so only the presented list and
        // payload_changes vary between cases.
        json payload = payload_for(
            anchor, {tools, more_tools, depth, named("sub"), named("iss"), named("_sd"), named("model_version")});
        // Merged members overwrite the same keys, putting those names in the clear in the signed
        // payload.
        for (const auto& [name, value] : c.payload_changes.items()) payload[name] = value;
        std::string presentation = signed_compact_jws(anchor, header_for(anchor), payload.dump()) + "~";
        for (const std::string& disclosure : c.presented) presentation += disclosure + "~";
        const auto disclosed = verify_presentation_at(presentation, anchor, kNow);
        if (c.message) {
            EXPECT_THAT(disclosed, ErrorIs(ErrorKind::VcProof, *c.message));
        } else {
            EXPECT_THAT(disclosed, Succeeds());
        }
    }
}

}  // namespace
}  // namespace orvane::core
