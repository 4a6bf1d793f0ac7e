// The configuration from OV_ variables, given explicitly: each variable sets
// its one field, and a value that cannot be used changes nothing.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/config/config.hpp"
#include "support/core_matchers.hpp"

namespace orvane::core {
namespace {

using fixtures::ErrorIs;
using fixtures::Succeeds;

using Variables = std::map<std::string, std::string, std::less<>>;

// Feeds OrvaneConfig::from_env a lookup over the map; a name not in the map answers nullopt,
// standing for an unset variable. The map's transparent std::less<> lets find take the string_view
// name directly.
OrvaneConfig from(const Variables& variables) {
    return OrvaneConfig::from_env([&](std::string_view name) -> std::optional<std::string> {
        const auto found = variables.find(name);
        if (found == variables.end()) return std::nullopt;
        return found->second;
    });
}

// Shortcut for a configuration read from a single variable.
OrvaneConfig from(const std::string& name, const std::string& value) { return from(Variables{{name, value}}); }

TEST(ConfigEnv, NoVariablesGiveTheDefaultsOfAnEmptyDocument) {
    // With no variables set, the result equals both a default-constructed configuration and one
    // parsed from an empty TOML document, so all three sources share their defaults.
    EXPECT_EQ(from(Variables{}), OrvaneConfig{});
    EXPECT_EQ(from(Variables{}), OrvaneConfig::from_toml_str("").value());
}

// The lookup records every name it is asked for and answers none, so any change in the number,
// spelling or order of variables read fails here.
TEST(ConfigEnv, TheThirteenVariablesAreAskedForInOrder) {
    std::vector<std::string> asked;
    OrvaneConfig::from_env([&](std::string_view name) -> std::optional<std::string> {
        asked.emplace_back(name);
        return std::nullopt;
    });
    EXPECT_EQ(asked, (std::vector<std::string>{"OV_DID_METHOD", "OV_KEY_ALGORITHM", "OV_WEB_HOST", "OV_WEB_PATH",
                                               "OV_CHEQD_NETWORK", "OV_INDY_NAMESPACE", "OV_DELEGATION_MAX_DEPTH",
                                               "OV_DELEGATION_TTL_SECS", "OV_DELEGATION_MAX_TTL", "OV_TRUST_MIN_LEVEL",
                                               "OV_SIGNER_BACKEND", "OV_SIGNER_KEY_ID", "OV_SIGNER_REGION"}));
}

// Each of the thirteen variables is set at once, alongside near-miss names that must be ignored.
TEST(ConfigEnv, EveryVariableSetsItsField) {
    const OrvaneConfig config = from(Variables{
        {"OV_DID_METHOD", "indy"},
        {"OV_KEY_ALGORITHM", "p256"},
        {"OV_WEB_HOST", "Example.COM"},
        {"OV_WEB_PATH", " a/b "},
        {"OV_CHEQD_NETWORK", "mainnet"},
        {"OV_INDY_NAMESPACE", "sovrin"},
        {"OV_DELEGATION_MAX_DEPTH", "9"},
        {"OV_DELEGATION_TTL_SECS", "999999"},
        {"OV_DELEGATION_MAX_TTL", "10"},
        {"OV_TRUST_MIN_LEVEL", "authoritative"},
        {"OV_SIGNER_BACKEND", "azure_key_vault"},
        {"OV_SIGNER_KEY_ID", "key-1"},
        {"OV_SIGNER_REGION", ""},
        // Other spellings of the names, and other prefixes, are not read.
        {"ov_did_method", "web"},
        {"OV_DELEGATION_DEPTH", "1"},
        {"ORVANE_DID_METHOD", "web"},
        {"OV_IDP_ISSUER", "https://login.example"},
    });
    // Texts as they stand; no value is checked against another.
    EXPECT_EQ(config.identity, (IdentityConfig{DidMethodKind::Indy, KeyAlgorithmKind::P256, "Example.COM", " a/b ",
                                               CheqdNetworkKind::Mainnet, "sovrin"}));
    // A maximum lifetime of 10 below a default of 999999 is taken as given.
    EXPECT_EQ(config.delegation, (DelegationConfig{9, 999999, 10}));
    EXPECT_EQ(config.trust.minimum_trust_level, TrustLevelKind::Authoritative);
    // An empty OV_SIGNER_REGION makes the region present as an empty text, not absent.
    EXPECT_EQ(config.signer, (SignerConfig{SignerBackendKind::AzureKeyVault, "key-1", ""}));
    // No variable fills the provider list, so OV_IDP_ISSUER leaves it empty.
    EXPECT_TRUE(config.idp.empty());
}

// Each case sets one variable; its expected result is the default configuration with at most one
// field changed, built by an immediately invoked lambda.
TEST(ConfigEnv, EnumerationsFoldAsciiCaseAndTakeTheirAliases) {
    const struct {
        const char* name;
        const char* value;
        OrvaneConfig expected;
    } cases[] = {
        {"OV_DID_METHOD", "WEB",
         [] {
             OrvaneConfig c;
             c.identity.did_method = DidMethodKind::Web;
             return c;
         }()},
        {"OV_DID_METHOD", "Cheqd",
         [] {
             OrvaneConfig c;
             c.identity.did_method = DidMethodKind::Cheqd;
             return c;
         }()},
        {"OV_KEY_ALGORITHM", "P-256",
         [] {
             OrvaneConfig c;
             c.identity.key_algorithm = KeyAlgorithmKind::P256;
             return c;
         }()},
        {"OV_KEY_ALGORITHM", "ED25519", OrvaneConfig{}},
        {"OV_CHEQD_NETWORK", "MainNet",
         [] {
             OrvaneConfig c;
             c.identity.cheqd_network = CheqdNetworkKind::Mainnet;
             return c;
         }()},
        {"OV_CHEQD_NETWORK", "TESTNET",
         [] {
             OrvaneConfig c;
             c.identity.cheqd_network = CheqdNetworkKind::Testnet;
             return c;
         }()},
        {"OV_TRUST_MIN_LEVEL", "Verified",
         [] {
             OrvaneConfig c;
             c.trust.minimum_trust_level = TrustLevelKind::Verified;
             return c;
         }()},
        {"OV_TRUST_MIN_LEVEL", "UNVERIFIED",
         [] {
             OrvaneConfig c;
             c.trust.minimum_trust_level = TrustLevelKind::Unverified;
             return c;
         }()},
        {"OV_SIGNER_BACKEND", "HSM",
         [] {
             // HSM and PKCS#11 both lead to SignerBackendKind::Pkcs11 once folded to lower case.
             OrvaneConfig c;
             c.signer.backend = SignerBackendKind::Pkcs11;
             return c;
         }()},
        {"OV_SIGNER_BACKEND", "PKCS#11",
         [] {
             OrvaneConfig c;
             c.signer.backend = SignerBackendKind::Pkcs11;
             return c;
         }()},
        {"OV_SIGNER_BACKEND", "Cloud_KMS",
         [] {
             // Cloud_KMS, gcp and GCP-KMS all lead to SignerBackendKind::GcpKms.
             OrvaneConfig c;
             c.signer.backend = SignerBackendKind::GcpKms;
             return c;
         }()},
        {"OV_SIGNER_BACKEND", "gcp",
         [] {
             OrvaneConfig c;
             c.signer.backend = SignerBackendKind::GcpKms;
             return c;
         }()},
        {"OV_SIGNER_BACKEND", "GCP-KMS",
         [] {
             OrvaneConfig c;
             c.signer.backend = SignerBackendKind::GcpKms;
             return c;
         }()},
        {"OV_SIGNER_BACKEND", "azure",
         [] {
             OrvaneConfig c;
             c.signer.backend = SignerBackendKind::AzureKeyVault;
             return c;
         }()},
        {"OV_SIGNER_BACKEND", "KMS",
         [] {
             // KMS with no qualifier leads to SignerBackendKind::AwsKms, as does aws-kms.
             OrvaneConfig c;
             c.signer.backend = SignerBackendKind::AwsKms;
             return c;
         }()},
        {"OV_SIGNER_BACKEND", "aws-kms",
         [] {
             OrvaneConfig c;
             c.signer.backend = SignerBackendKind::AwsKms;
             return c;
         }()},
        // What no table holds leaves the default, silently.
        {"OV_DID_METHOD", " web", OrvaneConfig{}},
        {"OV_DID_METHOD", "did:web", OrvaneConfig{}},
        {"OV_DID_METHOD", "", OrvaneConfig{}},
        {"OV_KEY_ALGORITHM", "secp256r1", OrvaneConfig{}},
        {"OV_KEY_ALGORITHM", "p256\n", OrvaneConfig{}},
        {"OV_CHEQD_NETWORK", "main", OrvaneConfig{}},
        {"OV_TRUST_MIN_LEVEL", "self-asserted", OrvaneConfig{}},
        {"OV_TRUST_MIN_LEVEL", "verifed", OrvaneConfig{}},
        {"OV_SIGNER_BACKEND", "vault", OrvaneConfig{}},
        // Only A to Z fold: the Kelvin sign is not a k.
        {"OV_DID_METHOD",
         "\xe2\x84\xaa"
         "ey",
         OrvaneConfig{}},
    };
    // SCOPED_TRACE tags any failure with name=value, so a broken row is identifiable among the
    // many cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        EXPECT_EQ(from(c.name, c.value), c.expected);
    }
}

// The accepted form is an optional single plus followed only by ASCII digits, with any number of
// leading zeros, whose value fits the field. For a u32 depth, 4294967295 (2^32 − 1) is kept and
// 4294967296 falls back to the default.
TEST(ConfigEnv, IntegersAreDigitsWithAnOptionalPlusWithinRange) {
    const struct {
        const char* value;
        std::uint32_t depth;
    } depths[] = {
        {"+7", 7},
        {"007", 7},
        {"0", 0},
        {"4294967295", 4294967295u},
        {"+0000000000000000000000000000000000012", 12},
        // Each of these leaves the default of 3.
        {"-1", 3},
        {"4294967296", 3},
        {"7 ", 3},
        {" 7", 3},
        {"0x10", 3},
        {"", 3},
        {"+", 3},
        {"++7", 3},
        {"+-7", 3},
        {"-0", 3},
        {"7.0", 3},
        {"1e3", 3},
        {"\xd9\xa7", 3},  // an Arabic-Indic seven
    };
    // Each row is read on its own through OV_DELEGATION_MAX_DEPTH, whose default depth is 3.
    for (const auto& d : depths) {
        SCOPED_TRACE(d.value);
        EXPECT_EQ(from("OV_DELEGATION_MAX_DEPTH", d.value).delegation.max_depth, d.depth);
    }
    // The u64 bound 18446744073709551615 (2^64 − 1) is accepted; one more, or any longer number,
    // leaves the default of 3600.
    EXPECT_EQ(from("OV_DELEGATION_TTL_SECS", "18446744073709551615").delegation.default_ttl_secs, UINT64_MAX);
    EXPECT_EQ(from("OV_DELEGATION_TTL_SECS", "18446744073709551616").delegation.default_ttl_secs, 3600u);
    EXPECT_EQ(from("OV_DELEGATION_TTL_SECS", "99999999999999999999999").delegation.default_ttl_secs, 3600u);
    // Plus and leading zeros work for the u64 fields too: +000086400 reads as 86400.
    EXPECT_EQ(from("OV_DELEGATION_MAX_TTL", "+000086400").delegation.max_ttl_secs, 86400u);
    EXPECT_EQ(from("OV_DELEGATION_MAX_TTL", "0").delegation.max_ttl_secs, 0u);
}

// Each value contains bytes that are not valid UTF-8; the variable is then ignored entirely, even
// where its leading part would have parsed.
TEST(ConfigEnv, ValuesThatAreNotTextChangeNothing) {
    EXPECT_EQ(from("OV_WEB_HOST", "caf\xe9"), OrvaneConfig{});
    EXPECT_EQ(from("OV_DID_METHOD", "web\xff"), OrvaneConfig{});
    EXPECT_EQ(from("OV_DELEGATION_MAX_DEPTH", "7\xc0"), OrvaneConfig{});
}

// from_env does not call validate(); validation is a separate step the caller runs on the result.
TEST(ConfigEnv, ResultsAreNotValidatedButCanBe) {
    // An empty host is present, so the web method is satisfied.
    const OrvaneConfig web = from(Variables{{"OV_DID_METHOD", "web"}, {"OV_WEB_HOST", ""}});
    EXPECT_EQ(web.identity.web_host, "");
    // An empty host satisfies the web method because only the host's presence is checked.
    EXPECT_THAT(web.validate(), Succeeds());

    const OrvaneConfig indy = from("OV_DID_METHOD", "indy");
    // Choosing indy without a namespace loads fine and only fails on validate().
    EXPECT_THAT(indy.validate(), ErrorIs(ErrorKind::MissingField, "missing required field: identity.indy_namespace"));

    // A host alone does not change the method.
    const OrvaneConfig host_only = from("OV_WEB_HOST", "example.com");
    // Setting only OV_WEB_HOST leaves the method at its default, Key, which needs no host.
    EXPECT_EQ(host_only.identity.did_method, DidMethodKind::Key);
    EXPECT_THAT(host_only.validate(), Succeeds());

    const OrvaneConfig cheqd = from("OV_DID_METHOD", "cheqd");
    // No network variable leaves cheqd_network absent; build_did_method then fills in testnet.
    EXPECT_EQ(cheqd.identity.cheqd_network, std::nullopt);
    EXPECT_EQ(std::get<DidCheqd>(cheqd.identity.build_did_method().value()).network, CheqdNetwork::Testnet);
}

}  // namespace
}  // namespace orvane::core
