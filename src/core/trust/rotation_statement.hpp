#pragma once

// An outgoing anchor's signed endorsement of its successor's DID. Anyone can
// check one from its own fields: the outgoing DID is a did:key, whose public
// key follows from the DID itself, so no registry or resolver is needed.

#include <expected>
#include <string>
#include <string_view>

#include "base/record/record.hpp"
#include "base/rfc3339.hpp"
#include "base/sha256.hpp"
#include "core/error.hpp"
#include "core/identity/anchor.hpp"

namespace orvane::core {

struct RotationStatement {
    std::string previous_did;  // the outgoing anchor, which signs
    std::string next_did;      // the incoming anchor; only its DID is used
    // When it was issued. Compared with nothing: it matters only as part of
    // the payload, to the whole second.
    base::Instant effective_at;
    std::string signature;  // standard Base64 of the outgoing anchor's signature over payload()

    // `old` signs an endorsement of `next`, effective now. Nothing is required
    // of either anchor; a verify-only `old` fails with its signer's Crypto error.
    static std::expected<RotationStatement, Error> issue(const TrustAnchor& old, const TrustAnchor& next);

    // The 32 bytes that are signed: the DIDs and the whole second.
    base::Sha256Digest payload() const;

    // In order: previous_did must be a usable did:key (its InvalidKey error);
    // the signature strict standard Base64; the signature must verify over
    // the payload under that key (both DidSignatureInvalid); a next_did that
    // is a did:key of a known key type must name a key every did:key reader
    // accepts (check_did_key_material: not an Ed25519 key of small order or
    // in a second encoding, not a P-256 key that is no curve point; else
    // InvalidKey). next_did is otherwise not examined.
    std::expected<void, Error> verify() const;

    std::string to_json() const;
    // Reads the form only: neither DID is checked, the signature not decoded.
    static std::expected<RotationStatement, Error> from_json(std::string_view text);

    friend bool operator==(const RotationStatement&, const RotationStatement&) = default;
};

}  // namespace orvane::core

namespace orvane::base {

template <>
struct Record<core::RotationStatement> {
    using S = core::RotationStatement;
    static constexpr std::string_view name = "RotationStatement";
    static constexpr auto fields =
        std::make_tuple(required("previous_did", &S::previous_did), required("next_did", &S::next_did),
                        required("effective_at", &S::effective_at), required("signature", &S::signature));
};

}  // namespace orvane::base
