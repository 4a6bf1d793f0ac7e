// The configuration record's own operations: the DID method of the identity
// section and its check, the clamping of lifetimes, and loading from a file.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <variant>

#include "core/config/config.hpp"
#include "support/core_matchers.hpp"

namespace orvane::core {
namespace {

using fixtures::ErrorIs;
using fixtures::Succeeds;

// Builds an identity with only the method set and every optional field left absent.
IdentityConfig identity(DidMethodKind method) {
    IdentityConfig config;
    config.did_method = method;
    return config;
}

// build_did_method turns the configured kind into the matching alternative of the DID method
// variant, carrying the section's texts over.
TEST(ConfigModel, EachMethodBuildsItsDidMethod) {
    // The key method needs no other field.
    EXPECT_TRUE(std::holds_alternative<DidKey>(identity(DidMethodKind::Key).build_did_method().value()));

    IdentityConfig web = identity(DidMethodKind::Web);
    web.web_host = "Example.COM";
    auto built = web.build_did_method();
    ASSERT_THAT(built, Succeeds());
    // The host is passed on without case folding, and the path stays absent until one is set.
    EXPECT_EQ(std::get<DidWeb>(*built).host, "Example.COM");
    EXPECT_EQ(std::get<DidWeb>(*built).path, std::nullopt);
    web.web_path = "agents/a1";
    EXPECT_EQ(std::get<DidWeb>(web.build_did_method().value()).path, "agents/a1");

    // No network named: testnet, where a mistake costs nothing.
    IdentityConfig cheqd = identity(DidMethodKind::Cheqd);
    // A cheqd method is built with an empty unique id; no identifier is generated here.
    const DidCheqd unnamed = std::get<DidCheqd>(cheqd.build_did_method().value());
    EXPECT_EQ(unnamed.network, CheqdNetwork::Testnet);
    EXPECT_EQ(unnamed.unique_id, "");
    cheqd.cheqd_network = CheqdNetworkKind::Mainnet;
    // Naming a network overrides the testnet fallback, and naming testnet gives the same result as
    // naming none.
    EXPECT_EQ(std::get<DidCheqd>(cheqd.build_did_method().value()).network, CheqdNetwork::Mainnet);
    cheqd.cheqd_network = CheqdNetworkKind::Testnet;
    EXPECT_EQ(std::get<DidCheqd>(cheqd.build_did_method().value()).network, CheqdNetwork::Testnet);

    IdentityConfig indy = identity(DidMethodKind::Indy);
    indy.indy_namespace = "sovrin:staging";
    // The namespace is copied as written, colon included, and the unique id is again empty.
    const DidIndy ledger = std::get<DidIndy>(indy.build_did_method().value());
    EXPECT_EQ(ledger.namespace_name, "sovrin:staging");
    EXPECT_EQ(ledger.unique_id, "");
}

// validate() checks only the field the chosen DID method needs, and only its presence.
TEST(ConfigModel, ValidateChecksOnlyWhatTheMethodNeeds) {
    OrvaneConfig config;
    EXPECT_THAT(config.validate(), Succeeds());

    config.identity.did_method = DidMethodKind::Web;
    // validate() and build_did_method report the same MissingField error for a web method without
    // a host.
    EXPECT_THAT(config.validate(), ErrorIs(ErrorKind::MissingField, "missing required field: identity.web_host"));
    EXPECT_THAT(config.identity.build_did_method(),
                ErrorIs(ErrorKind::MissingField, "missing required field: identity.web_host"));
    // Presence is all that counts; the path is never needed.
    config.identity.web_host = "";
    EXPECT_THAT(config.validate(), Succeeds());

    config.identity.did_method = DidMethodKind::Indy;
    EXPECT_THAT(config.validate(), ErrorIs(ErrorKind::MissingField, "missing required field: identity.indy_namespace"));
    // An empty namespace is present, which is all indy needs.
    config.identity.indy_namespace = "";
    EXPECT_THAT(config.validate(), Succeeds());

    // Assigning a fresh identity clears the host and namespace set above; cheqd needs neither.
    config.identity = identity(DidMethodKind::Cheqd);
    EXPECT_THAT(config.validate(), Succeeds());

    // The other sections are not looked at, and validation changes nothing.
    config.delegation = {0, 999999, 10};
    config.idp.push_back(IdpConfig{});
    const OrvaneConfig before = config;
    EXPECT_THAT(config.validate(), Succeeds());
    // Comparing with a copy taken before shows validate() left the configuration unchanged.
    EXPECT_EQ(config, before);
}

TEST(ConfigModel, AWebDocumentWithoutHostLoadsAndFailsValidation) {
    // Loading alone does not validate, so a web document with no host still loads.
    auto loaded = OrvaneConfig::from_toml_str("[identity]\ndid_method = 'web'\n");
    ASSERT_THAT(loaded, Succeeds());
    EXPECT_THAT(loaded->validate(), ErrorIs(ErrorKind::MissingField, "missing required field: identity.web_host"));
    loaded = OrvaneConfig::from_toml_str("[identity]\ndid_method = 'web'\nweb_host = ''\n");
    ASSERT_THAT(loaded, Succeeds());
    EXPECT_THAT(loaded->validate(), Succeeds());
}

// clamp_ttl returns the smaller of the request and max_ttl_secs: 86401 → 86400, UINT64_MAX →
// 86400, 0 → 0, 100 → 100.
TEST(ConfigModel, ClampTtlCapsAtTheMaximumOnly) {
    const DelegationConfig delegation;  // max_ttl_secs 86400
    const struct {
        std::uint64_t requested, granted;
    } cases[] = {{100, 100}, {86400, 86400}, {86401, 86400}, {100000, 86400}, {0, 0}, {UINT64_MAX, 86400}};
    for (const auto& c : cases) EXPECT_EQ(delegation.clamp_ttl(c.requested), c.granted) << c.requested;
    // The default lifetime plays no part, and a maximum of 0 grants nothing.
    EXPECT_EQ((DelegationConfig{3, 999999, 600}).clamp_ttl(3600), 600u);
    // A maximum of 0 clamps any request to 0.
    EXPECT_EQ((DelegationConfig{3, 3600, 0}).clamp_ttl(3600), 0u);
}

// A folder of its own under the system's temporary folder, removed afterwards.
class ConfigFile : public ::testing::Test {
protected:
    // The folder name carries the process id, so concurrent test processes use separate folders;
    // create_directories does not fail when the folder already exists.
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("orvane-config-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    // Removes the folder and everything written into it after each test.
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Writes in binary so the bytes land unchanged; the temporary stream closes at the end of the
    // statement, so the file is complete before its path is returned.
    std::string write(const std::string& name, const std::string& content) const {
        const auto path = dir_ / name;
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }

    // Set in SetUp; every file a test writes goes under it.
    std::filesystem::path dir_;
};

// from_toml reads the file and must give the same configuration as parsing its text directly.
TEST_F(ConfigFile, AReadableFileReadsAsItsText) {
    const std::string text =
        "[identity]\ndid_method = 'indy'\nindy_namespace = 'ns'\n[[idp]]\nissuer = 'i'\naudience = 'a'\n";
    const auto from_file = OrvaneConfig::from_toml(write("good.toml", text));
    ASSERT_THAT(from_file, Succeeds());
    EXPECT_EQ(*from_file, OrvaneConfig::from_toml_str(text).value());

    // Its faults are reported as from_toml_str reports them.
    const std::string broken = "[delegation]\nmax_depth = 5\n";
    // A parse fault in a file is reported with the same message as for the text itself.
    EXPECT_EQ(OrvaneConfig::from_toml(write("broken.toml", broken)).error().message(),
              OrvaneConfig::from_toml_str(broken).error().message());
}

// Read failures come back as MalformedClaims, naming the path in quotes followed by the system's
// reason text.
TEST_F(ConfigFile, AnUnreadableFileNamesThePathAndTheReason) {
    const std::string missing = (dir_ / "missing.toml").string();
    EXPECT_THAT(OrvaneConfig::from_toml(missing),
                ErrorIs(ErrorKind::MalformedClaims, "malformed credential claims: failed to read config file '" +
                                                        missing + "': No such file or directory"));
    // Reading a directory fails with the system's "Is a directory" reason.
    EXPECT_THAT(OrvaneConfig::from_toml(dir_.string()),
                ErrorIs(ErrorKind::MalformedClaims, "malformed credential claims: failed to read config file '" +
                                                        dir_.string() + "': Is a directory"));
    // web_host at the top level is not a configuration key, so this failure can only come from the
    // read, which rejects content that is not valid UTF-8.
    const std::string latin1 = write("latin1.toml", "web_host = \"caf\xe9\"\n");
    EXPECT_THAT(OrvaneConfig::from_toml(latin1),
                ErrorIs(ErrorKind::MalformedClaims, "malformed credential claims: failed to read config file '" +
                                                        latin1 + "': stream did not contain valid UTF-8"));
    // The C library would read "good.toml" for this name.
    write("good.toml", "");
    // The length-taking string constructor keeps the embedded NUL, and good.toml exists, so only
    // an explicit check of the path makes this call fail.
    const std::string with_nul = (dir_ / "good.toml").string() + std::string("\0.bak", 5);
    EXPECT_THAT(OrvaneConfig::from_toml(with_nul),
                ErrorIs(ErrorKind::MalformedClaims, ::testing::EndsWith("': path contains a NUL byte")));
}

}  // namespace
}  // namespace orvane::core
