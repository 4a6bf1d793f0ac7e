/*
 * Builds the DID method the identity section asks for, caps delegation lifetimes, and validates a
 * configuration by trying that build.
 */
#include "core/config/config.hpp"

#include <algorithm>

namespace orvane::core {

std::expected<DidMethod, Error> IdentityConfig::build_did_method() const {
    switch (did_method) {
    case DidMethodKind::Key: return DidKey{};
    case DidMethodKind::Web:
        if (!web_host) return std::unexpected(Error::missing_field("identity.web_host"));
        return DidWeb{*web_host, web_path};
    case DidMethodKind::Cheqd: {
        // A deployment that names no network gets the one where mistakes are cheap.
        const bool mainnet = cheqd_network == CheqdNetworkKind::Mainnet;
        // Any value other than Mainnet, including an absent network, selects Testnet.
        return DidCheqd{mainnet ? CheqdNetwork::Mainnet : CheqdNetwork::Testnet, ""};
    }
    case DidMethodKind::Indy:
        if (!indy_namespace) return std::unexpected(Error::missing_field("identity.indy_namespace"));
        return DidIndy{*indy_namespace, ""};
    }
    // Reached only for a did_method outside the four listed kinds; it falls back to the key
    // method.
    return DidKey{};
}

std::uint64_t DelegationConfig::clamp_ttl(std::uint64_t requested_secs) const {
    // For example, 100000 becomes 86400 under the defaults, and 0 stays 0.
    return std::min(requested_secs, max_ttl_secs);
}

std::expected<void, Error> OrvaneConfig::validate() const {
    auto method = identity.build_did_method();
    // The build error is passed on unchanged, and a successfully built method is discarded.
    if (!method) return std::unexpected(std::move(method.error()));
    return {};
}

}  // namespace orvane::core
