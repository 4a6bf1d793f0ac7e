#include "core/evidence/evidence_builder.hpp"

#include <algorithm>
#include <utility>

#include "core/audit/signed_digest.hpp"
#include "core/decision/decision_chain.hpp"

namespace orvane::core {
namespace {

constexpr std::string_view kBundleIdPrefix = "urn:evidence:";

}  // namespace

EvidenceBundleBuilder EvidenceBundleBuilder::decisions(std::vector<AuthzDecision> records) && {
    std::ranges::stable_sort(records, {}, &AuthzDecision::seq);
    decisions_ = std::move(records);
    return std::move(*this);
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
    std::string head = replay(decisions_);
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
                          std::move(head),
                          std::move(stream_checkpoint_),
                          std::move(custody_),
                          std::move(custody_root_),
                          {}};
    auto signature = sign_digest(anchor, bundle.digest());
    if (!signature) return std::unexpected(std::move(signature.error()));
    bundle.signature = std::move(*signature);
    return bundle;
}

}  // namespace orvane::core
