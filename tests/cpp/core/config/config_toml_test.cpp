// Reading the configuration from TOML: sections and their defaults, the
// required keys of a present section, the positional and tagged forms, the
// causes of each fault and the report that points at it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/config/config.hpp"
#include "support/core_matchers.hpp"

namespace orvane::core {
namespace {

using fixtures::ErrorIs;
using fixtures::Succeeds;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Every parse failure starts with the MalformedClaims prefix followed by this parser's own prefix.
constexpr std::string_view kPrefix = "malformed credential claims: TOML parse error: ";

// Parses a document that must succeed, reporting the text on failure, and falls back to the
// default so the caller's checks still run.
OrvaneConfig load(std::string_view text) {
    auto config = OrvaneConfig::from_toml_str(text);
    EXPECT_THAT(config, Succeeds()) << text;
    return config ? *config : OrvaneConfig{};
}

// The error message of a document that must fail.
std::string failure(std::string_view text) {
    // Returns the message of a document that must fail, or an empty text if it unexpectedly
    // parsed.
    auto config = OrvaneConfig::from_toml_str(text);
    EXPECT_THAT(config, ErrorIs(ErrorKind::MalformedClaims, StartsWith(std::string(kPrefix)))) << text;
    return config ? std::string() : config.error().message();
}

// The cause is the report's last line.
std::string cause_of(std::string_view text) {
    // A message that is too short or lacks a final newline is returned whole.
    const std::string message = failure(text);
    if (message.size() < 2 || message.back() != '\n') return message;
    // The search starts before the final newline, so it finds the one ending the previous line.
    // For "…^^^\nmissing field `x`\n" the substring is "missing field `x`". With no earlier
    // newline, npos + 1 wraps to 0 and the whole message less its newline is returned.
    const std::size_t start = message.rfind('\n', message.size() - 2);
    return message.substr(start + 1, message.size() - start - 2);
}

// Fixes each default a document without the section must reproduce.
TEST(ConfigToml, DocumentsWithoutOurSectionsGiveTheDefaults) {
    const OrvaneConfig defaults;
    EXPECT_EQ(defaults.identity.did_method, DidMethodKind::Key);
    EXPECT_EQ(defaults.identity.key_algorithm, KeyAlgorithmKind::Ed25519);
    EXPECT_EQ(defaults.identity.web_host, std::nullopt);
    EXPECT_EQ(defaults.identity.web_path, std::nullopt);
    EXPECT_EQ(defaults.identity.cheqd_network, std::nullopt);
    EXPECT_EQ(defaults.identity.indy_namespace, std::nullopt);
    EXPECT_EQ(defaults.delegation.max_depth, 3u);
    EXPECT_EQ(defaults.delegation.default_ttl_secs, 3600u);
    EXPECT_EQ(defaults.delegation.max_ttl_secs, 86400u);
    EXPECT_EQ(defaults.trust.minimum_trust_level, TrustLevelKind::SelfAsserted);
    EXPECT_EQ(defaults.signer.backend, SignerBackendKind::Software);
    EXPECT_EQ(defaults.signer.key_id, std::nullopt);
    EXPECT_EQ(defaults.signer.region, std::nullopt);
    EXPECT_TRUE(defaults.idp.empty());

    // None of these documents sets a field: unknown keys and tables are skipped, an empty section
    // or empty inline table takes its defaults, and an empty array reads positionally for a
    // section whose fields are all optional.
    const char* const documents[] = {
        "",
        "# nothing but a comment\n",
        "\r\n\r\n",
        "title = 'other'\n[server]\nport = 8080\nnested = [1, [2.5, {a = 1979-05-27}]]\n",
        "[identity]\n",
        "[signer]\n",
        "identity = {}\nsigner = []\n",
        "idp = []\n",
        "[identity]\nunknown = { whatever = [true] }\n[signer]\nzone = 5\n",
        "Identity = 5\nDELEGATION = 'x'\n",  // key names are case-sensitive
    };
    // Each document must load to exactly the defaults.
    for (const char* text : documents) {
        SCOPED_TRACE(text);
        EXPECT_EQ(load(text), defaults);
    }
}

// Sets every field, with text values chosen to show they are kept unchanged.
TEST(ConfigToml, EveryFieldFromTables) {
    const OrvaneConfig config = load(R"(
[identity]
did_method = "cheqd"
key_algorithm = "p256"
web_host = " Example.COM "
web_path = ""
cheqd_network = "mainnet"
indy_namespace = "sovrin:staging"

[delegation]
max_depth = 0
default_ttl_secs = 999999
max_ttl_secs = 10

[trust]
minimum_trust_level = "authoritative"

[signer]
backend = "azure_key_vault"
key_id = "key-1"
region = "westeurope"

[[idp]]
issuer = "https://login.example"
audience = "orvane"

[[idp]]
issuer = "https://id.example"
audience = "agents"
jwks_ttl_secs = 9223372036854775807
trust_level = "verified"
discovery_url = "https://id.example/.well-known/openid-configuration"
)");
    // Texts stay exactly as written; an empty one is present.
    EXPECT_EQ(config.identity.did_method, DidMethodKind::Cheqd);
    EXPECT_EQ(config.identity.key_algorithm, KeyAlgorithmKind::P256);
    // Surrounding spaces and mixed case in the host survive.
    EXPECT_EQ(config.identity.web_host, " Example.COM ");
    EXPECT_EQ(config.identity.web_path, "");
    EXPECT_EQ(config.identity.cheqd_network, CheqdNetworkKind::Mainnet);
    EXPECT_EQ(config.identity.indy_namespace, "sovrin:staging");
    // No relation between the limits is enforced.
    EXPECT_EQ(config.delegation, (DelegationConfig{0, 999999, 10}));
    EXPECT_EQ(config.trust.minimum_trust_level, TrustLevelKind::Authoritative);
    EXPECT_EQ(config.signer, (SignerConfig{SignerBackendKind::AzureKeyVault, "key-1", "westeurope"}));
    ASSERT_EQ(config.idp.size(), 2u);
    // A provider with only issuer and audience gets a key-set lifetime of 3600, self_asserted and
    // no discovery URL.
    EXPECT_EQ(config.idp[0],
              (IdpConfig{"https://login.example", "orvane", 3600, TrustLevelKind::SelfAsserted, std::nullopt}));
    // 9223372036854775807 (2^63 − 1), the largest integer TOML can write, fits the u64 lifetime.
    EXPECT_EQ(config.idp[1], (IdpConfig{"https://id.example", "agents", 9223372036854775807u, TrustLevelKind::Verified,
                                        "https://id.example/.well-known/openid-configuration"}));
}

TEST(ConfigToml, EveryWayTomlWritesATableReadsTheSame) {
    // A web identity with a host, explicit delegation limits and two minimal providers; every
    // document below must load to exactly this.
    const OrvaneConfig expected = [] {
        OrvaneConfig c;
        c.identity.did_method = DidMethodKind::Web;
        c.identity.web_host = "example.com";
        c.delegation = {5, 600, 3600};
        c.idp = {IdpConfig{"a", "b", 3600, TrustLevelKind::SelfAsserted, std::nullopt},
                 IdpConfig{"c", "d", 3600, TrustLevelKind::SelfAsserted, std::nullopt}};
        return c;
    }();
    // Tables, dotted keys with inline tables, positional arrays and tagged enumerations all
    // describe the same configuration. The inline provider with audience before issuer shows that
    // fields are matched by name, not position.
    const char* const documents[] = {
        "[identity]\ndid_method = 'web'\nweb_host = 'example.com'\n"
        "[delegation]\nmax_depth = 5\ndefault_ttl_secs = 600\nmax_ttl_secs = 3600\n"
        "[[idp]]\nissuer = 'a'\naudience = 'b'\n[[idp]]\nissuer = 'c'\naudience = 'd'\n",
        // Dotted keys and inline tables.
        "identity.did_method = 'web'\nidentity.web_host = 'example.com'\n"
        "delegation = { max_depth = 5, default_ttl_secs = 600, max_ttl_secs = 3600 }\n"
        "idp = [{ issuer = 'a', audience = 'b' }, { audience = 'd', issuer = 'c' }]\n",
        // The positional form: values in declaration order.
        "identity = ['web', 'ed25519', 'example.com']\ndelegation = [5, 600, 3600]\nidp = [['a', 'b'], ['c', 'd']]\n",
        // Tagged tables for enumerations.
        "[identity]\ndid_method = { web = {} }\nweb_host = 'example.com'\nkey_algorithm = { ed25519 = {} }\n"
        "[delegation]\nmax_ttl_secs = 3600\ndefault_ttl_secs = 600\nmax_depth = 5\n"
        "[trust]\nminimum_trust_level = { self_asserted = {} }\n"
        "[[idp]]\nissuer = 'a'\naudience = 'b'\ntrust_level = { self_asserted = {} }\n"
        "[[idp]]\nissuer = 'c'\naudience = 'd'\n",
    };
    // Each spelling in turn must load to the shared expected value.
    for (const char* text : documents) {
        SCOPED_TRACE(text);
        EXPECT_EQ(load(text), expected);
    }
}

// In the positional form, values fill fields in declaration order, missing trailing optional
// fields take their defaults and extra elements are skipped.
TEST(ConfigToml, PositionalFormsTakeDefaultsAndIgnoreSpareValues) {
    // A fourth element is not even looked at.
    EXPECT_EQ(load("delegation = [1, 2, 3, 'spare', {x = 1}]").delegation, (DelegationConfig{1, 2, 3}));
    // All signer fields are optional, so an empty array gives the default signer.
    EXPECT_EQ(load("signer = []").signer, SignerConfig{});
    EXPECT_EQ(load("signer = ['pkcs11']").signer,
              (SignerConfig{SignerBackendKind::Pkcs11, std::nullopt, std::nullopt}));
    // The 7 after the trust level is a second element of a one-field section and is skipped.
    EXPECT_EQ(load("trust = ['unverified', 7]").trust.minimum_trust_level, TrustLevelKind::Unverified);
    // Provider entries take their fields in the order issuer, audience, key-set lifetime, trust
    // level, discovery URL, each entry as far as it goes.
    const OrvaneConfig idp = load("idp = [['i', 'a'], ['j', 'b', 60, 'authoritative', 'https://d'], ['k', 'c', 1]]");
    ASSERT_EQ(idp.idp.size(), 3u);
    EXPECT_EQ(idp.idp[0], (IdpConfig{"i", "a", 3600, TrustLevelKind::SelfAsserted, std::nullopt}));
    EXPECT_EQ(idp.idp[1], (IdpConfig{"j", "b", 60, TrustLevelKind::Authoritative, "https://d"}));
    EXPECT_EQ(idp.idp[2], (IdpConfig{"k", "c", 1, TrustLevelKind::SelfAsserted, std::nullopt}));
    // An optional text given positionally is present, empty or not.
    const IdentityConfig identity = load("identity = ['indy', 'p256', '', 'path', 'testnet', 'ns']").identity;
    EXPECT_EQ(identity, (IdentityConfig{DidMethodKind::Indy, KeyAlgorithmKind::P256, "", "path",
                                        CheqdNetworkKind::Testnet, "ns"}));
}

// An enumeration may be a text or a table whose single key is the variant and whose value is an
// empty table; a header such as [identity.cheqd_network.testnet] builds the same table.
TEST(ConfigToml, EnumerationsTakeTheirTextsAndTaggedTables) {
    EXPECT_EQ(load("identity.key_algorithm = { p256 = {} }").identity.key_algorithm, KeyAlgorithmKind::P256);
    EXPECT_EQ(load("[identity.cheqd_network.testnet]").identity.cheqd_network, CheqdNetworkKind::Testnet);
    const struct {
        std::string_view text;
        SignerBackendKind backend;
    } backends[] = {
        {"software", SignerBackendKind::Software}, {"aws_kms", SignerBackendKind::AwsKms},
        {"gcp_kms", SignerBackendKind::GcpKms},    {"azure_key_vault", SignerBackendKind::AzureKeyVault},
        {"pkcs11", SignerBackendKind::Pkcs11},
    };
    // Each backend must read the same whether written as a text or as a tagged table.
    for (const auto& b : backends) {
        SCOPED_TRACE(b.text);
        EXPECT_EQ(load("signer.backend = '" + std::string(b.text) + "'").signer.backend, b.backend);
        EXPECT_EQ(load("signer.backend = { " + std::string(b.text) + " = {} }").signer.backend, b.backend);
    }
}

// A report is the header with line and column, a gutter, the source line, carets under the faulty
// span and the cause. A missing field points at its table header, so the 12 characters of
// "[delegation]" get 12 carets.
TEST(ConfigToml, AMissingRequiredKeyIsReportedInFull) {
    EXPECT_THAT(OrvaneConfig::from_toml_str("[delegation]\nmax_depth = 5\n"),
                ErrorIs(ErrorKind::MalformedClaims,
                        "malformed credential claims: TOML parse error: TOML parse error at line 1, column 1\n"
                        "  |\n"
                        "1 | [delegation]\n"
                        "  | ^^^^^^^^^^^^\n"
                        "missing field `default_ttl_secs`\n"));
}

// Columns start at 1: "did_method = " is 13 characters, so the value starts at column 14, and its
// 5 carets cover the quotes too.
TEST(ConfigToml, ReportsPointAtTheFaultyValue) {
    EXPECT_EQ(failure("[identity]\ndid_method = \"Web\"\n"),
              std::string(kPrefix) +
                  "TOML parse error at line 2, column 14\n"
                  "  |\n"
                  "2 | did_method = \"Web\"\n"
                  "  |              ^^^^^\n"
                  "unknown variant `Web`, expected one of `key`, `web`, `cheqd`, `indy`\n");
    // A line number of two digits widens the gutter.
    EXPECT_EQ(failure("\n\n\n\n\n\n\n\n\n\n\n[delegation]\r\nmax_depth = 4294967296\r\n"),
              std::string(kPrefix) +
                  "TOML parse error at line 13, column 13\n"
                  "   |\n"
                  "13 | max_depth = 4294967296\n"
                  "   |             ^^^^^^^^^^\n"
                  "invalid value: integer `4294967296`, expected u32\n");
    // Columns count characters, not bytes.
    EXPECT_EQ(failure("identity = { web_path = \"\xc3\xa9\", web_host = 5 }"),
              std::string(kPrefix) +
                  "TOML parse error at line 1, column 41\n"
                  "  |\n"
                  "1 | identity = { web_path = \"\xc3\xa9\", web_host = 5 }\n"
                  "  |                                         ^\n"
                  "invalid type: integer `5`, expected a string\n");
    // A span that runs past its line is underlined to the line's end.
    EXPECT_EQ(failure("delegation = [\n  7,\n]\n"),
              std::string(kPrefix) +
                  "TOML parse error at line 1, column 14\n"
                  "  |\n"
                  "1 | delegation = [\n"
                  "  |              ^\n"
                  "invalid length 1, expected struct DelegationConfig with 3 elements\n");
    // A missing key of an array-of-tables entry points at its header.
    EXPECT_EQ(failure("[[idp]]\nissuer = 'a'\naudience = 'b'\n\n[[idp]]\naudience = 'c'\n"),
              std::string(kPrefix) +
                  "TOML parse error at line 5, column 1\n"
                  "  |\n"
                  "5 | [[idp]]\n"
                  "  | ^^^^^^^\n"
                  "missing field `issuer`\n");
    // In a tagged table, an unknown name is its key.
    EXPECT_EQ(failure("identity.key_algorithm = { p257 = {} }\n"),
              std::string(kPrefix) +
                  "TOML parse error at line 1, column 28\n"
                  "  |\n"
                  "1 | identity.key_algorithm = { p257 = {} }\n"
                  "  |                            ^^^^\n"
                  "unknown variant `p257`, expected `ed25519` or `p256`\n");
}

// Syntax faults come from the TOML reader, whose wording is its own; only the prefix and location
// are fixed. Here column 9 is the stray y.
TEST(ConfigToml, SyntaxFaultsCarryTheReadersOwnCause) {
    EXPECT_THAT(failure("a = \"x\" y\n"), StartsWith(std::string(kPrefix) + "TOML parse error at line 1, column 9\n"
                                                                            "  |\n"
                                                                            "1 | a = \"x\" y\n"
                                                                            "  |         ^\n"));
    // A duplicate key is TOML's fault, before any section is read.
    EXPECT_THAT(failure("[trust]\nminimum_trust_level = 'verified'\nminimum_trust_level = 'verified'\n"),
                StartsWith(std::string(kPrefix) + "TOML parse error at line 3, column "));
    // A fault at the end of the text points past its last line.
    EXPECT_THAT(failure("[identity]\nweb_host = \"unterminated"),
                StartsWith(std::string(kPrefix) + "TOML parse error at line 2, column 25\n"));
}

// When several required fields are missing, the first in declaration order is named (max_depth,
// then default_ttl_secs, then max_ttl_secs), whatever the document's own order.
TEST(ConfigToml, MissingRequiredKeysAreNamedInDeclarationOrder) {
    const struct {
        const char* text;
        const char* field;
    } cases[] = {
        {"[delegation]\nmax_depth = 5\nmax_ttl_secs = 10\n", "default_ttl_secs"},
        {"[delegation]\nmax_ttl_secs = 10\ndefault_ttl_secs = 5\n", "max_depth"},
        {"[delegation]\n", "max_depth"},
        {"delegation = {}\n", "max_depth"},
        {"delegation.max_depth = 1\ndelegation.default_ttl_secs = 1\n", "max_ttl_secs"},
        {"[trust]\n", "minimum_trust_level"},
        {"[trust]\nminimum = 'verified'\n", "minimum_trust_level"},
        {"[[idp]]\naudience = 'a'\n", "issuer"},
        {"[[idp]]\nissuer = 'i'\n", "audience"},
        {"[[idp]]\njwks_ttl_secs = 5\n", "issuer"},
        {"idp = [{ issuer = 'i', audience = 'a' }, { issuer = 'j' }]\n", "audience"},
    };
    // Only the report's last line, the cause, is compared.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(cause_of(c.text), "missing field `" + std::string(c.field) + "`");
    }
}

// Maps each kind of fault to its cause line: enumeration spellings and shapes, integer range and
// type, text type, section shape and positional length.
TEST(ConfigToml, EachFaultHasItsCause) {
    const struct {
        const char* text;
        const char* cause;
    } cases[] = {
        // Enumerations: exact texts only; the environment's and Python's other spellings fail here.
        {"identity.did_method = 'Web'", "unknown variant `Web`, expected one of `key`, `web`, `cheqd`, `indy`"},
        {"identity.did_method = 'did:web'", "unknown variant `did:web`, expected one of `key`, `web`, `cheqd`, `indy`"},
        {"identity.key_algorithm = 'p-256'", "unknown variant `p-256`, expected `ed25519` or `p256`"},
        {"identity.key_algorithm = 'P256'", "unknown variant `P256`, expected `ed25519` or `p256`"},
        {"identity.key_algorithm = 'secp256r1'", "unknown variant `secp256r1`, expected `ed25519` or `p256`"},
        {"identity.cheqd_network = 'Mainnet'", "unknown variant `Mainnet`, expected `mainnet` or `testnet`"},
        {"signer.backend = 'kms'",
         "unknown variant `kms`, expected one of `software`, `aws_kms`, `gcp_kms`, `azure_key_vault`, `pkcs11`"},
        {"trust.minimum_trust_level = 'self-asserted'",
         "unknown variant `self-asserted`, expected one of `unverified`, `self_asserted`, `verified`, "
         "`authoritative`"},
        {"idp = [{ issuer = 'i', audience = 'a', trust_level = 'Verified' }]",
         "unknown variant `Verified`, expected one of `unverified`, `self_asserted`, `verified`, `authoritative`"},
        {"identity.did_method = ''", "unknown variant ``, expected one of `key`, `web`, `cheqd`, `indy`"},
        // Enumerations of another shape.
        {"identity.key_algorithm = 5", "invalid type: integer `5`, expected string or table"},
        {"identity.key_algorithm = ['p256']", "invalid type: sequence, expected string or table"},
        {"identity.key_algorithm = {}", "invalid length 0, expected a table with one key"},
        {"identity.key_algorithm = { p256 = {}, ed25519 = {} }", "invalid length 2, expected a table with one key"},
        {"identity.key_algorithm = { p257 = {} }", "unknown variant `p257`, expected `ed25519` or `p256`"},
        {"identity.key_algorithm = { p256 = 1 }", "invalid type: integer `1`, expected an empty table"},
        {"identity.key_algorithm = { p256 = { x = 1 } }", "invalid length 1, expected an empty table"},
        // Integers.
        {"delegation = { max_depth = 4294967296, default_ttl_secs = 1, max_ttl_secs = 1 }",
         "invalid value: integer `4294967296`, expected u32"},
        {"delegation = { max_depth = -1, default_ttl_secs = 1, max_ttl_secs = 1 }",
         "invalid value: integer `-1`, expected u32"},
        {"delegation = { max_depth = 1, default_ttl_secs = -1, max_ttl_secs = 1 }",
         "invalid value: integer `-1`, expected u64"},
        {"delegation = { max_depth = 1, default_ttl_secs = 1, max_ttl_secs = -9223372036854775808 }",
         "invalid value: integer `-9223372036854775808`, expected u64"},
        {"idp = [{ issuer = 'i', audience = 'a', jwks_ttl_secs = -5 }]", "invalid value: integer `-5`, expected u64"},
        {"delegation = { max_depth = 1.5, default_ttl_secs = 1, max_ttl_secs = 1 }",
         "invalid type: floating point `1.5`, expected u32"},
        {"delegation = { max_depth = 1, default_ttl_secs = 3e3, max_ttl_secs = 1 }",
         "invalid type: floating point `3000.0`, expected u64"},
        {"delegation = { max_depth = 1, default_ttl_secs = 1, max_ttl_secs = inf }",
         "invalid type: floating point `inf`, expected u64"},
        {"delegation = { max_depth = '5', default_ttl_secs = 1, max_ttl_secs = 1 }",
         "invalid type: string \"5\", expected u32"},
        {"delegation = { max_depth = true, default_ttl_secs = 1, max_ttl_secs = 1 }",
         "invalid type: boolean `true`, expected u32"},
        // Texts.
        {"identity.web_host = 5", "invalid type: integer `5`, expected a string"},
        {"identity.web_host = false", "invalid type: boolean `false`, expected a string"},
        {"identity.web_host = ['a']", "invalid type: sequence, expected a string"},
        {"identity.web_host = { a = 'b' }", "invalid type: map, expected a string"},
        {"identity.web_host = 1979-05-27", "invalid type: date `1979-05-27`, expected a string"},
        {"identity.web_host = 07:32:00", "invalid type: time `07:32:00`, expected a string"},
        {"identity.web_host = 1979-05-27T07:32:00Z",
         "invalid type: datetime `1979-05-27T07:32:00Z`, expected a string"},
        {"idp = [{ issuer = 1, audience = 'a' }]", "invalid type: integer `1`, expected a string"},
        // Quoting shows exactly what was given.
        {"delegation = { max_depth = \"a\\\"b\\n\", default_ttl_secs = 1, max_ttl_secs = 1 }",
         "invalid type: string \"a\\\"b\\n\", expected u32"},
        // Sections and the provider list.
        {"identity = 'web'", "invalid type: string \"web\", expected struct IdentityConfig"},
        {"delegation = 5", "invalid type: integer `5`, expected struct DelegationConfig"},
        {"trust = true", "invalid type: boolean `true`, expected struct TrustConfig"},
        {"signer = 1.0", "invalid type: floating point `1.0`, expected struct SignerConfig"},
        {"[idp]\nissuer = 'i'\naudience = 'a'\n", "invalid type: map, expected a sequence"},
        {"idp = 'https://login.example'", "invalid type: string \"https://login.example\", expected a sequence"},
        {"idp = [1]", "invalid type: integer `1`, expected struct IdpConfig"},
        {"idp = [{ issuer = 'i', audience = 'a' }, 'j']", "invalid type: string \"j\", expected struct IdpConfig"},
        // An array of tables where one table belongs is read positionally.
        {"[[delegation]]\nmax_depth = 1\n", "invalid type: map, expected u32"},
        // Positional forms that stop before a required value.
        {"delegation = [7]", "invalid length 1, expected struct DelegationConfig with 3 elements"},
        {"delegation = []", "invalid length 0, expected struct DelegationConfig with 3 elements"},
        {"trust = []", "invalid length 0, expected struct TrustConfig with 1 element"},
        {"idp = [['i']]", "invalid length 1, expected struct IdpConfig with 5 elements"},
        // A given value is converted before the missing one is noticed.
        {"delegation = ['x']", "invalid type: string \"x\", expected u32"},
    };
    // Each document must fail with exactly its listed cause.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(cause_of(c.text), c.cause);
    }
}

TEST(ConfigToml, TheFirstFaultInDocumentOrderIsReported) {
    // toml++ keeps keys sorted by name; the document's order decides.
    EXPECT_EQ(cause_of("[identity]\nkey_algorithm = 'x'\ndid_method = 'y'\n"),
              "unknown variant `x`, expected `ed25519` or `p256`");
    // A fault in a section that comes first in the document wins over a later section's fault.
    EXPECT_EQ(cause_of("[trust]\nminimum_trust_level = 'nope'\n[delegation]\nmax_depth = -1\n"),
              "unknown variant `nope`, expected one of `unverified`, `self_asserted`, `verified`, `authoritative`");
    // A conversion fault is found before a missing key of the same table.
    EXPECT_EQ(cause_of("[delegation]\nmax_ttl_secs = 'x'\n"), "invalid type: string \"x\", expected u64");
    // An unknown key holding anything is no fault, wherever it stands.
    EXPECT_EQ(cause_of("zzz = 'ignored'\n[delegation]\nextra = [1, 'two']\nmax_depth = 1\n"),
              "missing field `default_ttl_secs`");
}

// A fault anywhere discards the whole result, including sections that read correctly before it.
TEST(ConfigToml, NoPartOfAFailedDocumentSurvives) {
    // Good sections before the fault change nothing: the whole read fails.
    EXPECT_THAT(OrvaneConfig::from_toml_str("[identity]\ndid_method = 'web'\n[trust]\n"),
                ErrorIs(ErrorKind::MalformedClaims, EndsWith("missing field `minimum_trust_level`\n")));
}

// Inputs built to strain the parser must come back as MalformedClaims errors rather than crash it
// or exhaust its stack.
TEST(ConfigToml, HostileDocumentsFailCleanly) {
    // Deep nesting, under a key the configuration skips and under one it reads.
    const std::string deep = std::string(5000, '[') + std::string(5000, ']');
    EXPECT_THAT(OrvaneConfig::from_toml_str("x = " + deep), ErrorIs(ErrorKind::MalformedClaims));
    EXPECT_THAT(OrvaneConfig::from_toml_str("delegation = " + deep), ErrorIs(ErrorKind::MalformedClaims));
    // 3000 nested inline tables under identity.
    std::string inline_tables = "identity = ";
    for (int i = 0; i < 3000; ++i) inline_tables += "{ a = ";
    inline_tables += "1" + std::string(3000, '}');
    EXPECT_THAT(OrvaneConfig::from_toml_str(inline_tables), ErrorIs(ErrorKind::MalformedClaims));
    // Bytes that are not text, and a NUL inside a line.
    EXPECT_THAT(OrvaneConfig::from_toml_str("web_host = \"\xff\"\n"), ErrorIs(ErrorKind::MalformedClaims));
    // The length-taking constructor keeps the NUL inside the 7 bytes, so it reaches the parser.
    EXPECT_THAT(OrvaneConfig::from_toml_str(std::string("a = 1\0\n", 7)), ErrorIs(ErrorKind::MalformedClaims));
    // Many providers are simply many providers.
    std::string many;
    // 2000 array-of-tables entries, each with a distinct issuer, must all load.
    for (int i = 0; i < 2000; ++i) many += "[[idp]]\nissuer = 'i" + std::to_string(i) + "'\naudience = 'a'\n";
    const OrvaneConfig config = load(many);
    ASSERT_EQ(config.idp.size(), 2000u);
    // The last entry sits at index 1999, so entries keep their document order.
    EXPECT_EQ(config.idp[1999].issuer, "i1999");
}

}  // namespace
}  // namespace orvane::core
