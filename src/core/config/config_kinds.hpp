#pragma once

// The configuration's own enumerations and the three ways their texts are
// read. A deployment writes them in a TOML file (exact lower-case texts), in
// OV_ environment variables (any letter case, with a few aliases), or to the
// Python constructors (any letter case, other aliases): three audiences,
// three small tables, kept apart so that widening one never widens another.
//
// These types are separate from DidMethod, KeyAlgorithm, CheqdNetwork and
// TrustLevel: a configuration records a choice, the identity and trust
// domains act on one.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/record/record.hpp"

namespace orvane::core {

enum class DidMethodKind : std::uint8_t { Key, Web, Cheqd, Indy };
enum class KeyAlgorithmKind : std::uint8_t { Ed25519, P256 };
enum class CheqdNetworkKind : std::uint8_t { Mainnet, Testnet };
enum class SignerBackendKind : std::uint8_t { Software, AwsKms, GcpKms, AzureKeyVault, Pkcs11 };
// In the order of TrustLevel, so that ordinals match.
enum class TrustLevelKind : std::uint8_t { Unverified, SelfAsserted, Verified, Authoritative };

}  // namespace orvane::core

namespace orvane::base {

// The texts a configuration shows, and the only ones TOML accepts, in
// declaration order (unknown-variant messages list them in this order).
template <>
struct Enumeration<core::DidMethodKind> {
    static constexpr std::array<std::string_view, 4> names{"key", "web", "cheqd", "indy"};
};
template <>
struct Enumeration<core::KeyAlgorithmKind> {
    static constexpr std::array<std::string_view, 2> names{"ed25519", "p256"};
};
template <>
struct Enumeration<core::CheqdNetworkKind> {
    static constexpr std::array<std::string_view, 2> names{"mainnet", "testnet"};
};
template <>
struct Enumeration<core::SignerBackendKind> {
    static constexpr std::array<std::string_view, 5> names{"software", "aws_kms", "gcp_kms", "azure_key_vault",
                                                           "pkcs11"};
};
template <>
struct Enumeration<core::TrustLevelKind> {
    static constexpr std::array<std::string_view, 4> names{"unverified", "self_asserted", "verified", "authoritative"};
};

}  // namespace orvane::base

namespace orvane::core {

// The text a configuration shows for a value ("key", "p256", "aws_kms", ...).
template <class Kind>
constexpr std::string_view kind_text(Kind value) {
    return base::Enumeration<Kind>::names[static_cast<std::size_t>(value)];
}

// The TOML rule: one of the texts above, exactly.
template <class Kind>
constexpr std::optional<Kind> kind_from_toml_text(std::string_view text) {
    const auto& names = base::Enumeration<Kind>::names;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == text) return static_cast<Kind>(i);
    }
    return std::nullopt;
}

// The environment rule: the value with A to Z lower-cased, compared with the
// field's accepted texts and aliases ("P-256", "HSM", "cloud_kms", ...).
// Nothing else matches, so a misspelt value leaves the field alone.
std::optional<DidMethodKind> did_method_from_env(std::string_view value);
std::optional<KeyAlgorithmKind> key_algorithm_from_env(std::string_view value);
std::optional<CheqdNetworkKind> cheqd_network_from_env(std::string_view value);
std::optional<TrustLevelKind> trust_level_from_env(std::string_view value);
std::optional<SignerBackendKind> signer_backend_from_env(std::string_view value);

// The Python constructors' rule: A to Z lower-cased, then the accepted texts
// and aliases ("secp256r1" among them); the failure is the ValueError text,
// holding the lower-cased input.
std::expected<DidMethodKind, std::string> did_method_from_python(std::string_view text);
std::expected<KeyAlgorithmKind, std::string> key_algorithm_from_python(std::string_view text);
std::expected<CheqdNetworkKind, std::string> cheqd_network_from_python(std::string_view text);
// The trust-level rule every Python class shares ("self-asserted" too).
std::expected<TrustLevelKind, std::string> trust_level_from_python(std::string_view text);

}  // namespace orvane::core
