/*
 * The seq is set before the chain step because the chain hashes the record's own seq, so a replay
 * of stamped records reaches this head.
 */
#include "core/decision/adr_stream.hpp"

#include <utility>

namespace orvane::core {

AuthzDecision AdrStream::record(AuthzDecision decision) {
    decision.seq = count_;
    chain_.append(decision);
    ++count_;
    for (const auto& sink : sinks_) sink->accept(decision);
    return decision;
}

std::expected<AdrCheckpoint, Error> AdrStream::sign_checkpoint(const TrustAnchor& anchor) const {
    return AdrCheckpoint::sign(count_, head(), anchor);
}

}  // namespace orvane::core
