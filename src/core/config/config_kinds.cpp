/*
 * Maps spellings of configuration kinds to their enum values, using two sets of tables: one for
 * environment variables and one for the Python constructors. Every lookup lowercases ASCII letters
 * first and then scans a table for an exact match. The environment parsers return nothing for
 * unknown text, so the caller can leave the field as it was. The Python parsers return a message
 * that names the expected spellings. The Python trust level goes through the shared
 * parse_trust_level instead, and static_asserts keep its codes aligned with TrustLevelKind.
 */
#include "core/config/config_kinds.hpp"

#include <span>

#include "base/unicode_text.hpp"
#include "core/trust/trust_level.hpp"

namespace orvane::core {
namespace {

// One accepted spelling and the value it selects; several spellings may select the same value.
template <class Kind>
struct Spelling {
    // Must be lowercase, because input is folded before comparison and an entry with an uppercase
    // letter could never match.
    std::string_view text;
    Kind value;
};

template <class Kind>
std::optional<Kind> find(std::span<const Spelling<Kind>> table, std::string_view folded) {
    // This is a linear scan with exact byte comparison, so the first matching entry wins and no
    // trimming or partial matching happens.
    for (const Spelling<Kind>& s : table) {
        if (s.text == folded) return s.value;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- environment

constexpr Spelling<DidMethodKind> kEnvDidMethods[] = {
    {"key", DidMethodKind::Key},
    {"web", DidMethodKind::Web},
    {"cheqd", DidMethodKind::Cheqd},
    {"indy", DidMethodKind::Indy},
};
// Both "p256" and "p-256" select P256, so "P-256" from the environment folds to a match.
constexpr Spelling<KeyAlgorithmKind> kEnvKeyAlgorithms[] = {
    {"ed25519", KeyAlgorithmKind::Ed25519},
    {"p256", KeyAlgorithmKind::P256},
    {"p-256", KeyAlgorithmKind::P256},
};
// Any other text, such as "devnet", yields nothing.
constexpr Spelling<CheqdNetworkKind> kEnvCheqdNetworks[] = {
    {"mainnet", CheqdNetworkKind::Mainnet},
    {"testnet", CheqdNetworkKind::Testnet},
};
// No "self-asserted" here, unlike the Python rule.
constexpr Spelling<TrustLevelKind> kEnvTrustLevels[] = {
    {"unverified", TrustLevelKind::Unverified},
    {"self_asserted", TrustLevelKind::SelfAsserted},
    {"verified", TrustLevelKind::Verified},
    {"authoritative", TrustLevelKind::Authoritative},
};
// For example, "AWS-KMS" folds to "aws-kms" and selects AwsKms, while "azure-key-vault" is not
// listed and yields nothing.
constexpr Spelling<SignerBackendKind> kEnvSignerBackends[] = {
    {"software", SignerBackendKind::Software},
    {"aws_kms", SignerBackendKind::AwsKms},
    {"aws-kms", SignerBackendKind::AwsKms},
    {"kms", SignerBackendKind::AwsKms},
    {"gcp_kms", SignerBackendKind::GcpKms},
    {"gcp-kms", SignerBackendKind::GcpKms},
    {"gcp", SignerBackendKind::GcpKms},
    {"cloud_kms", SignerBackendKind::GcpKms},
    {"azure_key_vault", SignerBackendKind::AzureKeyVault},
    {"azure", SignerBackendKind::AzureKeyVault},
    {"pkcs11", SignerBackendKind::Pkcs11},
    {"pkcs#11", SignerBackendKind::Pkcs11},
    {"hsm", SignerBackendKind::Pkcs11},
};

// ---------------------------------------------------------------- Python constructors

constexpr Spelling<DidMethodKind> kPythonDidMethods[] = {
    {"key", DidMethodKind::Key},
    {"web", DidMethodKind::Web},
    {"cheqd", DidMethodKind::Cheqd},
    {"indy", DidMethodKind::Indy},
};
// "secp256r1" is accepted here but not from the environment.
constexpr Spelling<KeyAlgorithmKind> kPythonKeyAlgorithms[] = {
    {"ed25519", KeyAlgorithmKind::Ed25519},
    {"p256", KeyAlgorithmKind::P256},
    {"p-256", KeyAlgorithmKind::P256},
    {"secp256r1", KeyAlgorithmKind::P256},
};
// This table accepts the same two networks as the environment table.
constexpr Spelling<CheqdNetworkKind> kPythonCheqdNetworks[] = {
    {"mainnet", CheqdNetworkKind::Mainnet},
    {"testnet", CheqdNetworkKind::Testnet},
};

template <class Kind>
std::expected<Kind, std::string> from_python(std::span<const Spelling<Kind>> table, std::string_view text,
                                             std::string_view what, std::string_view expected) {
    // Only ASCII letters are folded; other characters must match exactly.
    const std::string folded = base::ascii_lower(text);
    if (auto value = find(table, folded)) return *value;
    // The message quotes the folded text rather than the original. For example, "WEB2" gives
    // "unknown DID method 'web2' (expected 'key', 'web', 'cheqd', or 'indy')".
    return std::unexpected("unknown " + std::string(what) + " '" + folded + "' (expected " + std::string(expected) +
                           ")");
}

}  // namespace

// Only the four listed names are accepted, in any ASCII case; anything else yields nothing.
std::optional<DidMethodKind> did_method_from_env(std::string_view value) {
    return find<DidMethodKind>(kEnvDidMethods, base::ascii_lower(value));
}

std::optional<KeyAlgorithmKind> key_algorithm_from_env(std::string_view value) {
    return find<KeyAlgorithmKind>(kEnvKeyAlgorithms, base::ascii_lower(value));
}

std::optional<CheqdNetworkKind> cheqd_network_from_env(std::string_view value) {
    return find<CheqdNetworkKind>(kEnvCheqdNetworks, base::ascii_lower(value));
}

// "SELF_ASSERTED" folds to "self_asserted" and matches; a hyphenated form yields nothing.
std::optional<TrustLevelKind> trust_level_from_env(std::string_view value) {
    return find<TrustLevelKind>(kEnvTrustLevels, base::ascii_lower(value));
}

std::optional<SignerBackendKind> signer_backend_from_env(std::string_view value) {
    return find<SignerBackendKind>(kEnvSignerBackends, base::ascii_lower(value));
}

std::expected<DidMethodKind, std::string> did_method_from_python(std::string_view text) {
    return from_python<DidMethodKind>(kPythonDidMethods, text, "DID method", "'key', 'web', 'cheqd', or 'indy'");
}

std::expected<KeyAlgorithmKind, std::string> key_algorithm_from_python(std::string_view text) {
    // The message names the canonical spellings, while the table also accepts "p-256" and
    // "secp256r1".
    return from_python<KeyAlgorithmKind>(kPythonKeyAlgorithms, text, "key algorithm", "'ed25519' or 'p256'");
}

std::expected<CheqdNetworkKind, std::string> cheqd_network_from_python(std::string_view text) {
    return from_python<CheqdNetworkKind>(kPythonCheqdNetworks, text, "cheqd network", "'mainnet' or 'testnet'");
}

// The shared level rule gives a TrustLevel; the kinds follow its ordinals.
static_assert(static_cast<int>(TrustLevelKind::Unverified) == trust_level_code(TrustLevel::Unverified));
static_assert(static_cast<int>(TrustLevelKind::SelfAsserted) == trust_level_code(TrustLevel::SelfAsserted));
static_assert(static_cast<int>(TrustLevelKind::Verified) == trust_level_code(TrustLevel::Verified));
static_assert(static_cast<int>(TrustLevelKind::Authoritative) == trust_level_code(TrustLevel::Authoritative));

// The error text comes from parse_trust_level unchanged, so Python trust levels follow the shared
// rule rather than a local table.
std::expected<TrustLevelKind, std::string> trust_level_from_python(std::string_view text) {
    auto level = parse_trust_level(text);
    if (!level) return std::unexpected(std::move(level.error()));
    // The cast depends on the static_asserts above: if the two enums ever drift apart, the build
    // stops rather than mapping one level onto another.
    return static_cast<TrustLevelKind>(trust_level_code(*level));
}

}  // namespace orvane::core
