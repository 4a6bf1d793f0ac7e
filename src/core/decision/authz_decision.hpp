#pragma once

// The decision record: the accountable trace of one authorization decision
// taken by a relying party. Records are values; a stream stamps their `seq`
// and chains their digests (adr_stream.hpp).

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/random.hpp"
#include "base/record/record.hpp"
#include "base/rfc3339.hpp"
#include "base/sha256.hpp"
#include "core/decision/vocabulary.hpp"
#include "core/delegation/token.hpp"
#include "core/error.hpp"

namespace orvane::core {

// Where record identifiers take their bytes from: the operating system's
// random source, or a stand-in that tests make fail.
using RandomFill = std::expected<void, base::EntropyUnavailable> (*)(std::span<std::uint8_t>);

// `prefix` and 32 lowercase hexadecimal digits of 16 random bytes. A random
// source that cannot deliver is EntropyUnavailable: an identifier from a
// weaker source could repeat, and two records under one identifier could be
// confused in every log that holds them.
std::expected<std::string, Error> random_urn(std::string_view prefix, RandomFill fill);

// A decision record's identifier: "urn:adr:" and 16 random bytes in hex.
std::expected<std::string, Error> new_id(RandomFill fill = base::fill_random);

struct AuthzDecision {
    std::string id;
    std::uint64_t seq = 0;  // 0 until a stream records it
    base::Instant timestamp;
    DecisionKind kind = DecisionKind::Mint;
    Decision decision = Decision::Allow;
    std::string subject_did;     // the agent the decision is about: the token's last hop
    std::string root_agent_did;  // the token's first hop; empty without a token
    std::string issuer_did;      // empty without a token
    std::string vc_id;           // empty without a token
    std::optional<std::string> action;
    std::optional<std::string> principal_did;  // absent: an autonomous chain
    std::optional<std::string> accountable_party;
    std::optional<std::uint64_t> party_version;
    std::optional<std::string> party_commitment;
    std::optional<Decision> evaluation;  // execution-time approval evidence; absent when no gate applied
    std::optional<Decision> admission;
    std::optional<std::string> accountability_source;  // kept as given, whatever the text
    std::uint32_t depth = 0;
    std::uint32_t max_depth = 0;
    std::vector<Signal> signals;  // in the order raised; repeats kept
    std::optional<std::string> reason;

    // The record of a check run on `token`: allow when `outcome` succeeded,
    // else deny with the signal of the error's kind and its message as the
    // reason. The token is only read.
    static std::expected<AuthzDecision, Error> from_token(DecisionKind kind, const DelegationToken& token,
                                                          std::optional<std::string> action,
                                                          const std::expected<void, Error>& outcome,
                                                          RandomFill fill = base::fill_random);
    // A record of a check that involved no token: only the subject is known.
    static std::expected<AuthzDecision, Error> bare(DecisionKind kind, std::string subject_did, Decision decision,
                                                    std::vector<Signal> signals, std::optional<std::string> reason,
                                                    RandomFill fill = base::fill_random);
    static std::expected<AuthzDecision, Error> deny(DecisionKind kind, std::string subject_did, Signal signal,
                                                    std::string reason, RandomFill fill = base::fill_random);

    // The accountability fields the verifier read from the credential's
    // claims; an absent argument clears its field. Nothing else changes.
    AuthzDecision with_party_record(std::optional<std::uint64_t> version, std::optional<std::string> commitment) &&;
    AuthzDecision with_accountable_party(std::optional<std::string> party) &&;
    AuthzDecision with_accountability_source(std::optional<std::string> source) &&;

    // SHA-256 over the fields framed one by one under the record tag; `seq`
    // and the fraction of the second are not covered.
    base::Sha256Digest digest() const;
    std::string digest_hex() const;

    std::string to_json() const;
    // Failures are the Json kind with the reader's message and position.
    static std::expected<AuthzDecision, Error> from_json(std::string_view text);

    friend bool operator==(const AuthzDecision&, const AuthzDecision&) = default;
};

}  // namespace orvane::core

namespace orvane::base {

// The JSON form. `action` and `reason` are written as null when absent; the
// seven accountability and verdict fields are left out. Those seven may also
// be missing where the array form ends, but four required values follow
// them, so a short array always fails.
template <>
struct Record<core::AuthzDecision> {
    using D = core::AuthzDecision;
    static constexpr std::string_view name = "AuthzDecision";
    static constexpr auto fields = std::make_tuple(
        required("id", &D::id), required("seq", &D::seq), required("timestamp", &D::timestamp),
        required("kind", &D::kind), required("decision", &D::decision), required("subject_did", &D::subject_did),
        required("root_agent_did", &D::root_agent_did), required("issuer_did", &D::issuer_did),
        required("vc_id", &D::vc_id), optional("action", &D::action),
        defaulted("principal_did", &D::principal_did).omit_when_absent(),
        defaulted("accountable_party", &D::accountable_party).omit_when_absent(),
        defaulted("party_version", &D::party_version).omit_when_absent(),
        defaulted("party_commitment", &D::party_commitment).omit_when_absent(),
        defaulted("evaluation", &D::evaluation).omit_when_absent(),
        defaulted("admission", &D::admission).omit_when_absent(),
        defaulted("accountability_source", &D::accountability_source).omit_when_absent(), required("depth", &D::depth),
        required("max_depth", &D::max_depth), required("signals", &D::signals), optional("reason", &D::reason));
};

}  // namespace orvane::base
