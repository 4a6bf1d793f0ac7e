/*
 * Maps DIDs to DID documents held in memory, keyed with libsodium's short hash under a per-process
 * key so that chosen DIDs cannot force bucket collisions. InMemoryResolver serves lookups and
 * registrations. ResolverHandOver wraps one resolver and forwards registrations until take() moves
 * the resolver out; after that, every call returns Consumed.
 */
#include "core/resolver.hpp"

#include <sodium.h>

#include <array>
#include <chrono>
#include <cstring>

#include "base/random.hpp"
#include "core/identity.hpp"

namespace orvane::core {
namespace {

using HashKey = std::array<std::uint8_t, crypto_shorthash_KEYBYTES>;

HashKey make_hash_key() {
    HashKey key{};
    if (!base::fill_random(key)) {
        // Only collision resistance against chosen DIDs depends on this key;
        // lookups stay correct with any key, so a clock reading will do.
        const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
        std::memcpy(key.data(), &ticks, std::min(sizeof ticks, key.size()));
    }
    return key;
}

}  // namespace

std::size_t DidHash::operator()(std::string_view did) const {
    // A function-local static, so the key is made once on the first call and every later hash uses
    // it; equal DIDs must hash equally for lookups to find them.
    static const HashKey key = make_hash_key();
    std::array<std::uint8_t, crypto_shorthash_BYTES> out{};
    crypto_shorthash(out.data(), reinterpret_cast<const unsigned char*>(did.data()), did.size(), key.data());
    std::size_t value = 0;
    // Only the first sizeof(size_t) bytes of the hash output become the bucket hash.
    std::memcpy(&value, out.data(), std::min(sizeof value, out.size()));
    return value;
}

std::expected<DidDocument, Error> InMemoryResolver::resolve(std::string_view did) const {
    const auto found = documents_.find(did);
    if (found == documents_.end()) {
        return std::unexpected(Error::did_resolution(std::string(did), "DID not found in memory resolver"));
    }
    // Returns a copy of the stored document, so later registrations do not change results already
    // handed out.
    return found->second;
}

bool InMemoryResolver::handles(std::string_view did) const { return documents_.find(did) != documents_.end(); }

void InMemoryResolver::register_document(std::string did, DidDocument document) {
    // Registering a DID again replaces its document rather than failing.
    documents_.insert_or_assign(std::move(did), std::move(document));
}

void InMemoryResolver::register_identity(const AgentIdentity& identity) {
    register_document(identity.did(), identity.document());
}

std::expected<void, ResolverHandOver::Consumed> ResolverHandOver::register_document(std::string did,
                                                                                    DidDocument document) {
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
    // Emptying the optional is what makes later register_* calls return kModifiedAfterHandOver and
    // a second take() return kUsedAfterHandOver.
    resolver_.reset();
    return taken;
}

}  // namespace orvane::core
