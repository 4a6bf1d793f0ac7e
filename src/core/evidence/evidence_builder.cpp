/*
 * Implements the builder's consuming steps: each takes the builder as an rvalue, replaces one
 * member and moves the builder out. seal() moves every member into an EvidenceBundle. It then
 * makes one digest pass over the records to fill in the bundle's decisions head and signature.
 */
#include "core/evidence/evidence_builder.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/audit/signed_digest.hpp"
#include "core/decision/decision_chain.hpp"

namespace orvane::core {
namespace {

constexpr std::string_view kBundleIdPrefix = "urn:evidence:";

}  // namespace

EvidenceBundleBuilder EvidenceBundleBuilder::decisions(std::span<const AuthzDecision* const> records) && {
    // Records taken from one stream come in order already.
    const auto seq = [](const AuthzDecision* record) { return record->seq; };
    std::vector<const AuthzDecision*> sorted;
    // The check spares a copy when the records already come in seq order. For example, seqs 3, 1,
    // 2 are sorted to 1, 2, 3, and two records with seq 0 keep their given order because the sort
    // is stable.
    if (!std::ranges::is_sorted(records, {}, seq)) {
        sorted.assign(records.begin(), records.end());
        std::ranges::stable_sort(sorted, {}, seq);
        // records now views the local vector, which lives until the copies below are made.
        records = sorted;
    }
    // A second call replaces the records of an earlier one rather than adding to them.
    decisions_.clear();
    decisions_.reserve(records.size());
    for (const AuthzDecision* record : records) decisions_.push_back(*record);
    return std::move(*this);
}

EvidenceBundleBuilder EvidenceBundleBuilder::decisions(std::span<const AuthzDecision> records) && {
    std::vector<const AuthzDecision*> held;
    held.reserve(records.size());
    // The pointers refer into the caller's span and are used only during the delegated call, which
    // shares the sort with the pointer overload.
    for (const AuthzDecision& record : records) held.push_back(&record);
    return std::move(*this).decisions(held);
}

EvidenceBundleBuilder EvidenceBundleBuilder::subject_did(std::string did) && {
    subject_did_ = std::move(did);
    return std::move(*this);
}

EvidenceBundleBuilder EvidenceBundleBuilder::stream_checkpoint(AdrCheckpoint checkpoint) && {
    stream_checkpoint_ = std::move(checkpoint);
    return std::move(*this);
}

EvidenceBundleBuilder EvidenceBundleBuilder::custody_from(const AuditCompositor& compositor) && {
    custody_ = compositor.entries();
    custody_root_ = compositor.root_hash();
    return std::move(*this);
}

std::expected<EvidenceBundle, Error> EvidenceBundleBuilder::seal(const TrustAnchor& anchor, RandomFill fill) && {
    // The identifier is drawn first, so a failing random source returns before any record is
    // digested or signed.
    auto id = random_urn(kBundleIdPrefix, fill);
    if (!id) return std::unexpected(std::move(id.error()));
    EvidenceBundle bundle{std::move(*id),
                          base::now_utc(),
                          anchor.did(),
                          std::move(correlation_id_),
                          std::move(subject_did_),
                          std::nullopt,
                          std::nullopt,
                          std::move(decisions_),
                          {},
                          std::move(stream_checkpoint_),
                          std::move(custody_),
                          std::move(custody_root_),
                          {}};
    // One pass over the records gives both the head and their part of the
    // digest, which takes the head right after them.
    base::FramedDigest digest = bundle.digest_opening();
    DecisionChain chain;
    bundle.digest_records(digest, chain);
    // digest_closing reads decisions_head, so the head must be assigned before that call.
    // Otherwise the signature would cover an empty head, and verify would refuse the bundle.
    bundle.decisions_head = chain.head_hex();
    bundle.digest_closing(digest);
    // A signing failure leaves no bundle; the builder's contents have already been moved into the
    // bundle, which is dropped.
    auto signature = sign_digest(anchor, digest.finish());
    if (!signature) return std::unexpected(std::move(signature.error()));
    bundle.signature = std::move(*signature);
    return bundle;
}

}  // namespace orvane::core
