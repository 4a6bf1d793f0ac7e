#pragma once

// The in-memory resolver, and the hand-over of one to a trust registry.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/keyed_hash.hpp"
#include "core/error.hpp"
#include "core/identity/did.hpp"
#include "core/identity/did_resolver.hpp"
#include "core/identity/identity.hpp"

namespace orvane::core {

// The one resolver: a map from DID text to document, filled by its owner. A
// document is stored under whatever DID it is registered with.
class InMemoryResolver final : public DidResolver {
public:
    std::expected<DidDocument, Error> resolve(std::string_view did) const override;
    std::string method() const override { return "memory"; }
    bool handles(std::string_view did) const override;

    // Stores the document under the DID, replacing an earlier one.
    void register_document(std::string did, DidDocument document);
    // Stores a copy of the identity's document under its own DID.
    void register_identity(const AgentIdentity& identity);

private:
    std::unordered_map<std::string, DidDocument, base::KeyedTextHash, std::equal_to<>> documents_;
};

// A resolver that its owner fills and then hands over whole (to a trust
// registry). After the hand-over it is consumed: it holds nothing and refuses
// every further registration and hand-over.
class ResolverHandOver {
public:
    static constexpr std::string_view kModifiedAfterHandOver =
        "resolver has already been bound to a TrustRegistry and can no longer be modified";
    static constexpr std::string_view kUsedAfterHandOver =
        "resolver has already been bound to a TrustRegistry and can no longer be used";

    // The refusal text of a consumed resolver.
    struct Consumed {
        std::string_view message;
    };

    std::expected<void, Consumed> register_document(std::string did, DidDocument document);
    std::expected<void, Consumed> register_identity(const AgentIdentity& identity);
    // Moves the whole map out, leaving this consumed.
    std::expected<InMemoryResolver, Consumed> take();
    bool consumed() const { return !resolver_.has_value(); }

private:
    std::optional<InMemoryResolver> resolver_{std::in_place};
};

}  // namespace orvane::core
