/*
 * Stores DID documents in a hash map keyed by DID text, and wraps one such resolver in a one-shot
 * hand-over. Lookups pass the string_view straight to find, with no key string built.
 * ResolverHandOver forwards registrations to its optional resolver until take() moves the map out
 * and empties the optional. After that every call is refused with Consumed: registrations with one
 * message, take with another.
 */
#include "core/identity/resolver.hpp"

namespace orvane::core {

std::expected<DidDocument, Error> InMemoryResolver::resolve(std::string_view did) const {
    const auto found = documents_.find(did);
    if (found == documents_.end()) {
        return std::unexpected(Error::did_resolution(std::string(did), "DID not found in memory resolver"));
    }
    // Returns a copy of the stored document.
    return found->second;
}

bool InMemoryResolver::handles(std::string_view did) const { return documents_.find(did) != documents_.end(); }

void InMemoryResolver::register_document(std::string did, DidDocument document) {
    // A later registration under the same DID replaces the earlier document.
    documents_.insert_or_assign(std::move(did), std::move(document));
}

void InMemoryResolver::register_identity(const AgentIdentity& identity) {
    register_document(identity.did(), identity.document());
}

std::expected<void, ResolverHandOver::Consumed> ResolverHandOver::register_document(std::string did,
                                                                                    DidDocument document) {
    // The resolver is already handed over, so nothing is stored.
    if (!resolver_) return std::unexpected(Consumed{kModifiedAfterHandOver});
    resolver_->register_document(std::move(did), std::move(document));
    return {};
}

std::expected<void, ResolverHandOver::Consumed> ResolverHandOver::register_identity(const AgentIdentity& identity) {
    if (!resolver_) return std::unexpected(Consumed{kModifiedAfterHandOver});
    resolver_->register_identity(identity);
    return {};
}

std::expected<InMemoryResolver, ResolverHandOver::Consumed> ResolverHandOver::take() {
    if (!resolver_) return std::unexpected(Consumed{kUsedAfterHandOver});
    InMemoryResolver taken = std::move(*resolver_);
    // Moving out leaves the optional engaged, holding a moved-from map; reset empties it so
    // consumed() turns true and later calls are refused instead of reaching that map.
    resolver_.reset();
    return taken;
}

}  // namespace orvane::core
