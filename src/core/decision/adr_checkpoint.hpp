#pragma once

// A checkpoint: a decision stream's count and head at one moment, signed by
// the relying party's anchor. Whoever holds the exported records replays them
// and compares the head; verify() says only who signed what.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/record/record.hpp"
#include "base/sha256.hpp"
#include "core/error.hpp"
#include "core/identity/anchor.hpp"

namespace orvane::core {

struct AdrCheckpoint {
    std::uint64_t count = 0;
    std::string head;  // as signed: the hexadecimal text, never its bytes
    std::string issuer_did;
    std::string signature;  // standard Base64 with padding

    // The anchor's signature over the payload of these values; a signer's
    // failure is returned unchanged.
    static std::expected<AdrCheckpoint, Error> sign(std::uint64_t count, std::string head, const TrustAnchor& anchor);

    // The 32 bytes signed: count, head and issuer framed under the
    // checkpoint tag. The signature is not covered.
    base::Sha256Digest signing_payload() const;
    // The issuer is the anchor's DID, the signature decodes, and it verifies
    // over the payload under the anchor's key; every failure is VcProof.
    std::expected<void, Error> verify(const TrustAnchor& anchor) const;

    std::string to_json() const;
    // Reads the shape only: neither the head nor the signature is examined.
    static std::expected<AdrCheckpoint, Error> from_json(std::string_view text);

    friend bool operator==(const AdrCheckpoint&, const AdrCheckpoint&) = default;
};

}  // namespace orvane::core

namespace orvane::base {

template <>
struct Record<core::AdrCheckpoint> {
    using C = core::AdrCheckpoint;
    static constexpr std::string_view name = "AdrCheckpoint";
    static constexpr auto fields =
        std::make_tuple(required("count", &C::count), required("head", &C::head),
                        required("issuer_did", &C::issuer_did), required("signature", &C::signature));
};

}  // namespace orvane::base
