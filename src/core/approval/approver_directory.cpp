/*
 * Seals, checks and serializes the approver directory, and indexes its current entries by DID.
 * seal sorts entries by approver_id, builds the directory with an empty signature, has the anchor
 * sign digest(), and stores the encoded signature; verify_current recomputes the same digest for
 * verify_anchor_signed along with the issuer and not_after. CurrentApprovers::check validates the
 * timestamp and the directory once, then indexes pointers into the directory's entries, so that
 * directory must stay alive and unchanged. ConsumedApprovals is a separate set of approval
 * identifiers already relied on.
 */
#include "core/approval/approver_directory.hpp"

#include <algorithm>

#include "base/framed_digest.hpp"
#include "core/identity/key.hpp"
#include "core/json_error.hpp"

namespace orvane::core {
namespace {

constexpr std::string_view kDirectoryTag = "orvane-approver-directory-v1";
constexpr std::string_view kDirectoryLabel = "approver directory";

// A presence flag precedes the value, so an absent instant and any present one hash differently.
void add_optional_instant(base::FramedDigest& digest, const std::optional<base::Instant>& instant) {
    digest.presence(instant.has_value());
    if (instant) digest.i64(instant->unix_seconds);
}

// Inclusive bound: with not_after at second 100, an entry is current at 100 and not at 101.
bool is_current(const ApproverEntry& entry, base::Instant at) { return !entry.not_after || *entry.not_after >= at; }

template <class T>
std::expected<T, Error> read_json(std::string_view text) {
    auto value = base::from_json_text<T>(text);
    if (!value) return std::unexpected(json_error(value.error()));
    return std::move(*value);
}

}  // namespace

std::expected<ApproverDirectory, Error> ApproverDirectory::seal(std::vector<ApproverEntry> entries,
                                                                std::uint64_t version, base::Instant generated_at,
                                                                std::optional<base::Instant> not_after,
                                                                const TrustAnchor& anchor) {
    // Stable, so entries sharing an approver_id keep their given order, which both the digest and
    // find_entry depend on.
    std::ranges::stable_sort(entries, {}, &ApproverEntry::approver_id);
    // The issuer is taken from the signing anchor; the signature stays empty until signed.
    ApproverDirectory directory{version, generated_at, anchor.did(), std::move(entries), not_after, {}};
    auto signature = anchor.sign(directory.digest());
    if (!signature) return std::unexpected(signature.error());
    directory.signature = encode_signature(*signature);
    return directory;
}

base::Sha256Digest ApproverDirectory::digest() const {
    base::FramedDigest digest(kDirectoryTag);
    // Only whole seconds of generated_at enter the digest, so sub-second differences do not change
    // the seal.
    digest.u64(version).i64(generated_at.unix_seconds).text(issuer_did);
    // The entries follow one another with no count in front.
    for (const ApproverEntry& entry : entries) {
        // The role count goes in before the roles so role lists of different lengths cannot frame
        // alike.
        digest.text(entry.approver_id).text(entry.approver_did).count(entry.roles.size());
        for (const std::string& role : entry.roles) digest.text(role);
        add_optional_instant(digest, entry.not_after);
    }
    add_optional_instant(digest, not_after);
    return digest.finish();
}

std::expected<void, Error> ApproverDirectory::verify_current(const TrustAnchor& anchor, base::Instant now) const {
    return verify_anchor_signed(issuer_did, digest(), signature, not_after, now, anchor, kDirectoryLabel);
}

// Linear scan in stored order; later current entries with the same DID are never returned.
const ApproverEntry* ApproverDirectory::find_entry(std::string_view approver_did, base::Instant at) const {
    for (const ApproverEntry& entry : entries) {
        if (entry.approver_did == approver_did && is_current(entry, at)) return &entry;
    }
    return nullptr;
}

std::expected<CurrentApprovers, Error> CurrentApprovers::check(const ApproverDirectory& directory,
                                                               const TrustAnchor& anchor, std::int64_t now_unix) {
    // Instants here carry zero nanoseconds, so the check runs at exactly that whole second.
    if (!base::is_representable_instant(now_unix)) return std::unexpected(Error::vc_proof("invalid timestamp"));
    const base::Instant at{now_unix, 0};
    if (auto ok = directory.verify_current(anchor, at); !ok) return std::unexpected(ok.error());
    return CurrentApprovers(directory, at);
}

// The first current entry of a DID keeps its place, as find_entry's walk
// in stored order would find it.
CurrentApprovers::CurrentApprovers(const ApproverDirectory& directory, base::Instant at) : at_(at) {
    by_did_.reserve(directory.entries.size());
    for (const ApproverEntry& entry : directory.entries) {
        // try_emplace leaves an existing key alone, matching find_entry's first-match rule; keys
        // are views into each entry's approver_did.
        if (is_current(entry, at)) by_did_.try_emplace(entry.approver_did, &entry);
    }
}

const ApproverEntry* CurrentApprovers::find(std::string_view approver_did) const {
    const auto found = by_did_.find(approver_did);
    return found == by_did_.end() ? nullptr : found->second;
}

std::string ApproverDirectory::to_json() const { return base::to_json_text(*this); }

std::expected<ApproverDirectory, Error> ApproverDirectory::from_json(std::string_view text) {
    return read_json<ApproverDirectory>(text);
}

std::string approver_entry_to_json(const ApproverEntry& entry) { return base::to_json_text(entry); }

std::expected<ApproverEntry, Error> approver_entry_from_json(std::string_view text) {
    return read_json<ApproverEntry>(text);
}

// emplace reports false for an identifier already present, leaving the set unchanged.
bool ConsumedApprovals::try_consume(std::string_view approval_id) { return ids_.emplace(approval_id).second; }

bool ConsumedApprovals::contains(std::string_view approval_id) const { return ids_.contains(approval_id); }

}  // namespace orvane::core
