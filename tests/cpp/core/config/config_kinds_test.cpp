// The three ways a configuration's enumeration texts are read, side by side:
// TOML takes the exact texts, the environment and the Python constructors
// fold A to Z and take their own aliases, and no table leaks into another.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/config/config.hpp"

namespace orvane::core {
namespace {

// kind_text gives each enumerator's TOML spelling; kind_from_toml_text is its exact-case inverse,
// so the capitalised "Authoritative" is refused.
TEST(ConfigKinds, TextsAreTheTomlNamesInDeclarationOrder) {
    EXPECT_EQ(kind_text(DidMethodKind::Key), "key");
    EXPECT_EQ(kind_text(DidMethodKind::Indy), "indy");
    EXPECT_EQ(kind_text(KeyAlgorithmKind::P256), "p256");
    EXPECT_EQ(kind_text(CheqdNetworkKind::Testnet), "testnet");
    EXPECT_EQ(kind_text(SignerBackendKind::AzureKeyVault), "azure_key_vault");
    EXPECT_EQ(kind_text(SignerBackendKind::Pkcs11), "pkcs11");
    EXPECT_EQ(kind_text(TrustLevelKind::SelfAsserted), "self_asserted");
    EXPECT_EQ(kind_from_toml_text<TrustLevelKind>("authoritative"), TrustLevelKind::Authoritative);
    EXPECT_EQ(kind_from_toml_text<TrustLevelKind>("Authoritative"), std::nullopt);
}

// Which rule accepts a key-algorithm text, and as what.
TEST(ConfigKinds, EachRuleHasItsOwnKeyAlgorithmSpellings) {
    // Shorthand for "this rule rejects the text".
    constexpr std::optional<KeyAlgorithmKind> none;
    // Each row gives one text and what the TOML, environment and Python readers each make of it.
    const struct {
        std::string_view text;
        std::optional<KeyAlgorithmKind> toml, env, python;
    } cases[] = {
        {"ed25519", KeyAlgorithmKind::Ed25519, KeyAlgorithmKind::Ed25519, KeyAlgorithmKind::Ed25519},
        {"p256", KeyAlgorithmKind::P256, KeyAlgorithmKind::P256, KeyAlgorithmKind::P256},
        {"P256", none, KeyAlgorithmKind::P256, KeyAlgorithmKind::P256},
        {"p-256", none, KeyAlgorithmKind::P256, KeyAlgorithmKind::P256},
        {"secp256r1", none, none, KeyAlgorithmKind::P256},
        {"SECP256R1", none, none, KeyAlgorithmKind::P256},
        {"Ed25519", none, KeyAlgorithmKind::Ed25519, KeyAlgorithmKind::Ed25519},
        {"ed-25519", none, none, none},
        {" p256", none, none, none},
        {"", none, none, none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // TOML accepts only the exact lower-case names, with no aliases.
        EXPECT_EQ(kind_from_toml_text<KeyAlgorithmKind>(c.text), c.toml);
        // The environment folds A to Z and takes p-256 but not secp256r1.
        EXPECT_EQ(key_algorithm_from_env(c.text), c.env);
        // The Python reader returns a value-or-error; only whether it holds a value is compared
        // here, and its error texts are tested further down.
        const auto python = key_algorithm_from_python(c.text);
        EXPECT_EQ(python ? std::optional(*python) : none, c.python);
    }
}

// The hyphenated self-asserted belongs to the Python reader alone; the environment folds case but
// does not map hyphens.
TEST(ConfigKinds, EachRuleHasItsOwnTrustLevelSpellings) {
    constexpr std::optional<TrustLevelKind> none;
    const struct {
        std::string_view text;
        std::optional<TrustLevelKind> toml, env, python;
    } cases[] = {
        {"self_asserted", TrustLevelKind::SelfAsserted, TrustLevelKind::SelfAsserted, TrustLevelKind::SelfAsserted},
        {"self-asserted", none, none, TrustLevelKind::SelfAsserted},
        {"Self-Asserted", none, none, TrustLevelKind::SelfAsserted},
        {"VERIFIED", none, TrustLevelKind::Verified, TrustLevelKind::Verified},
        {"unverified", TrustLevelKind::Unverified, TrustLevelKind::Unverified, TrustLevelKind::Unverified},
        {"trusted", none, none, none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(kind_from_toml_text<TrustLevelKind>(c.text), c.toml);
        EXPECT_EQ(trust_level_from_env(c.text), c.env);
        const auto python = trust_level_from_python(c.text);
        EXPECT_EQ(python ? std::optional(*python) : none, c.python);
    }
}

// Every signer alias, including the lower-case forms of the environment's mixed-case ones, is
// known to the environment reader and refused by TOML.
TEST(ConfigKinds, TheSignerAliasesAreTheEnvironmentsAlone) {
    for (const std::string_view alias : {"aws-kms", "kms", "gcp-kms", "gcp", "cloud_kms", "azure", "pkcs#11", "hsm"}) {
        SCOPED_TRACE(alias);
        EXPECT_NE(signer_backend_from_env(alias), std::nullopt);
        EXPECT_EQ(kind_from_toml_text<SignerBackendKind>(alias), std::nullopt);
    }
}

// A Python reader's error quotes the text after folding only A to Z, then lists the valid names;
// no trimming is done, as ' key' shows.
TEST(ConfigKinds, PythonRulesReportTheLowerCasedText) {
    const struct {
        std::string error;
        std::string expected;
    } cases[] = {
        {did_method_from_python("Foo").error(), "unknown DID method 'foo' (expected 'key', 'web', 'cheqd', or 'indy')"},
        {did_method_from_python("").error(), "unknown DID method '' (expected 'key', 'web', 'cheqd', or 'indy')"},
        {did_method_from_python(" key").error(),
         "unknown DID method ' key' (expected 'key', 'web', 'cheqd', or 'indy')"},
        // Only A to Z fold; other letters stay as given.
        {did_method_from_python("WÉB").error(), "unknown DID method 'wÉb' (expected 'key', 'web', 'cheqd', or 'indy')"},
        {key_algorithm_from_python("RSA").error(), "unknown key algorithm 'rsa' (expected 'ed25519' or 'p256')"},
        {cheqd_network_from_python("DevNet").error(),
         "unknown cheqd network 'devnet' (expected 'mainnet' or 'testnet')"},
        {trust_level_from_python("Trusted").error(),
         "unknown trust level 'trusted' (expected 'unverified', 'self_asserted', 'verified', or 'authoritative')"},
    };
    // Each error must match its expected text character for character.
    for (const auto& c : cases) EXPECT_EQ(c.error, c.expected);
    // Successful Python reads fold case too: WEB, InDy and MainNet are accepted.
    EXPECT_EQ(did_method_from_python("WEB").value(), DidMethodKind::Web);
    EXPECT_EQ(did_method_from_python("InDy").value(), DidMethodKind::Indy);
    EXPECT_EQ(cheqd_network_from_python("MainNet").value(), CheqdNetworkKind::Mainnet);
}

}  // namespace
}  // namespace orvane::core
