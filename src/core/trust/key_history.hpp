#pragma once

// An organisation's anchor keys over time: the root DID relying parties
// pinned, the chain of rotation statements to the current key, the keys
// withdrawn from issuance, and a seal by the current key over all of it with
// a version and an optional expiry. Every check is made from the history
// alone: the keys of a verifiable chain are did:key DIDs.
//
// States, as the verifications see them: unsealed (empty signature), sealed,
// expired (sealed, not_after passed) and stale (a signature that no longer
// verifies: a rotation pushed after sealing, or an edited text). push() makes
// a sealed history stale, repudiate() unseals it, seal() seals it.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/record/record.hpp"
#include "base/rfc3339.hpp"
#include "base/sha256.hpp"
#include "core/error.hpp"
#include "core/identity/anchor.hpp"
#include "core/trust/rotation_statement.hpp"

namespace orvane::core {

struct KeyHistory {
    std::string root_did;
    std::vector<RotationStatement> rotations;  // oldest first
    std::vector<std::string> repudiated;       // in the order withdrawn
    std::optional<base::Instant> not_after;    // the seal's expiry; none: unbounded
    std::uint64_t version = 0;                 // the seal's version, as the sealer chose it
    std::string signature;                     // the current key's seal; empty: unsealed

    // An unsealed history rooted at the anchor's DID, with nothing in it.
    static KeyHistory genesis(const TrustAnchor& anchor);

    // The next_did of the last rotation, or the root.
    const std::string& current_did() const;
    // The root, then each rotation's next_did.
    std::vector<std::string> dids() const;
    // dids() without the repudiated ones, order kept.
    std::vector<std::string> active_dids() const;

    // Appends a statement that chains from the current DID and verifies.
    // The seal is left as it was: a sealed history goes stale until the new
    // current key seals it. A failure changes nothing.
    std::expected<void, Error> push(RotationStatement statement);

    // The chain from the trusted root, each statement verified; returns the
    // current DID. Seal, repudiations and expiry play no part.
    std::expected<std::string, Error> verify(std::string_view trusted_root_did) const;
    // A verify-only anchor for the current DID of a verified chain.
    std::expected<TrustAnchor, Error> current_anchor(std::string_view trusted_root_did) const;

    // The current key signs version, expiry, chain and repudiations. The
    // digest is taken for the new version and expiry before anything changes,
    // and the history takes them only once they are signed, so a failure (a
    // key that is not current, a verify-only anchor) leaves the history, and
    // any seal it had, exactly as it was.
    std::expected<void, Error> seal(const TrustAnchor& current, std::uint64_t version,
                                    std::optional<base::Instant> not_after);
    // What the seal signs; the repudiations sorted by bytes, so their order
    // does not matter. The history's own signature is not covered.
    base::Sha256Digest digest() const;

    // The chain, then the seal under the current key.
    std::expected<std::string, Error> verify_sealed(std::string_view trusted_root_did) const;
    // The chain, the seal, then its expiry (not_after itself still passes).
    std::expected<std::string, Error> verify_current(std::string_view trusted_root_did) const;
    std::expected<std::string, Error> verify_current_at(std::string_view trusted_root_did, base::Instant now) const;
    // Whether the expiry has not passed; the seal is not consulted.
    bool is_current() const;
    bool is_current_at(base::Instant now) const;

    // A verify-only anchor for an issuer that a current, sealed history
    // still stands behind: any DID of the history, root and retired keys
    // included, that is not repudiated.
    std::expected<TrustAnchor, Error> authorize_issuer(std::string_view trusted_root_did,
                                                       std::string_view issuer_did) const;
    std::expected<TrustAnchor, Error> authorize_issuer_at(std::string_view trusted_root_did,
                                                          std::string_view issuer_did, base::Instant now) const;

    // Withdraws a DID of the history, other than the current one, from
    // issuance, and unseals the history. A failure changes nothing.
    std::expected<void, Error> repudiate(std::string_view did);

    std::string to_json() const;
    // Reads the form only, with its defaults; neither chain nor seal is checked.
    static std::expected<KeyHistory, Error> from_json(std::string_view text);

    friend bool operator==(const KeyHistory&, const KeyHistory&) = default;
};

}  // namespace orvane::core

namespace orvane::base {

template <>
struct Record<core::KeyHistory> {
    using H = core::KeyHistory;
    static constexpr std::string_view name = "KeyHistory";
    static constexpr auto fields =
        std::make_tuple(required("root_did", &H::root_did), required("rotations", &H::rotations),
                        defaulted("repudiated", &H::repudiated), defaulted("not_after", &H::not_after),
                        defaulted("version", &H::version), defaulted("signature", &H::signature));
};

}  // namespace orvane::base
