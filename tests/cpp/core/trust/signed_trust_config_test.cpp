/*
 * Checks SignedTrustConfig's digest against an independent HandFrame rebuild, then its
 * verification against anchors and the clock, then its JSON reader and writer. signed_config
 * builds a config with fixed header values and signs its digest with the anchor, so a test can
 * alter one thing and see whether verify still passes. Changes go either straight into fields or,
 * in the sealing test, into the parsed JSON tree, which is read back before verifying. The order
 * tested is issuer match, then signature, then expiry.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/hex.hpp"
#include "core/identity/key.hpp"
#include "core/trust/signed_trust_config.hpp"
#include "core/trust/trust_fixtures.hpp"
#include "support/core_fixtures.hpp"
#include "support/hand_frame.hpp"

namespace orvane::core {
namespace {

using base::Instant;
using fixtures::did_key_anchor;
using fixtures::ErrorIs;
using fixtures::HandFrame;
using fixtures::kNoon;
using fixtures::kTest1Did;
using fixtures::kTest1Multibase;
using fixtures::Succeeds;
using fixtures::test1_public_key;
using fixtures::trust_entry;

// Domain tag that opens the framed digest; it must equal the type's own tag for the digest
// comparison to hold.
constexpr char kConfigTag[] = "orvane-trust-config-v1";

// The multibase text of a did:key DID's key is the DID's body.
std::string multibase_of(const TrustEntry& entry) {
    // The fixture's test DID maps to its known multibase constant. Any other entry is taken as a
    // did:key whose body after the prefix is the key's multibase, which holds for entries built
    // from an anchor's own DID and key.
    return entry.did == kTest1Did ? std::string(kTest1Multibase)
                                  : entry.did.substr(std::string_view("did:key:").size());
}

// The config digest framed by hand: levels as one byte, instants to the
// whole second, an absent endpoint as the empty text, no key-history URL.
base::Sha256Digest hand_digest(const SignedTrustConfig& c) {
    HandFrame frame(kConfigTag);
    frame.u64_le(c.version).i64_le(c.generated_at.unix_seconds).text(c.issuer_did);
    frame.byte(static_cast<std::uint8_t>(c.minimum_trust_level)).optional_seconds(c.not_after);
    // The entry count is framed before the entries, so removing or duplicating an entry changes
    // the digest even where the remaining bytes line up.
    frame.u64_le(c.entries.size());
    for (const TrustEntry& e : c.entries) {
        // Each entry contributes its key as multibase text, not raw bytes, and did_method exactly
        // as stored, not as derived from the DID.
        frame.text(e.did).text(e.org_name).text(multibase_of(e)).text(e.did_method);
        frame.byte(static_cast<std::uint8_t>(e.trust_level)).i64_le(e.registered_at.unix_seconds);
        // value_or("") makes an absent endpoint and an empty one frame identically.
        frame.text(e.revocation_endpoint.value_or(""));
    }
    return frame.digest();
}

SignedTrustConfig signed_config(const TrustAnchor& anchor, std::vector<TrustEntry> entries,
                                std::optional<Instant> not_after = std::nullopt) {
    // Fixed header: version 7, generated at kNoon plus 123 ms, minimum level Verified. The
    // signature starts empty and is filled only after digest() is taken, which never reads it.
    SignedTrustConfig config{
        7, Instant{kNoon, 123'000'000}, anchor.did(), TrustLevel::Verified, std::move(entries), not_after, ""};
    // The dereference treats signing as a success; every caller here passes an anchor that can
    // sign.
    config.signature = encode_signature(*anchor.sign(config.digest()));
    return config;
}

std::vector<TrustEntry> two_entries(const TrustAnchor& other) {
    // The second entry carries an endpoint and a key-history URL and is registered five seconds
    // after kNoon at Authoritative. The sealing edits treat the first entry as having neither.
    TrustEntry second = trust_entry(other.did(), "Org B", other.public_key(), TrustLevel::Authoritative, kNoon + 5);
    second.revocation_endpoint = "https://b.example/revoked";
    second.key_history_url = "https://b.example/keys";
    return {trust_entry(kTest1Did, "Org A", test1_public_key(), TrustLevel::Verified), second};
}

TEST(SignedTrustConfig, DigestIsTheHandFramedFields) {
    const TrustAnchor p256 = did_key_anchor(KeyAlgorithm::P256);
    // An empty name, the lowest level, a registration at -1 seconds, a did_method that does not
    // match the DID and a maximal fraction show that the digest frames whatever is stored.
    TrustEntry odd = trust_entry(kTest1Did, "", test1_public_key(), TrustLevel::Unverified, -1);
    odd.did_method = "not-derived";
    odd.registered_at.nanos = 999'999'999;
    // Cases: all zero and empty; the largest u64 version with a negative time, a non-ASCII issuer
    // and a not_after that has nanos; and the same odd entry twice.
    const SignedTrustConfig cases[] = {
        {0, Instant{}, "", TrustLevel::Unverified, {}, std::nullopt, ""},
        {std::numeric_limits<std::uint64_t>::max(), Instant{-5, 1}, "did:web:örg.example", TrustLevel::Authoritative,
         two_entries(p256), Instant{kNoon + 86'400, 7}, "ignored"},
        {1, Instant{kNoon, 0}, "did:key:zIssuer", TrustLevel::SelfAsserted, {odd, odd}, Instant{kNoon, 0}, ""},
    };
    for (const SignedTrustConfig& c : cases) {
        SCOPED_TRACE(c.to_json());
        EXPECT_EQ(base::hex_encode(c.digest()), base::hex_encode(hand_digest(c)));
    }
}

TEST(SignedTrustConfig, DigestLeavesOutSignatureKeyHistoryUrlFractionsAndEndpointPresence) {
    SignedTrustConfig c{3,
                        Instant{kNoon, 5},
                        "did:key:zI",
                        TrustLevel::Verified,
                        two_entries(did_key_anchor()),
                        Instant{kNoon + 9, 9},
                        "c2ln"};
    // Every change that follows lies outside the digest: the signature, nanosecond fractions,
    // key-history URLs added or removed, and an absent endpoint turned into the empty text.
    const base::Sha256Digest before = c.digest();
    c.signature = "b3RoZXI=";
    c.generated_at.nanos = 999'999'999;
    // not_after is set in this config, so the arrow reaches a value.
    c.not_after->nanos = 0;
    c.entries[1].key_history_url.reset();
    c.entries[0].key_history_url = "https://a.example/keys";
    c.entries[0].registered_at.nanos = 1;
    c.entries[0].revocation_endpoint = "";
    EXPECT_EQ(c.digest(), before);
}

TEST(SignedTrustConfig, VerifyChecksIssuerSignatureAndOnlyThenExpiry) {
    // Two calls give one DID with different keys, which the cases use as a wrong-key anchor.
    const TrustAnchor anchor = fixtures::web_anchor();
    const TrustAnchor same_did_other_key = fixtures::web_anchor();
    // The anchor's own key under a did:key DID.
    const TrustAnchor same_key_other_did = *TrustAnchor::from_did_key("did:key:" + anchor.public_key().to_multibase());
    // kNoon is already past for the real clock, so bounded has expired, while unbounded has no
    // not_after.
    const Instant past{kNoon, 0};
    const SignedTrustConfig bounded = signed_config(anchor, two_entries(did_key_anchor()), past);
    const SignedTrustConfig unbounded = signed_config(anchor, two_entries(did_key_anchor()));
    SignedTrustConfig not_base64 = bounded;
    not_base64.signature = "not base64!";
    SignedTrustConfig empty_signature = bounded;
    empty_signature.signature = "";

    const std::string lead = "VC proof verification failed: trust config ";
    // Expiry is reported with not_after in +00:00 form.
    const std::string expired = lead + "expired at 2024-05-01T12:00:00+00:00";
    // verify never looks at not_after, which is why the expired case passes it; verify_current
    // adds the expiry check after issuer and signature.
    const struct {
        const char* what;
        const SignedTrustConfig* config;
        const TrustAnchor* anchor;
        std::string verify;  // empty: passes
        std::string verify_current;
    } cases[] = {
        {"unbounded", &unbounded, &anchor, "", ""},
        {"expired", &bounded, &anchor, "", expired},
        {"same key, other DID", &bounded, &same_key_other_did, lead + "issuer does not match the anchor",
         lead + "issuer does not match the anchor"},
        {"same DID, other key", &bounded, &same_did_other_key, lead + "signature does not verify",
         lead + "signature does not verify"},
        {"not base64", &not_base64, &anchor, lead + "signature base64: invalid Base64 encoding",
         lead + "signature base64: invalid Base64 encoding"},
        // An expired config with a bad signature reports the signature.
        {"empty signature", &empty_signature, &anchor, lead + "signature does not verify",
         lead + "signature does not verify"},
    };
    // The empty signature decodes as Base64 but fails the check, so it shows the signature fault
    // outranking expiry.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.verify.empty()) {
            EXPECT_THAT(c.config->verify(*c.anchor), Succeeds());
        } else {
            EXPECT_THAT(c.config->verify(*c.anchor), ErrorIs(ErrorKind::VcProof, c.verify));
        }
        if (c.verify_current.empty()) {
            EXPECT_THAT(c.config->verify_current(*c.anchor), Succeeds());
        } else {
            EXPECT_THAT(c.config->verify_current(*c.anchor), ErrorIs(ErrorKind::VcProof, c.verify_current));
        }
    }
    // is_current reads the real clock: unbounded is always current, and bounded's kNoon expiry is
    // past.
    EXPECT_TRUE(unbounded.is_current());
    EXPECT_FALSE(bounded.is_current());
    // The expiry instant itself is still current; a nanosecond later is not.
    const SignedTrustConfig ending = signed_config(anchor, {}, Instant{kNoon, 5});
    // not_after is inclusive: at exactly kNoon plus 5 ns the config is current. One nanosecond
    // later it has expired, and the nanoseconds appear in the message.
    EXPECT_TRUE(ending.is_current_at(Instant{kNoon, 5}));
    EXPECT_THAT(ending.verify_current_at(anchor, Instant{kNoon, 5}), Succeeds());
    EXPECT_FALSE(ending.is_current_at(Instant{kNoon, 6}));
    EXPECT_THAT(ending.verify_current_at(anchor, Instant{kNoon, 6}),
                ErrorIs(ErrorKind::VcProof, lead + "expired at 2024-05-01T12:00:00.000000005+00:00"));
}

// One change to the JSON text of a signed config, and whether the config
// read back still verifies.
struct Edit {
    const char* what;
    std::function<void(nlohmann::ordered_json&)> change;
    // Whether verify must still pass once the edited text is read back.
    bool verifies;
};

TEST(SignedTrustConfig, EveryCoveredFieldIsSealedAndOnlyThose) {
    const TrustAnchor anchor = did_key_anchor();
    const TrustAnchor other = did_key_anchor(KeyAlgorithm::P256);
    // not_after is set far ahead so that moving or clearing it is a real change to a sealed field.
    const SignedTrustConfig config = signed_config(anchor, two_entries(other), Instant{kNoon + 86'400 * 3650, 0});
    ASSERT_THAT(config.verify(anchor), Succeeds());

    // The edits that still verify include an endpoint going from null to empty text, which frames
    // the same, and generated times in the same whole second. For example, 14:00:00.123+02:00 is
    // 12:00:00.123 UTC. The key-algorithm edit targets the P256 entry.
    const Edit edits[] = {
        {"nothing", [](auto&) {}, true},
        {"entry name", [](auto& j) { j["entries"][0]["org_name"] = "Org Z"; }, false},
        {"entry DID", [](auto& j) { j["entries"][0]["did"] = "did:key:zOther"; }, false},
        {"entry key", [](auto& j) { j["entries"][0]["public_key"]["bytes"] = std::string(64, '0'); }, false},
        {"entry key algorithm", [](auto& j) { j["entries"][1]["public_key"]["algorithm"] = "Ed25519"; }, false},
        {"entry method", [](auto& j) { j["entries"][0]["did_method"] = "web"; }, false},
        {"entry level", [](auto& j) { j["entries"][0]["trust_level"] = "Authoritative"; }, false},
        {"entry date", [](auto& j) { j["entries"][0]["registered_at"] = "2024-05-01T12:00:01Z"; }, false},
        {"entry endpoint", [](auto& j) { j["entries"][1]["revocation_endpoint"] = "https://evil.example"; }, false},
        {"entry endpoint null to text", [](auto& j) { j["entries"][0]["revocation_endpoint"] = "x"; }, false},
        {"entries reordered",
         [](auto& j) {
             // auto makes first a copy, so overwriting entry 0 does not alter it before it is
             // written to entry 1.
             auto first = j["entries"][0];
             j["entries"][0] = j["entries"][1];
             j["entries"][1] = first;
         },
         false},
        {"entry removed", [](auto& j) { j["entries"].erase(1); }, false},
        {"version", [](auto& j) { j["version"] = 8; }, false},
        {"minimum level", [](auto& j) { j["minimum_trust_level"] = "Unverified"; }, false},
        {"expiry moved", [](auto& j) { j["not_after"] = "2100-01-01T00:00:00Z"; }, false},
        {"expiry removed", [](auto& j) { j["not_after"] = nullptr; }, false},
        {"generated second", [](auto& j) { j["generated_at"] = "2024-05-01T12:00:01Z"; }, false},
        // Outside the signature, as the format says.
        {"key history url changed", [](auto& j) { j["entries"][1]["key_history_url"] = "https://x.example"; }, true},
        {"key history url set", [](auto& j) { j["entries"][0]["key_history_url"] = "https://x.example"; }, true},
        {"key history url removed", [](auto& j) { j["entries"][1].erase("key_history_url"); }, true},
        {"endpoint null to empty", [](auto& j) { j["entries"][0]["revocation_endpoint"] = ""; }, true},
        {"generated fraction", [](auto& j) { j["generated_at"] = "2024-05-01T12:00:00.999Z"; }, true},
        {"generated offset", [](auto& j) { j["generated_at"] = "2024-05-01T14:00:00.123+02:00"; }, true},
        {"registered fraction", [](auto& j) { j["entries"][0]["registered_at"] = "2024-05-01T12:00:00.5Z"; }, true},
    };
    // Each edit parses the written text into an order-keeping tree, applies one change and reads
    // the dump back. Reading must succeed, so a failure can only come from verify.
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.what);
        auto tree = nlohmann::ordered_json::parse(config.to_json());
        e.change(tree);
        const auto read = SignedTrustConfig::from_json(tree.dump());
        ASSERT_THAT(read, Succeeds());
        if (e.verifies) {
            EXPECT_THAT(read->verify(anchor), Succeeds());
        } else {
            EXPECT_THAT(read->verify(anchor), ErrorIs(ErrorKind::VcProof,
                                                      "VC proof verification failed: trust config signature does not "
                                                      "verify"));
        }
    }
    // The issuer is checked before the signature.
    auto tree = nlohmann::ordered_json::parse(config.to_json());
    // Changing issuer_did also breaks the signature, so getting the issuer message rather than the
    // signature one is what proves the order.
    tree["issuer_did"] = "did:key:zSomeoneElse";
    EXPECT_THAT(SignedTrustConfig::from_json(tree.dump())->verify(anchor),
                ErrorIs(ErrorKind::VcProof,
                        "VC proof verification failed: trust config issuer does not match the "
                        "anchor"));
}

TEST(SignedTrustConfig, JsonWritesSevenKeysAndReadsBackTheSameText) {
    const TrustAnchor anchor = did_key_anchor();
    const SignedTrustConfig unbounded = signed_config(anchor, {});
    // Exact layout: seven keys in fixed order, the 123 ms fraction written as .123Z, an empty
    // entries array and null for the absent expiry.
    EXPECT_EQ(unbounded.to_json(), R"({"version":7,"generated_at":"2024-05-01T12:00:00.123Z","issuer_did":")" +
                                       anchor.did() + R"(","minimum_trust_level":"Verified","entries":[],)" +
                                       R"("not_after":null,"signature":")" + unbounded.signature + "\"}");

    for (const SignedTrustConfig& c :
         {unbounded, signed_config(anchor, two_entries(did_key_anchor()), Instant{kNoon + 60, 1'000})}) {
        const std::string text = c.to_json();
        SCOPED_TRACE(text);
        const auto read = SignedTrustConfig::from_json(text);
        ASSERT_THAT(read, Succeeds());
        EXPECT_EQ(*read, c);
        // Equality plus identical rewritten text shows nothing is lost or reformatted, and verify
        // confirms the signature survives.
        EXPECT_EQ(read->to_json(), text);
        EXPECT_THAT(read->verify(anchor), Succeeds());
    }
}

TEST(SignedTrustConfig, JsonReadsOtherShapesOfTheSameConfig) {
    const TrustAnchor anchor = did_key_anchor();
    const SignedTrustConfig config = signed_config(anchor, two_entries(did_key_anchor()));
    const auto ordered = nlohmann::ordered_json::parse(config.to_json());

    // Keys are collected in written order so a reversed copy can be built; ordered_json keeps
    // insertion order, so the reversal reaches the dump.
    std::vector<std::string> keys;
    for (const auto& [key, value] : ordered.items()) keys.push_back(key);
    nlohmann::ordered_json reversed = nlohmann::ordered_json::object();
    for (auto key = keys.rbegin(); key != keys.rend(); ++key) reversed[*key] = ordered[*key];
    nlohmann::ordered_json extra = ordered;
    // An unknown key holding nested arrays, objects and null must be skipped whole.
    extra["comment"] = {{"nested", {1, 2, {{"x", nullptr}}}}};
    nlohmann::ordered_json without_expiry = ordered;
    // Dropping not_after reads as no expiry, which matches config, since it was signed without
    // one.
    without_expiry.erase("not_after");
    nlohmann::ordered_json positional = nlohmann::ordered_json::array();
    // The array form lists values in the written key order, which is the order a positional reader
    // maps them to fields.
    for (const auto& [key, value] : ordered.items()) positional.push_back(value);

    for (const auto& tree : {reversed, extra, without_expiry, positional}) {
        // dump(2) adds indentation and newlines, so whitespace between tokens must be accepted
        // too.
        const std::string text = tree.dump(2);
        SCOPED_TRACE(text);
        const auto read = SignedTrustConfig::from_json(text);
        ASSERT_THAT(read, Succeeds());
        EXPECT_EQ(*read, config);
        EXPECT_THAT(read->verify(anchor), Succeeds());
    }
}

TEST(SignedTrustConfig, JsonRefusesWhatIsNotAConfig) {
    const TrustAnchor anchor = did_key_anchor();
    const std::string text = signed_config(anchor, {}).to_json();
    // without and with start from valid written text each time, so each case breaks exactly one
    // thing.
    auto without = [&](std::string_view key) {
        auto tree = nlohmann::ordered_json::parse(text);
        tree.erase(std::string(key));
        return tree.dump();
    };
    auto with = [&](std::string_view key, nlohmann::ordered_json value) {
        auto tree = nlohmann::ordered_json::parse(text);
        tree[std::string(key)] = std::move(value);
        return tree.dump();
    };
    const struct {
        std::string text;
        std::string message;  // the reader's message, before its position
    } cases[] = {
        {"{}", "missing field `version`"},
        {without("signature"), "missing field `signature`"},
        {without("entries"), "missing field `entries`"},
        {without("generated_at"), "missing field `generated_at`"},
        {text + " {}", "trailing characters"},
        {R"({"version":1,"version":2})", "duplicate field `version`"},
        {with("version", -1), "invalid value: integer `-1`, expected u64"},
        {with("version", 1.5), "invalid type: floating point `1.5`, expected u64"},
        {with("minimum_trust_level", "verified"),
         "unknown variant `verified`, expected one of `Unverified`, `SelfAsserted`, `Verified`, `Authoritative`"},
        {R"([1,"2024-05-01T12:00:00Z","d","Verified",[],null])",
         "invalid length 6, expected struct SignedTrustConfig with 7 elements"},
        {R"("config")", "invalid type: string \"config\", expected struct SignedTrustConfig"},
    };
    // StartsWith leaves out the position the reader appends, since the column depends on generated
    // text such as the DID. Note that -1 fails as a value outside u64 while 1.5 fails as the wrong
    // type, level names match case-sensitively, and six array items are too few for seven fields.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_THAT(SignedTrustConfig::from_json(c.text),
                    ErrorIs(ErrorKind::Json, ::testing::StartsWith("JSON error: " + c.message + " at line ")));
    }
    // One position is pinned exactly: the reader stops at column 2, right after the opening brace
    // of the empty object.
    EXPECT_THAT(SignedTrustConfig::from_json("{}"),
                ErrorIs(ErrorKind::Json, "JSON error: missing field `version` at line 1 column 2"));
}

}  // namespace
}  // namespace orvane::core
