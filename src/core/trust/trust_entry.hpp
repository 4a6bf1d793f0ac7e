#pragma once

// One organisation's anchor as a relying party trusts it: the anchor's DID
// and key, the organisation's name, and the level of trust. Entries are plain
// values; a registry holds its own copies.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/record/record.hpp"
#include "base/rfc3339.hpp"
#include "core/error.hpp"
#include "core/identity/key.hpp"
#include "core/trust/trust_level.hpp"

namespace orvane::core {

struct TrustEntry {
    std::string did;
    std::string org_name;
    PublicKey public_key;
    // Derived once from `did` when the entry is made, then kept as stored:
    // an entry read from JSON keeps whatever it carried.
    std::string did_method;
    TrustLevel trust_level = TrustLevel::Unverified;
    base::Instant registered_at;
    // Published by the organisation, never fetched: carried and signed only.
    std::optional<std::string> revocation_endpoint;
    // Where the member publishes its key history; absent: the member does not
    // rotate. Outside the trust configuration's signature, so a relying party
    // may set it on its own copy.
    std::optional<std::string> key_history_url;

    // An entry registered now, with both addresses absent. Nothing is checked:
    // the DID need not be valid nor the key fit it.
    static TrustEntry create(std::string did, std::string org_name, PublicKey public_key, TrustLevel trust_level);

    // A raw signature under the entry's key: PublicKey::verify, except that a
    // short Ed25519 key is named "Ed25519 key wrong length".
    std::expected<void, Error> verify_signature(base::ByteView message, base::ByteView signature) const;

    friend bool operator==(const TrustEntry&, const TrustEntry&) = default;
};

// The method word of a DID: the text between the first and the second ":"
// (or to the end), the empty text for "did:", "unknown" when there is no ":".
std::string did_method_of(std::string_view did);

}  // namespace orvane::core

namespace orvane::base {

// Every key is written, the absent addresses as null. The array form takes
// all eight values or the first seven (no key-history address).
template <>
struct Record<core::TrustEntry> {
    using E = core::TrustEntry;
    static constexpr std::string_view name = "TrustEntry";
    static constexpr auto fields = std::make_tuple(
        required("did", &E::did), required("org_name", &E::org_name), required("public_key", &E::public_key),
        required("did_method", &E::did_method), required("trust_level", &E::trust_level),
        required("registered_at", &E::registered_at), optional("revocation_endpoint", &E::revocation_endpoint),
        defaulted("key_history_url", &E::key_history_url));
};

}  // namespace orvane::base
