#pragma once

// A relying party's table of other organisations' anchors: one entry per
// anchor DID, the minimum level that cross-organisation verification demands,
// and the resolver through which it looks up anchors nobody registered. A DID
// found through the resolver is cached as a self-asserted entry; nothing ever
// removes an entry. The registry has no lock: resolve, register, import and
// every verification (which resolves) need it exclusively.
//
// The entries are kept ordered by DID bytes: an export lists them in that
// order without sorting, and a configuration, which an export lists in that
// order, loads by appending. A lookup compares a few dozen DIDs at most, and
// no choice of DIDs can make it slower, as colliding keys can a hash table.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/rfc3339.hpp"
#include "core/credential/credential.hpp"
#include "core/error.hpp"
#include "core/identity/anchor.hpp"
#include "core/identity/did_resolver.hpp"
#include "core/trust/key_history.hpp"
#include "core/trust/signed_trust_config.hpp"
#include "core/trust/trust_entry.hpp"
#include "core/trust/trust_level.hpp"

namespace orvane::core {

class TrustRegistry {
public:
    // Empty, with an empty in-memory resolver and the minimum self-asserted.
    TrustRegistry();
    // Empty, owning the resolver (a null one stands for an empty in-memory
    // resolver), with the minimum self-asserted.
    static TrustRegistry with_resolver(std::unique_ptr<DidResolver> resolver);
    // A registry of a config that verifies and is current under the anchor:
    // the config's minimum level and entries (a later entry with the same DID
    // replacing an earlier one), an empty in-memory resolver. The config's
    // verification error is returned unchanged.
    static std::expected<TrustRegistry, Error> from_config(const SignedTrustConfig& config, const TrustAnchor& anchor);

    TrustRegistry(TrustRegistry&&) noexcept = default;
    TrustRegistry& operator=(TrustRegistry&&) noexcept = default;
    TrustRegistry(const TrustRegistry&) = delete;
    TrustRegistry& operator=(const TrustRegistry&) = delete;

    // Stores the entry under its DID, replacing a registered or resolved one.
    void register_entry(TrustEntry entry);

    // The entry held for exactly this DID; else the resolver's document is
    // turned into a self-asserted entry (its first verification method alone
    // decides the key), stored and returned. A failure stores nothing. The
    // entry stays where it is for as long as the registry lives.
    std::expected<const TrustEntry*, Error> resolve(std::string_view did);

    // The DIDs of all entries. The order is not part of the interface (today
    // it is ascending DID bytes).
    std::vector<std::string> registered_dids() const;
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

    TrustLevel minimum_trust_level() const { return minimum_trust_level_; }
    void set_minimum_trust_level(TrustLevel level) { minimum_trust_level_ = level; }

    // Merges a config that verifies and is current under the anchor: its
    // entries replace those with the same DIDs; the others, the minimum level
    // and the resolver stay. A failure stores nothing.
    std::expected<void, Error> import_config(const SignedTrustConfig& config, const TrustAnchor& anchor);

    // A snapshot signed by the anchor, entries in ascending DID bytes,
    // generated now. Fails only with the signer's error (Crypto for a
    // verify-only anchor).
    std::expected<SignedTrustConfig, Error> export_config(const TrustAnchor& anchor, std::uint64_t version) const;
    std::expected<SignedTrustConfig, Error> export_valid_until(const TrustAnchor& anchor, std::uint64_t version,
                                                               std::optional<base::Instant> not_after) const;

    // Cross-organisation verification of a credential by its issuer's entry
    // (CrossOrgVerifier::verify).
    std::expected<const TrustEntry*, Error> verify_credential(const CapabilityCredential& credential);

    // A credential issued by any key of a member's history that the sealed,
    // current history still stands behind. The member is found by the
    // history's root DID, and the minimum level is demanded of that root
    // entry: a rotation cannot escape a level. Returns the root entry.
    std::expected<const TrustEntry*, Error> verify_credential_rotated(const CapabilityCredential& credential,
                                                                      const KeyHistory& history);

private:
    explicit TrustRegistry(std::unique_ptr<DidResolver> resolver);

    // Copies of the entries, each stored under its DID in list order, a later
    // one replacing an earlier one with the same DID.
    void register_copies(const std::vector<TrustEntry>& entries);

    std::map<std::string, TrustEntry, std::less<>> entries_;
    std::unique_ptr<DidResolver> resolver_;
    TrustLevel minimum_trust_level_ = TrustLevel::SelfAsserted;
};

}  // namespace orvane::core
