/*
 * Keeps the decision chain's running head and replays it from records. Each append replaces the
 * head with a framed digest of the old head, the seq and the record's digest. Every head therefore
 * depends on every earlier step.
 */
#include "core/decision/decision_chain.hpp"

#include <string_view>

#include "base/framed_digest.hpp"
#include "base/hex.hpp"

namespace orvane::core {
namespace {

constexpr std::string_view kChainTag = "orvane-adr-chain-v1";

}  // namespace

// The genesis head is the plain SHA-256 of the tag, not a framed digest, so an empty replay
// returns it.
DecisionChain::DecisionChain() : head_(base::sha256(base::as_bytes(kChainTag))) {}

// No lengths: every item after the tag has a fixed width.
void DecisionChain::append(std::uint64_t seq, const base::Sha256Digest& record_digest) {
    head_ = base::FramedDigest(kChainTag).digest(head_).u64(seq).digest(record_digest).finish();
}

std::string DecisionChain::head_hex() const { return base::hex_encode(head_); }

std::string replay(std::span<const AuthzDecision> decisions) {
    DecisionChain chain;
    for (const AuthzDecision& record : decisions) chain.append(record);
    return chain.head_hex();
}

std::string replay(std::span<const AuthzDecision* const> decisions) {
    DecisionChain chain;
    for (const AuthzDecision* record : decisions) chain.append(*record);
    return chain.head_hex();
}

}  // namespace orvane::core
