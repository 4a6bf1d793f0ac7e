// The configuration from OV_ environment variables: each variable sets one
// field, and a value that cannot be used is ignored without a report, so a
// deployment's environment can never stop a process from starting.

#include <charconv>
#include <cstdlib>
#include <limits>

#include "base/bytes.hpp"
#include "base/utf8.hpp"
#include "core/config/config.hpp"

namespace orvane::core {
namespace {

// An optional "+", then one or more ASCII digits and nothing else, within
// `max`. Leading zeros are fine; signs, spaces, hex and overflow are not.
std::optional<std::uint64_t> parse_unsigned(std::string_view value, std::uint64_t max) {
    if (!value.empty() && value.front() == '+') value.remove_prefix(1);
    if (value.empty()) return std::nullopt;
    for (const char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint64_t number = 0;
    const auto [end, failure] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (failure != std::errc{} || end != value.data() + value.size() || number > max) return std::nullopt;
    return number;
}

class Reader {
public:
    explicit Reader(const EnvironmentLookup& lookup) : lookup_(lookup) {}

    // The value when set and UTF-8 text.
    std::optional<std::string> text(std::string_view name) const {
        std::optional<std::string> value = lookup_(name);
        if (value && !base::is_valid_utf8(base::as_bytes(*value))) return std::nullopt;
        return value;
    }

    void set_text(std::string_view name, std::optional<std::string>& field) const {
        if (auto value = text(name)) field = std::move(*value);
    }

    template <class Kind, class Optional>
    void set_kind(std::string_view name, std::optional<Kind> (*parse)(std::string_view), Optional& field) const {
        if (auto value = text(name)) {
            if (auto kind = parse(*value)) field = *kind;
        }
    }

    template <class Unsigned>
    void set_unsigned(std::string_view name, Unsigned& field) const {
        if (auto value = text(name)) {
            if (auto number = parse_unsigned(*value, std::numeric_limits<Unsigned>::max())) {
                field = static_cast<Unsigned>(*number);
            }
        }
    }

private:
    const EnvironmentLookup& lookup_;
};

}  // namespace

OrvaneConfig OrvaneConfig::from_env(const EnvironmentLookup& lookup) {
    const Reader env(lookup);
    OrvaneConfig config;
    IdentityConfig& identity = config.identity;
    env.set_kind("OV_DID_METHOD", did_method_from_env, identity.did_method);
    env.set_kind("OV_KEY_ALGORITHM", key_algorithm_from_env, identity.key_algorithm);
    env.set_text("OV_WEB_HOST", identity.web_host);
    env.set_text("OV_WEB_PATH", identity.web_path);
    env.set_kind("OV_CHEQD_NETWORK", cheqd_network_from_env, identity.cheqd_network);
    env.set_text("OV_INDY_NAMESPACE", identity.indy_namespace);
    env.set_unsigned("OV_DELEGATION_MAX_DEPTH", config.delegation.max_depth);
    env.set_unsigned("OV_DELEGATION_TTL_SECS", config.delegation.default_ttl_secs);
    env.set_unsigned("OV_DELEGATION_MAX_TTL", config.delegation.max_ttl_secs);
    env.set_kind("OV_TRUST_MIN_LEVEL", trust_level_from_env, config.trust.minimum_trust_level);
    env.set_kind("OV_SIGNER_BACKEND", signer_backend_from_env, config.signer.backend);
    env.set_text("OV_SIGNER_KEY_ID", config.signer.key_id);
    env.set_text("OV_SIGNER_REGION", config.signer.region);
    return config;
}

OrvaneConfig OrvaneConfig::from_env() {
    return from_env([](std::string_view name) -> std::optional<std::string> {
        // The names are literals above, but getenv needs a terminated copy.
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    });
}

}  // namespace orvane::core
