/*
 * Keeps one entry per DID in an ordered map, filled by registration, by configurations that must
 * first verify and be current, and by the resolver when a lookup misses. A failing configuration
 * changes nothing; resolve caches what it resolves; export copies the map in order into a
 * configuration and signs its digest.
 */
#include "core/trust/trust_registry.hpp"

#include <utility>

#include "core/identity/did.hpp"
#include "core/identity/key.hpp"
#include "core/identity/resolver.hpp"

namespace orvane::core {
namespace {

constexpr DocumentKeyWording kResolutionWording{"resolved DID document contains no verification method",
                                                "public key multibase has an unexpected multicodec prefix"};

}  // namespace

TrustRegistry::TrustRegistry() : TrustRegistry(nullptr) {}

// A null resolver is replaced here, so a registry built through this constructor always has one
// for resolve to call.
TrustRegistry::TrustRegistry(std::unique_ptr<DidResolver> resolver)
    : resolver_(resolver ? std::move(resolver) : std::make_unique<InMemoryResolver>()) {}

TrustRegistry TrustRegistry::with_resolver(std::unique_ptr<DidResolver> resolver) {
    return TrustRegistry(std::move(resolver));
}

std::expected<TrustRegistry, Error> TrustRegistry::from_config(const SignedTrustConfig& config,
                                                               const TrustAnchor& anchor) {
    if (auto verified = config.verify_current(anchor); !verified) return std::unexpected(std::move(verified.error()));
    TrustRegistry registry;
    registry.minimum_trust_level_ = config.minimum_trust_level;
    registry.register_copies(config.entries);
    return registry;
}

void TrustRegistry::register_entry(TrustEntry entry) {
    // The DID is copied first because argument evaluation order is unspecified: reading entry.did
    // in the same call could see a moved-from string.
    std::string did = entry.did;
    entries_.insert_or_assign(std::move(did), std::move(entry));
}

// An exported configuration lists its entries in ascending DID order, so
// each goes in after the last without a search; any other order costs the
// usual search.
void TrustRegistry::register_copies(const std::vector<TrustEntry>& entries) {
    // With the end hint, an entry whose DID sorts after every held one goes in without a search; a
    // DID already held has its entry replaced.
    for (const TrustEntry& entry : entries) entries_.insert_or_assign(entries_.end(), entry.did, entry);
}

std::expected<const TrustEntry*, Error> TrustRegistry::resolve(std::string_view did) {
    // The transparent comparator lets the string_view be looked up without building a string.
    if (const auto found = entries_.find(did); found != entries_.end()) return &found->second;
    auto document = resolver_->resolve(did);
    if (!document) return std::unexpected(std::move(document.error()));
    auto key = first_method_key(did, *document, kResolutionWording);
    if (!key) return std::unexpected(std::move(key.error()));
    // The resolved document's id becomes the organisation name, and a resolved anchor is only ever
    // self-asserted.
    TrustEntry entry =
        TrustEntry::create(std::string(did), std::move(document->id), std::move(*key), TrustLevel::SelfAsserted);
    const auto stored = entries_.emplace(std::string(did), std::move(entry)).first;
    // Map nodes do not move when others are inserted, so the pointer returned stays valid while
    // the entry is held.
    return &stored->second;
}

std::vector<std::string> TrustRegistry::registered_dids() const {
    std::vector<std::string> dids;
    dids.reserve(entries_.size());
    for (const auto& [did, entry] : entries_) dids.push_back(did);
    return dids;
}

std::expected<void, Error> TrustRegistry::import_config(const SignedTrustConfig& config, const TrustAnchor& anchor) {
    if (auto verified = config.verify_current(anchor); !verified) return verified;
    register_copies(config.entries);
    return {};
}

std::expected<SignedTrustConfig, Error> TrustRegistry::export_config(const TrustAnchor& anchor,
                                                                     std::uint64_t version) const {
    return export_valid_until(anchor, version, std::nullopt);
}

std::expected<SignedTrustConfig, Error> TrustRegistry::export_valid_until(
    const TrustAnchor& anchor, std::uint64_t version, std::optional<base::Instant> not_after) const {
    // The map's order is the export's: std::string orders by unsigned bytes,
    // a prefix first.
    std::vector<TrustEntry> entries;
    entries.reserve(entries_.size());
    for (const auto& [did, entry] : entries_) entries.push_back(entry);
    // The signature is left empty while the digest is taken, then filled with the anchor's encoded
    // signature over it.
    SignedTrustConfig config{
        version, base::now_utc(), anchor.did(), minimum_trust_level_, std::move(entries), not_after, {}};
    auto signature = anchor.sign(config.digest());
    if (!signature) return std::unexpected(std::move(signature.error()));
    config.signature = encode_signature(*signature);
    return config;
}

}  // namespace orvane::core
