/*
 * Creates trust entries, checks signatures under an entry's key, and extracts a DID's method name.
 * create derives the method from the DID, stamps registration with the current time and leaves
 * both optional fields empty.
 */
#include "core/trust/trust_entry.hpp"

#include <utility>

namespace orvane::core {

TrustEntry TrustEntry::create(std::string did, std::string org_name, PublicKey public_key, TrustLevel trust_level) {
    std::string method = did_method_of(did);
    return TrustEntry{std::move(did), std::move(org_name), std::move(public_key), std::move(method),
                      trust_level,    base::now_utc(),     std::nullopt,          std::nullopt};
}

std::expected<void, Error> TrustEntry::verify_signature(base::ByteView message, base::ByteView signature) const {
    // An Ed25519 key must be exactly 32 bytes; keys of other algorithms go straight to
    // PublicKey::verify.
    if (public_key.algorithm == KeyAlgorithm::Ed25519 && public_key.bytes.size() != 32) {
        return std::unexpected(Error::invalid_key("Ed25519 key wrong length"));
    }
    return public_key.verify(message, signature);
}

std::string did_method_of(std::string_view did) {
    const auto first = did.find(':');
    // "did:web:host" yields "web", "did:web" yields "web", and a text with no colon yields
    // "unknown".
    if (first == std::string_view::npos) return "unknown";
    const std::string_view rest = did.substr(first + 1);
    return std::string(rest.substr(0, rest.find(':')));
}

}  // namespace orvane::core
