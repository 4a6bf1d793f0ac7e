#pragma once

// Gathers what a bundle will hold and seals it. Each step takes the builder
// and returns it with one piece replaced; seal() consumes it.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/audit/audit_compositor.hpp"
#include "core/decision/adr_checkpoint.hpp"
#include "core/decision/authz_decision.hpp"
#include "core/error.hpp"
#include "core/evidence/evidence_bundle.hpp"
#include "core/identity/anchor.hpp"

namespace orvane::core {

class EvidenceBundleBuilder {
public:
    explicit EvidenceBundleBuilder(std::string correlation_id) : correlation_id_(std::move(correlation_id)) {}

    // Copies of the records sorted by seq, stably: records never placed in a
    // stream all have seq 0 and keep the order given. Only pointers are
    // sorted, and each record is copied once, into its place.
    EvidenceBundleBuilder decisions(std::span<const AuthzDecision* const> records) &&;
    EvidenceBundleBuilder decisions(std::span<const AuthzDecision> records) &&;
    EvidenceBundleBuilder subject_did(std::string did) &&;
    EvidenceBundleBuilder stream_checkpoint(AdrCheckpoint checkpoint) &&;
    // A copy of the compositor's entries in its order, and its root hash,
    // also when it holds no entries. Its correlation id is not compared.
    EvidenceBundleBuilder custody_from(const AuditCompositor& compositor) &&;

    // A fresh identifier, the clock, the records' replayed head, and the
    // anchor's signature over the digest. A random source that cannot
    // deliver is EntropyUnavailable (before any record is digested): two
    // bundles under one identifier could be taken for each other. A signer's
    // failure is returned unchanged.
    std::expected<EvidenceBundle, Error> seal(const TrustAnchor& anchor, RandomFill fill = base::fill_random) &&;

private:
    std::string correlation_id_;
    std::vector<AuthzDecision> decisions_;
    std::optional<std::string> subject_did_;
    std::optional<AdrCheckpoint> stream_checkpoint_;
    std::vector<CompositeEntry> custody_;
    std::optional<std::string> custody_root_;
};

}  // namespace orvane::core
