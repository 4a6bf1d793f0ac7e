/*
 * Digests, verifies and serializes evidence bundles. The digest is split into an opening
 * (identity, times and record count), the records, and a closing (head, checkpoint, custody
 * entries and root). This split lets seal and verify replay the decision chain in the same pass
 * that digests the records. verify checks the issuer, then the signature, then the replayed head,
 * then the checkpoint, and only then counts outcomes into a report.
 */
#include "core/evidence/evidence_bundle.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/framed_digest.hpp"
#include "base/record/json_record.hpp"
#include "core/audit/signed_digest.hpp"
#include "core/decision/decision_chain.hpp"
#include "core/json_error.hpp"

namespace orvane::core {
namespace {

// The tag opens every bundle digest, so changing it changes all digests, and signatures made under
// the old tag stop verifying.
constexpr std::string_view kBundleTag = "orvane-evidence-bundle-v1";

// An absent instant is digested as 0, the same as an instant at the epoch. Likewise, text_or_empty
// digests an absent text the same as an empty one.
std::int64_t seconds_or_epoch(const std::optional<base::Instant>& instant) {
    return instant ? instant->unix_seconds : 0;
}

std::string_view text_or_empty(const std::optional<std::string>& text) {
    return text ? std::string_view(*text) : std::string_view();
}

// At most ten distinct values: a linear search beats any set.
std::vector<Signal> distinct_signals(const std::vector<AuthzDecision>& decisions) {
    // Keeps the signals in the order they first appear across the records.
    std::vector<Signal> seen;
    for (const AuthzDecision& record : decisions) {
        for (const Signal signal : record.signals) {
            if (std::find(seen.begin(), seen.end(), signal) == seen.end()) seen.push_back(signal);
        }
    }
    return seen;
}

}  // namespace

// Folds the same record digests in the same order as seal does. No chain is needed here because
// the closing reads the stored decisions_head.
base::Sha256Digest EvidenceBundle::digest() const {
    base::FramedDigest digest = digest_opening();
    for (const AuthzDecision& record : decisions) digest.digest(record.digest());
    digest_closing(digest);
    return digest.finish();
}

base::FramedDigest EvidenceBundle::digest_opening() const {
    base::FramedDigest digest(kBundleTag);
    digest.text(bundle_id)
        .i64(generated_at.unix_seconds)
        .text(issuer_did)
        .text(correlation_id)
        .text(text_or_empty(subject_did))
        .i64(seconds_or_epoch(window_start))
        .i64(seconds_or_epoch(window_end));
    // The count comes before the records so that the digest fixes where the record part ends.
    digest.count(decisions.size());
    return digest;
}

void EvidenceBundle::digest_records(base::FramedDigest& digest, DecisionChain& chain) const {
    for (const AuthzDecision& record : decisions) {
        const base::Sha256Digest record_digest = record.digest();
        digest.digest(record_digest);
        // Each record's seq and digest extend the chain whose head verify compares with
        // decisions_head.
        chain.append(record.seq, record_digest);
    }
}

void EvidenceBundle::digest_closing(base::FramedDigest& digest) const {
    digest.text(decisions_head);
    // The presence flag precedes the checkpoint's fields, so a bundle without a checkpoint cannot
    // digest like one that has one.
    digest.presence(stream_checkpoint.has_value());
    if (stream_checkpoint) {
        digest.u64(stream_checkpoint->count)
            .text(stream_checkpoint->head)
            .text(stream_checkpoint->issuer_did)
            .text(stream_checkpoint->signature);
    }
    digest.count(custody.size());
    for (const CompositeEntry& entry : custody) {
        frame_committed_record(digest, entry.org_id, entry.seq, entry.timestamp, entry.commitment);
    }
    digest.text(text_or_empty(custody_root));
}

std::expected<EvidenceReport, Error> EvidenceBundle::verify(const TrustAnchor& anchor) const {
    // The issuer is compared before any hashing, so a bundle naming another anchor is refused at
    // once.
    if (issuer_did != anchor.did()) {
        return std::unexpected(Error::vc_proof("evidence bundle issuer does not match the anchor"));
    }
    base::FramedDigest digest = digest_opening();
    DecisionChain chain;
    digest_records(digest, chain);
    digest_closing(digest);
    // The signature covers the stored head rather than the replayed one. The comparison below is
    // what ties the head to the records actually present.
    if (auto signed_ok = verify_digest_signature(anchor, digest.finish(), signature, "evidence bundle"); !signed_ok) {
        return std::unexpected(std::move(signed_ok.error()));
    }
    if (chain.head_hex() != decisions_head) {
        return std::unexpected(Error::vc_proof("decision records do not match the sealed head"));
    }
    if (stream_checkpoint) {
        if (auto checked = stream_checkpoint->verify(anchor); !checked) {
            return std::unexpected(std::move(checked.error()));
        }
    }
    EvidenceReport report;
    report.correlation_id = correlation_id;
    report.decisions = decisions.size();
    report.allowed = static_cast<std::uint64_t>(std::count_if(
        decisions.begin(), decisions.end(), [](const AuthzDecision& d) { return d.decision == Decision::Allow; }));
    // Denied counts every record whose decision is not Allow.
    report.denied = report.decisions - report.allowed;
    report.signals = distinct_signals(decisions);
    // This is true whenever a checkpoint is present, because a failed checkpoint check has already
    // returned above.
    report.checkpoint_verified = stream_checkpoint.has_value();
    report.custody_entries = custody.size();
    return report;
}

std::string EvidenceBundle::to_json() const { return base::to_json_text(*this); }

// A parse failure is converted by json_error into this system's Error.
std::expected<EvidenceBundle, Error> EvidenceBundle::from_json(std::string_view text) {
    auto bundle = base::from_json_text<EvidenceBundle>(text);
    if (!bundle) return std::unexpected(json_error(bundle.error()));
    return std::move(*bundle);
}

}  // namespace orvane::core
