#pragma once

// What a deployment has chosen: how new identities are formed, the limits of
// delegation, the minimum trust level of other organisations' issuers, the
// signing back end and the identity providers it accepts.
//
// A plain value with three sources, never merged: the defaults below, a TOML
// document (from_toml_str, from_toml) and the OV_ environment variables
// (from_env). Nothing in the system reads it by itself; callers pass its
// values on. No relation between fields is enforced (a default lifetime may
// exceed the maximum, any depth is taken); validate() only checks that the
// identity section names what its DID method needs.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/config_kinds.hpp"
#include "core/error.hpp"
#include "core/identity/did.hpp"

namespace orvane::core {

// How new identities are formed.
struct IdentityConfig {
    DidMethodKind did_method = DidMethodKind::Key;
    KeyAlgorithmKind key_algorithm = KeyAlgorithmKind::Ed25519;
    std::optional<std::string> web_host;  // what the web method needs
    std::optional<std::string> web_path;
    std::optional<CheqdNetworkKind> cheqd_network;  // absent: testnet
    std::optional<std::string> indy_namespace;      // what the indy method needs

    // The method of new identities. Only presence is checked: an empty host
    // or namespace passes. Fails with MissingField "identity.web_host" or
    // "identity.indy_namespace".
    std::expected<DidMethod, Error> build_did_method() const;

    friend bool operator==(const IdentityConfig&, const IdentityConfig&) = default;
};

struct DelegationConfig {
    std::uint32_t max_depth = 3;
    std::uint64_t default_ttl_secs = 3600;
    std::uint64_t max_ttl_secs = 86400;

    // The smaller of the request and max_ttl_secs; there is no lower bound.
    std::uint64_t clamp_ttl(std::uint64_t requested_secs) const;

    friend bool operator==(const DelegationConfig&, const DelegationConfig&) = default;
};

struct TrustConfig {
    TrustLevelKind minimum_trust_level = TrustLevelKind::SelfAsserted;

    friend bool operator==(const TrustConfig&, const TrustConfig&) = default;
};

// Where signing keys live. Kept as read; nothing consumes it yet.
struct SignerConfig {
    SignerBackendKind backend = SignerBackendKind::Software;
    std::optional<std::string> key_id;
    std::optional<std::string> region;

    friend bool operator==(const SignerConfig&, const SignerConfig&) = default;
};

// One trusted identity provider. Kept as read; nothing consumes it yet.
struct IdpConfig {
    std::string issuer;
    std::string audience;
    std::uint64_t jwks_ttl_secs = 3600;
    TrustLevelKind trust_level = TrustLevelKind::SelfAsserted;
    std::optional<std::string> discovery_url;

    friend bool operator==(const IdpConfig&, const IdpConfig&) = default;
};

// Looks up one environment variable by its exact name; nothing when unset.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

struct OrvaneConfig {
    IdentityConfig identity;
    DelegationConfig delegation;
    TrustConfig trust;
    SignerConfig signer;
    std::vector<IdpConfig> idp;

    // A TOML document over the defaults. Any fault, of syntax or of form, is
    // MalformedClaims "TOML parse error: " and a report naming the line and
    // column of the fault and ending with its cause. Not validated.
    static std::expected<OrvaneConfig, Error> from_toml_str(std::string_view text);
    // The whole file as UTF-8 text, then from_toml_str. A file that cannot
    // be read, or is not UTF-8, is MalformedClaims "failed to read config
    // file '{path}': {reason}".
    static std::expected<OrvaneConfig, Error> from_toml(const std::string& path);

    // The thirteen OV_ variables over the defaults, each setting one field.
    // Never fails: an unset, non-UTF-8 or unusable value leaves its field as
    // it was, without a word. Not validated.
    static OrvaneConfig from_env();
    // The same over another source of variables (tests, embedders).
    static OrvaneConfig from_env(const EnvironmentLookup& lookup);

    // Whether a DID method can be built from the identity section; the other
    // sections are not looked at.
    std::expected<void, Error> validate() const;

    friend bool operator==(const OrvaneConfig&, const OrvaneConfig&) = default;
};

}  // namespace orvane::core
