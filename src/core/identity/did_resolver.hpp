#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/identity/did.hpp"

namespace orvane::core {

// Turns a DID into its document. Identities and anchors check attestations
// through this interface; the resolvers themselves live beside it.
class DidResolver {
public:
    virtual ~DidResolver() = default;
    // A copy of the document, owned by the caller.
    virtual std::expected<DidDocument, Error> resolve(std::string_view did) const = 0;
    // The name of the DID method the resolver serves.
    virtual std::string method() const = 0;
    virtual bool handles(std::string_view did) const = 0;
};

}  // namespace orvane::core
