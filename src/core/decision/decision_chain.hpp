#pragma once

// The hash chain over decision records. Each step hashes the previous head,
// the record's `seq` and the record's digest under the chain tag, so that a
// record changed, removed, added or moved changes every head after it.

#include <cstdint>
#include <span>
#include <string>

#include "base/sha256.hpp"
#include "core/decision/authz_decision.hpp"

namespace orvane::core {

class DecisionChain {
public:
    // The genesis head: the digest of the chain tag alone.
    DecisionChain();

    void append(std::uint64_t seq, const base::Sha256Digest& record_digest);
    // A record as it carries itself: its own `seq`, not its position.
    void append(const AuthzDecision& record) { append(record.seq, record.digest()); }

    const base::Sha256Digest& head() const { return head_; }
    // 64 lowercase hexadecimal digits.
    std::string head_hex() const;

private:
    base::Sha256Digest head_;
};

// The head a chain over these records yields, in list order, each with the
// `seq` it carries. It equals a stream's head exactly when the list holds
// that stream's records unchanged, complete and in the order stamped;
// order, gaps and repeats of `seq` are not examined.
std::string replay(std::span<const AuthzDecision> decisions);
// The same over records held elsewhere (none may be null).
std::string replay(std::span<const AuthzDecision* const> decisions);

}  // namespace orvane::core
