#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "base/ed25519.hpp"
#include "base/hex.hpp"
#include "base/p256.hpp"
#include "core/identity/key.hpp"
#include "support/core_matchers.hpp"
#include "support/vector_files.hpp"

// Project Wycheproof's verification vectors run through the system's one
// signature check. Where the system's rule differs from the suite's
// expectation, the case is listed with the rule behind it.
namespace orvane::core {
namespace {

using base::Bytes;
using fixtures::ErrorIs;
using fixtures::Succeeds;
using ::testing::AnyOf;

nlohmann::json load_vectors(const std::string& name) { return fixtures::load_vector_json("wycheproof/" + name); }

Bytes unhex(const nlohmann::json& value) { return *base::hex_decode(value.get<std::string>()); }

struct RunCounts {
    int cases = 0;
    int valid = 0;
};

template <class Check>
RunCounts for_each_case(const nlohmann::json& suite, Check check) {
    RunCounts counts;
    for (const auto& group : suite.value("testGroups", nlohmann::json::array())) {
        for (const auto& test : group["tests"]) {
            const int id = test["tcId"].get<int>();
            SCOPED_TRACE("tcId " + std::to_string(id) + " " + test["comment"].get<std::string>());
            // An "acceptable" case would need a decision of its own; these files have none.
            EXPECT_NE(test["result"], "acceptable");
            const bool expected_valid = test["result"] == "valid";
            const bool accepted = check(group, test);
            EXPECT_EQ(accepted, expected_valid);
            ++counts.cases;
            counts.valid += accepted ? 1 : 0;
        }
    }
    return counts;
}

TEST(Wycheproof, Ed25519) {
    const auto suite = load_vectors("ed25519_test.json");
    // The suite and the rule agree on every case of this file: its keys are
    // canonically encoded points of large order, so the rule's refusal of
    // defective keys does not arise, and non-canonical R and S fail the rule
    // too.
    const auto counts = for_each_case(suite, [](const nlohmann::json& group, const nlohmann::json& test) {
        const Bytes key = unhex(group["publicKey"]["pk"]);
        const Bytes message = unhex(test["msg"]);
        const Bytes signature = unhex(test["sig"]);
        const auto result = PublicKey{key, KeyAlgorithm::Ed25519}.verify(message, signature);
        EXPECT_THAT(result, AnyOf(Succeeds(), ErrorIs(ErrorKind::DidSignatureInvalid)));
        EXPECT_EQ(static_cast<bool>(base::ed25519::verify_exact(key, message, signature)), static_cast<bool>(result));
        return static_cast<bool>(result);
    });
    EXPECT_GT(counts.cases, 0);
    EXPECT_GT(counts.valid, 0);
}

// The same point in SEC1 compressed form.
Bytes compress(const Bytes& uncompressed) {
    Bytes out(uncompressed.begin(), uncompressed.begin() + 33);
    out[0] = (uncompressed.back() & 1) ? 0x03 : 0x02;
    return out;
}

TEST(Wycheproof, EcdsaP256Der) {
    const auto suite = load_vectors("ecdsa_secp256r1_sha256_test.json");
    // The suite and the rule agree on every case: the rule's strict DER, its
    // 1..n-1 range for r and s and its acceptance of high S are the suite's
    // expectations too (the suite marks high-S signatures valid).
    const auto counts = for_each_case(suite, [](const nlohmann::json& group, const nlohmann::json& test) {
        const Bytes key = unhex(group["publicKey"]["uncompressed"]);
        const Bytes message = unhex(test["msg"]);
        const Bytes signature = unhex(test["sig"]);
        const auto result = PublicKey{key, KeyAlgorithm::P256}.verify(message, signature);
        EXPECT_THAT(result, AnyOf(Succeeds(), ErrorIs(ErrorKind::DidSignatureInvalid)));
        const auto compressed = PublicKey{compress(key), KeyAlgorithm::P256}.verify(message, signature);
        EXPECT_EQ(static_cast<bool>(compressed), static_cast<bool>(result));
        return static_cast<bool>(result);
    });
    EXPECT_GT(counts.cases, 0);
    EXPECT_GT(counts.valid, 0);
}

// The fixed r||s form is never a signature under the rule (it takes DER
// only); the conversion to DER must keep the suite's verdict on each case.
TEST(Wycheproof, EcdsaP256FixedFormIsRefusedButConvertsFaithfully) {
    const auto suite = load_vectors("ecdsa_secp256r1_sha256_p1363_test.json");
    const auto counts = for_each_case(suite, [](const nlohmann::json& group, const nlohmann::json& test) {
        const Bytes key = unhex(group["publicKey"]["uncompressed"]);
        const Bytes message = unhex(test["msg"]);
        const Bytes signature = unhex(test["sig"]);
        EXPECT_THAT((PublicKey{key, KeyAlgorithm::P256}.verify(message, signature)),
                    ErrorIs(ErrorKind::DidSignatureInvalid, "DID document signature invalid: signature error"));
        if (signature.size() != base::p256::kFixedSignatureSize) return false;
        base::p256::FixedSignature fixed{};
        std::copy(signature.begin(), signature.end(), fixed.begin());
        const Bytes der = base::p256::fixed_to_der(fixed);
        EXPECT_EQ(base::p256::der_to_fixed(der), fixed);
        const bool accepted = static_cast<bool>(PublicKey{key, KeyAlgorithm::P256}.verify(message, der));
        EXPECT_EQ(static_cast<bool>(base::p256::verify_fixed(key, message, signature)), accepted);
        return accepted;
    });
    EXPECT_GT(counts.valid, 0);
    EXPECT_GT(counts.cases, counts.valid);
}

}  // namespace
}  // namespace orvane::core
