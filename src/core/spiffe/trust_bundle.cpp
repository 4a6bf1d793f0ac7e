/*
 * Adds keys to a bundle only after jose has accepted their bytes, and hands signature checks to
 * jose over the entries in append order.
 */
#include "core/spiffe/trust_bundle.hpp"

#include <utility>

namespace orvane::core {

std::expected<void, Error> SpiffeTrustBundle::add_ed25519_key(std::optional<std::string> kid,
                                                              base::ByteView public_key) {
    // The jose error text is kept and wrapped as SvidValidation.
    auto key = jose::ed25519_key(public_key);
    if (!key) return std::unexpected(Error::svid_validation(std::move(key.error())));
    // Appending happens only after the key is accepted, so a rejected key leaves the entries
    // unchanged.
    entries_.push_back(jose::KeyEntry{std::move(kid), *key});
    return {};
}

std::expected<void, Error> SpiffeTrustBundle::add_p256_key(std::optional<std::string> kid, base::ByteView public_key) {
    auto key = jose::p256_key(public_key);
    if (!key) return std::unexpected(Error::svid_validation(std::move(key.error())));
    entries_.push_back(jose::KeyEntry{std::move(kid), std::move(*key)});
    return {};
}

bool SpiffeTrustBundle::verify_signature(std::string_view algorithm, const std::optional<std::string>& kid,
                                         std::string_view signing_input, base::ByteView signature) const {
    // Entries are tried in the order they were appended, with any kid filtering left to jose.
    return jose::verify_with_keys(entries_, algorithm, kid, signing_input, signature);
}

}  // namespace orvane::core
