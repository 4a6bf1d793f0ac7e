#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "base/bytes.hpp"
#include "base/hex.hpp"
#include "core/spiffe/trust_bundle.hpp"
#include "support/core_matchers.hpp"
#include "support/vector_files.hpp"

// Project Wycheproof's verification vectors through a trust bundle's
// signature check, the one JWT-SVID validation makes: ES256 takes the P1363
// form (r||s) alone, and EdDSA the RFC 8032 rule.
namespace orvane::core {
namespace {

using base::Bytes;
using fixtures::Succeeds;

Bytes unhex(const nlohmann::json& value) { return *base::hex_decode(value.get<std::string>()); }

// Runs every case of a suite with a bundle holding the group's key; returns
// how many cases verified.
template <class Bundle, class Verified>
int run_suite(const char* file, Bundle bundle_of, Verified expected) {
    const nlohmann::json suite = fixtures::load_vector_json(std::string("wycheproof/") + file);
    int cases = 0;
    int verified = 0;
    for (const auto& group : suite.value("testGroups", nlohmann::json::array())) {
        const SpiffeTrustBundle bundle = bundle_of(group);
        for (const auto& test : group["tests"]) {
            SCOPED_TRACE("tcId " + std::to_string(test["tcId"].get<int>()) + " " + test["comment"].get<std::string>());
            const Bytes message = unhex(test["msg"]);
            const bool valid = bundle.verify_signature(group["type"] == "EddsaVerify" ? "EdDSA" : "ES256", std::nullopt,
                                                       base::as_text(message), unhex(test["sig"]));
            EXPECT_EQ(valid, expected(test));
            ++cases;
            verified += valid ? 1 : 0;
        }
    }
    EXPECT_GT(cases, verified);
    return verified;
}

bool as_the_suite_says(const nlohmann::json& test) {
    EXPECT_NE(test["result"], "acceptable");  // these files have no case left to the verifier's choice
    return test["result"] == "valid";
}

TEST(BundleWycheproof, Es256TakesP1363SignaturesUnderEitherKeyForm) {
    for (const bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed key" : "uncompressed key");
        const int verified = run_suite(
            "ecdsa_secp256r1_sha256_p1363_test.json",
            [&](const nlohmann::json& group) {
                Bytes key = unhex(group["publicKey"]["uncompressed"]);
                if (compressed) {
                    const std::uint8_t tag = (key.back() & 1) != 0 ? 0x03 : 0x02;
                    key.resize(33);
                    key[0] = tag;
                }
                SpiffeTrustBundle bundle;
                EXPECT_THAT(bundle.add_p256_key(std::nullopt, key), Succeeds());
                return bundle;
            },
            as_the_suite_says);
        EXPECT_GT(verified, 0);
    }
}

TEST(BundleWycheproof, Es256RefusesEveryDerSignature) {
    const int verified = run_suite(
        "ecdsa_secp256r1_sha256_test.json",
        [](const nlohmann::json& group) {
            SpiffeTrustBundle bundle;
            EXPECT_THAT(bundle.add_p256_key(std::nullopt, unhex(group["publicKey"]["uncompressed"])), Succeeds());
            return bundle;
        },
        [](const nlohmann::json&) { return false; });
    EXPECT_EQ(verified, 0);
}

TEST(BundleWycheproof, EdDsaAsTheSuiteSays) {
    const int verified = run_suite(
        "ed25519_test.json",
        [](const nlohmann::json& group) {
            SpiffeTrustBundle bundle;
            EXPECT_THAT(bundle.add_ed25519_key(std::nullopt, unhex(group["publicKey"]["pk"])), Succeeds());
            return bundle;
        },
        as_the_suite_says);
    EXPECT_GT(verified, 0);
}

}  // namespace
}  // namespace orvane::core
