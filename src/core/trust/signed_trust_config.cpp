/*
 * Builds the digest that a trust config's signature covers, and checks that signature and the
 * expiry. digest frames the header fields, then each entry in stored order, under a fixed tag.
 * verify and verify_current_at both hand that digest, the issuer DID, the signature and the anchor
 * to verify_anchor_signed; the first passes no expiry, the second passes not_after and now.
 */
#include "core/trust/signed_trust_config.hpp"

#include "base/framed_digest.hpp"
#include "base/record/json_record.hpp"
#include "core/json_error.hpp"

namespace orvane::core {
namespace {

constexpr std::string_view kConfigTag = "orvane-trust-config-v1";
constexpr std::string_view kConfigLabel = "trust config";

// A level is its ordinal in one byte, with no length.
void add_level(base::FramedDigest& digest, TrustLevel level) {
    // The level's ordinal fits in one byte, so no length prefix is needed.
    const std::uint8_t code = trust_level_code(level);
    digest.raw(base::ByteView(&code, 1));
}

}  // namespace

base::Sha256Digest SignedTrustConfig::digest() const {
    base::FramedDigest digest(kConfigTag);
    // Instants enter the digest as whole Unix seconds, so sub-second differences do not change the
    // signature.
    digest.u64(version).i64(generated_at.unix_seconds).text(issuer_did);
    add_level(digest, minimum_trust_level);
    // The presence flag keeps "no expiry" apart from an expiry at any particular second.
    digest.presence(not_after.has_value());
    if (not_after) digest.i64(not_after->unix_seconds);
    digest.count(entries.size());
    // Entries are hashed in stored order, so reordering them changes the digest.
    for (const TrustEntry& entry : entries) {
        // The key enters as its multibase text, not as raw bytes.
        digest.text(entry.did).text(entry.org_name).text(entry.public_key.to_multibase()).text(entry.did_method);
        add_level(digest, entry.trust_level);
        digest.i64(entry.registered_at.unix_seconds);
        // No presence byte: absent and empty endpoints are one to the signature.
        digest.text(entry.revocation_endpoint.value_or(std::string()));
    }
    return digest.finish();
}

std::expected<void, Error> SignedTrustConfig::verify(const TrustAnchor& anchor) const {
    // No expiry and a default instant are passed, so expiry plays no part here.
    return verify_anchor_signed(issuer_did, digest(), signature, std::nullopt, base::Instant{}, anchor, kConfigLabel);
}

std::expected<void, Error> SignedTrustConfig::verify_current(const TrustAnchor& anchor) const {
    return verify_current_at(anchor, base::now_utc());
}

std::expected<void, Error> SignedTrustConfig::verify_current_at(const TrustAnchor& anchor, base::Instant now) const {
    return verify_anchor_signed(issuer_did, digest(), signature, not_after, now, anchor, kConfigLabel);
}

bool SignedTrustConfig::is_current() const { return is_current_at(base::now_utc()); }

// An expiry equal to now still counts as current.
bool SignedTrustConfig::is_current_at(base::Instant now) const { return !not_after || !(*not_after < now); }

std::string SignedTrustConfig::to_json() const { return base::to_json_text(*this); }

std::expected<SignedTrustConfig, Error> SignedTrustConfig::from_json(std::string_view text) {
    auto config = base::from_json_text<SignedTrustConfig>(text);
    if (!config) return std::unexpected(json_error(config.error()));
    return std::move(*config);
}

}  // namespace orvane::core
