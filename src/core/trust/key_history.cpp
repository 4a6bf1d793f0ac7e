/*
 * Keeps and checks an organisation's chain of anchor keys. push appends a rotation only if it
 * chains from the current DID and its statement verifies; repudiate withdraws an older DID and
 * clears the seal; seal signs seal_digest with the current key. The checks stack: verify walks the
 * chain from the trusted root, verify_sealed adds the seal under the key named by the current
 * did:key, verify_current_at adds the expiry, and authorize_issuer_at adds repudiation and
 * membership for one issuer. Because the seal digest covers version, root, rotations, repudiations
 * and expiry, editing any of them after sealing makes the seal fail.
 */
#include "core/trust/key_history.hpp"

#include <algorithm>
#include <utility>

#include "base/base64.hpp"
#include "base/framed_digest.hpp"
#include "base/record/json_record.hpp"
#include "core/identity/key.hpp"
#include "core/json_error.hpp"

namespace orvane::core {
namespace {

// Domain tag that opens every seal digest, keeping it apart from digests framed under other tags.
constexpr std::string_view kSealTag = "orvane-key-history-seal-v1";

// Every history failure is reported as DidSignatureInvalid with the given detail.
Error history_error(std::string_view detail) { return Error::did_signature_invalid(std::string(detail)); }

// The seal digest of the history's chain and repudiations under the given
// version and expiry: seal() computes the digest it signs before anything of
// the history changes.
base::Sha256Digest seal_digest(const KeyHistory& history, std::uint64_t version,
                               const std::optional<base::Instant>& not_after) {
    base::FramedDigest digest(kSealTag);
    // The version and root lead, and the rotation count frames the list, so histories with
    // different rotation counts cannot hash alike.
    digest.u64(version).text(history.root_did).count(history.rotations.size());
    for (const RotationStatement& rotation : history.rotations) {
        digest.text(rotation.previous_did)
            .text(rotation.next_did)
            .i64(rotation.effective_at.unix_seconds)
            .text(rotation.signature);
    }
    // Sorted by bytes (string_view compares as unsigned bytes), duplicates
    // kept: the order of withdrawal is not sealed.
    std::vector<std::string_view> repudiated(history.repudiated.begin(), history.repudiated.end());
    // Sorting makes withdrawal order irrelevant: {"b","a"} and {"a","b"} hash alike, while
    // {"a","a"} and {"a"} differ because the count is hashed.
    std::ranges::sort(repudiated);
    digest.count(repudiated.size());
    for (const std::string_view did : repudiated) digest.text(did);
    // The presence flag separates "no expiry" from an expiry at some instant.
    digest.presence(not_after.has_value());
    if (not_after) digest.i64(not_after->unix_seconds);
    return digest.finish();
}

// Exact-match linear search.
bool contains(const std::vector<std::string>& texts, std::string_view text) {
    return std::ranges::find(texts, text) != texts.end();
}

// Whether the DID is one of the history's: the root or a rotation's next_did.
bool holds_did(const KeyHistory& history, std::string_view did) {
    // Repudiated DIDs still count as held; only membership in the chain is tested.
    return history.root_did == did ||
           std::ranges::any_of(history.rotations, [&](const RotationStatement& r) { return r.next_did == did; });
}

}  // namespace

// Version 0, no expiry and an empty signature: the new history starts unsealed.
KeyHistory KeyHistory::genesis(const TrustAnchor& anchor) { return KeyHistory{anchor.did(), {}, {}, {}, 0, {}}; }

// Returns a reference into the history's own storage; appending a rotation can reallocate the
// vector and leave a held reference dangling.
const std::string& KeyHistory::current_did() const { return rotations.empty() ? root_did : rotations.back().next_did; }

std::vector<std::string> KeyHistory::dids() const {
    std::vector<std::string> out;
    out.reserve(rotations.size() + 1);
    out.push_back(root_did);
    for (const RotationStatement& rotation : rotations) out.push_back(rotation.next_did);
    return out;
}

std::vector<std::string> KeyHistory::active_dids() const {
    std::vector<std::string> out = dids();
    // Each DID is tested linearly against the repudiated list; the remaining DIDs keep chain
    // order.
    std::erase_if(out, [&](const std::string& did) { return contains(repudiated, did); });
    return out;
}

std::expected<void, Error> KeyHistory::push(RotationStatement statement) {
    const std::string& current = current_did();
    // With root A and one rotation A to B, the next statement must name B as previous_did.
    if (statement.previous_did != current) {
        return std::unexpected(history_error("rotation does not chain: expected previous_did " + current + ", got " +
                                             statement.previous_did));
    }
    // The statement is verified before it is appended, so a failure leaves the history untouched.
    if (auto verified = statement.verify(); !verified) return verified;
    rotations.push_back(std::move(statement));
    return {};
}

std::expected<std::string, Error> KeyHistory::verify(std::string_view trusted_root_did) const {
    if (root_did != trusted_root_did) {
        return std::unexpected(history_error("key history root does not match the trusted anchor"));
    }
    // Each rotation must start from the DID the previous one ended on, beginning at the root.
    const std::string* running = &root_did;
    for (const RotationStatement& rotation : rotations) {
        if (rotation.previous_did != *running) return std::unexpected(history_error("broken rotation chain"));
        if (auto verified = rotation.verify(); !verified) return std::unexpected(std::move(verified.error()));
        running = &rotation.next_did;
    }
    // With no rotations the root itself is returned as the current DID.
    return *running;
}

std::expected<TrustAnchor, Error> KeyHistory::current_anchor(std::string_view trusted_root_did) const {
    auto current = verify(trusted_root_did);
    if (!current) return std::unexpected(std::move(current.error()));
    return TrustAnchor::from_did_key(*current);
}

std::expected<void, Error> KeyHistory::seal(const TrustAnchor& current, std::uint64_t new_version,
                                            std::optional<base::Instant> new_not_after) {
    // Only the key named by the current DID may seal; an older key of the chain is refused.
    if (current.did() != current_did()) {
        return std::unexpected(history_error("a key history must be sealed by its current key"));
    }
    // The digest is built for the new version and expiry while the fields still hold the old ones;
    // they are assigned only after signing succeeds.
    auto sealed = current.sign(seal_digest(*this, new_version, new_not_after));
    if (!sealed) return std::unexpected(std::move(sealed.error()));
    version = new_version;
    not_after = new_not_after;
    signature = encode_signature(*sealed);
    return {};
}

base::Sha256Digest KeyHistory::digest() const { return seal_digest(*this, version, not_after); }

std::expected<std::string, Error> KeyHistory::verify_sealed(std::string_view trusted_root_did) const {
    auto current = verify(trusted_root_did);
    if (!current) return current;
    // An empty signature means unsealed, and the repudiations and expiry are then unauthenticated.
    if (signature.empty()) {
        return std::unexpected(
            history_error("key history is not sealed - repudiations and expiry are unauthenticated"));
    }
    // The verifying key is derived from the current did:key alone.
    const auto key = PublicKey::from_did_key(*current);
    if (!key) return std::unexpected(key.error());
    const auto decoded = base::base64_std_decode(signature);
    if (!decoded) {
        return std::unexpected(
            history_error("seal signature base64: " + std::string(base::base64_error_text(decoded.error()))));
    }
    // digest() uses the stored version and expiry, so altering either after sealing fails here.
    if (!key->verify(digest(), *decoded)) {
        return std::unexpected(history_error("key history seal does not verify under the current key"));
    }
    return current;
}

std::expected<std::string, Error> KeyHistory::verify_current(std::string_view trusted_root_did) const {
    return verify_current_at(trusted_root_did, base::now_utc());
}

std::expected<std::string, Error> KeyHistory::verify_current_at(std::string_view trusted_root_did,
                                                                base::Instant now) const {
    auto current = verify_sealed(trusted_root_did);
    if (!current) return current;
    // The seal is checked before the expiry, so a stale history reports the seal error even when
    // it has also expired.
    if (!is_current_at(now)) return std::unexpected(history_error("key history seal has expired"));
    return current;
}

bool KeyHistory::is_current() const { return is_current_at(base::now_utc()); }

// An expiry equal to now still counts as current; only an expiry strictly earlier than now fails.
bool KeyHistory::is_current_at(base::Instant now) const { return !not_after || !(*not_after < now); }

std::expected<TrustAnchor, Error> KeyHistory::authorize_issuer(std::string_view trusted_root_did,
                                                               std::string_view issuer_did) const {
    return authorize_issuer_at(trusted_root_did, issuer_did, base::now_utc());
}

std::expected<TrustAnchor, Error> KeyHistory::authorize_issuer_at(std::string_view trusted_root_did,
                                                                  std::string_view issuer_did,
                                                                  base::Instant now) const {
    if (auto current = verify_current_at(trusted_root_did, now); !current) {
        return std::unexpected(std::move(current.error()));
    }
    // Repudiation is checked before membership, so a repudiated DID reports that error first.
    if (contains(repudiated, issuer_did)) return std::unexpected(history_error("issuer has been repudiated"));
    if (!holds_did(*this, issuer_did))
        return std::unexpected(history_error("issuer is not in the verified key history"));
    // The anchor is for the issuer's own DID, which may be the root or a retired key, not
    // necessarily the current one.
    return TrustAnchor::from_did_key(issuer_did);
}

std::expected<void, Error> KeyHistory::repudiate(std::string_view did) {
    // Only DIDs of this history can be repudiated; with chain A to B, B is current and refused,
    // while A can be withdrawn.
    if (!holds_did(*this, did)) return std::unexpected(history_error("cannot repudiate a key outside this history"));
    if (did == current_did()) {
        return std::unexpected(history_error("cannot repudiate the current key - rotate to a successor first"));
    }
    // A DID already listed is not added twice, yet the seal is still cleared below.
    if (!contains(repudiated, did)) repudiated.emplace_back(did);
    // Clearing the signature makes verify_sealed fail until the current key seals again.
    signature.clear();
    return {};
}

std::string KeyHistory::to_json() const { return base::to_json_text(*this); }

std::expected<KeyHistory, Error> KeyHistory::from_json(std::string_view text) {
    // Absent optional fields take their defaults, so a text without a signature reads as unsealed.
    auto history = base::from_json_text<KeyHistory>(text);
    if (!history) return std::unexpected(json_error(history.error()));
    return std::move(*history);
}

}  // namespace orvane::core
