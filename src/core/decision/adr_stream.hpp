#pragma once

// The relying party's decision stream: it stamps each record with the next
// sequence number, folds the record's digest into the chain, offers the
// stamped record to its sinks and hands it back. It keeps no records: its
// memory stays the same however many it has stamped.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "core/decision/adr_checkpoint.hpp"
#include "core/decision/authz_decision.hpp"
#include "core/decision/decision_chain.hpp"
#include "core/error.hpp"
#include "core/identity/anchor.hpp"

namespace orvane::core {

// A receiver of stamped records (a log shipper, an archive). Called on the
// recording thread, inside record(), in the order the sinks were attached.
class AdrSink {
public:
    virtual ~AdrSink() = default;
    virtual void accept(const AuthzDecision& record) = 0;
};

class AdrStream {
public:
    // No sinks, count 0, the genesis head.
    AdrStream() = default;

    // The stream owns the sink from now on.
    void attach(std::unique_ptr<AdrSink> sink) { sinks_.push_back(std::move(sink)); }

    // Stamps `decision` with the current count as its `seq`, whatever it held
    // before, chains it and returns it; nothing else of the record changes.
    AuthzDecision record(AuthzDecision decision);

    std::string head() const { return chain_.head_hex(); }
    std::uint64_t count() const { return count_; }

    // The anchor's checkpoint over the current count and head. The stream is
    // unchanged either way.
    std::expected<AdrCheckpoint, Error> sign_checkpoint(const TrustAnchor& anchor) const;

private:
    std::vector<std::unique_ptr<AdrSink>> sinks_;
    std::uint64_t count_ = 0;
    DecisionChain chain_;
};

}  // namespace orvane::core
