/*
 * Parses and prints SPIFFE IDs by stripping the exact prefix and splitting the rest at its first
 * "/", so uri() rebuilds the parsed text byte for byte.
 */
#include "core/spiffe/spiffe_id.hpp"

namespace orvane::core {

std::expected<SpiffeId, Error> SpiffeId::parse(std::string_view text) {
    if (!text.starts_with(kSpiffeScheme)) {
        return std::unexpected(Error::svid_validation("not a SPIFFE ID: " + std::string(text)));
    }
    const std::string_view rest = text.substr(kSpiffeScheme.size());
    const std::size_t slash = rest.find('/');
    SpiffeId id{std::string(rest.substr(0, slash)),
                slash == std::string_view::npos ? std::string() : std::string(rest.substr(slash))};
    if (id.trust_domain.empty()) return std::unexpected(Error::svid_validation("SPIFFE ID has an empty trust domain"));
    return id;
}

std::string SpiffeId::uri() const {
    std::string text(kSpiffeScheme);
    text += trust_domain;
    text += path;
    return text;
}

}  // namespace orvane::core
