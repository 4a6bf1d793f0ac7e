/*
 * Registers trusted signing keys on an OidcProvider. Each single-key method builds a key through a
 * jose constructor. append either adds that key with its kid or turns the constructor's error text
 * into an OidcValidation error. The JWKS method reads a whole document, keeps every entry read,
 * then reports any failure.
 */
#include "core/oidc/provider.hpp"

#include <iterator>
#include <utility>

#include "core/jose/jwk.hpp"

namespace orvane::core {
namespace {

template <class Key>
std::expected<void, Error> append(std::vector<KeyEntry>& keys, std::optional<std::string> kid,
                                  std::expected<Key, std::string> key) {
    // Returning before the push leaves keys unchanged when construction fails.
    if (!key) return std::unexpected(Error::oidc_validation(std::move(key.error())));
    keys.push_back(KeyEntry{std::move(kid), std::move(*key)});
    return {};
}

}  // namespace

std::expected<void, Error> OidcProvider::add_ed25519_key(std::optional<std::string> kid, base::ByteView public_key) {
    return append(keys, std::move(kid), jose::ed25519_key(public_key));
}

std::expected<void, Error> OidcProvider::add_p256_key(std::optional<std::string> kid, base::ByteView public_key) {
    return append(keys, std::move(kid), jose::p256_key(public_key));
}

std::expected<void, Error> OidcProvider::add_rsa_key(std::optional<std::string> kid, std::string_view n,
                                                     std::string_view e) {
    return append(keys, std::move(kid), jose::rsa_key(n, e));
}

std::expected<void, Error> OidcProvider::add_keys_from_jwks(std::string_view jwks) {
    jose::JwksRead read = jose::read_jwks(jwks, {jose::JwkCurves::Checked, jose::JwkRsa::Import});
    // Entries are appended before the failure is checked, so keys read ahead of a bad element
    // remain registered.
    keys.insert(keys.end(), std::make_move_iterator(read.entries.begin()), std::make_move_iterator(read.entries.end()));
    if (read.failure) return std::unexpected(Error::oidc_validation(std::move(*read.failure)));
    return {};
}

}  // namespace orvane::core
