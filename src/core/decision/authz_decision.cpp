/*
 * Builds decision records and their digests. Each factory takes a fresh identifier from the given
 * random source and then reads the clock. A random source that fails stops construction with
 * EntropyUnavailable before any field is set. The builder methods act on rvalues, so they chain
 * onto a freshly made record. digest feeds the covered fields in a fixed order into a framed
 * SHA-256 under the record tag, and the JSON form goes through the shared record table.
 */
#include "core/decision/authz_decision.hpp"

#include <array>
#include <utility>

#include "base/framed_digest.hpp"
#include "base/hex.hpp"
#include "base/record/json_record.hpp"
#include "core/json_error.hpp"

namespace orvane::core {
namespace {

// Any change to this tag changes every record digest, and so every chain head replayed from stored
// records.
constexpr std::string_view kRecordTag = "orvane-adr-record-v2";
constexpr std::string_view kIdPrefix = "urn:adr:";

// A record with its identifier and then its time: the clock is read after the
// identifier was made, so a record's time never precedes its identifier.
std::expected<AuthzDecision, Error> fresh_record(DecisionKind kind, RandomFill fill) {
    auto id = new_id(fill);
    if (!id) return std::unexpected(std::move(id.error()));
    AuthzDecision record;
    record.id = std::move(*id);
    record.timestamp = base::now_utc();
    record.kind = kind;
    return record;
}

// Four bytes, low byte first, always the same width, so no length is framed; for example 5 becomes
// 05 00 00 00.
void add_u32(base::FramedDigest& digest, std::uint32_t value) {
    const std::array<std::uint8_t, 4> little_endian{
        static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value >> 16),
        static_cast<std::uint8_t>(value >> 24)};
    digest.raw(little_endian);
}

// The presence marker comes before the text, so an absent value and an empty one digest
// differently, unlike action and reason.
void add_optional_text(base::FramedDigest& digest, const std::optional<std::string>& text) {
    digest.presence(text.has_value());
    if (text) digest.text(*text);
}

void add_optional_decision(base::FramedDigest& digest, const std::optional<Decision>& decision) {
    digest.presence(decision.has_value());
    if (decision) digest.text(decision_name(*decision));
}

}  // namespace

std::expected<std::string, Error> random_urn(std::string_view prefix, RandomFill fill) {
    std::array<std::uint8_t, 16> bytes{};
    // Whatever the fill source reported is replaced by EntropyUnavailable, and no identifier is
    // made from the partly filled bytes.
    if (!fill(bytes)) return std::unexpected(Error::entropy_unavailable());
    // 16 bytes give 32 hex digits, so an identifier from new_id is 8 + 32 = 40 characters long.
    return std::string(prefix) + base::hex_encode(bytes);
}

std::expected<std::string, Error> new_id(RandomFill fill) { return random_urn(kIdPrefix, fill); }

std::expected<AuthzDecision, Error> AuthzDecision::from_token(DecisionKind kind, const DelegationToken& token,
                                                              std::optional<std::string> action,
                                                              const std::expected<void, Error>& outcome,
                                                              RandomFill fill) {
    auto record = fresh_record(kind, fill);
    // A failed identifier is passed on as it is, still carrying EntropyUnavailable.
    if (!record) return record;
    // decision defaults to Allow, so a successful outcome leaves the record an allow with no
    // signals and no reason.
    if (!outcome) {
        record->decision = Decision::Deny;
        record->signals = {signal_for(outcome.error().kind())};
        record->reason = outcome.error().message();
    }
    // Without hops, subject and root agent stay empty; with a single hop, both name the same
    // agent.
    if (!token.hops.empty()) {
        record->subject_did = token.hops.back().agent_did;
        record->root_agent_did = token.hops.front().agent_did;
    }
    // Issuer, credential id and principal are copied whatever the outcome, so a denied record
    // still names the token it judged.
    record->issuer_did = token.issuer;
    record->vc_id = token.vc_id;
    record->principal_did = token.principal;
    record->action = std::move(action);
    record->depth = token.depth();
    record->max_depth = token.max_depth;
    return record;
}

std::expected<AuthzDecision, Error> AuthzDecision::bare(DecisionKind kind, std::string subject_did, Decision decision,
                                                        std::vector<Signal> signals, std::optional<std::string> reason,
                                                        RandomFill fill) {
    auto record = fresh_record(kind, fill);
    if (!record) return record;
    record->decision = decision;
    record->subject_did = std::move(subject_did);
    record->signals = std::move(signals);
    record->reason = std::move(reason);
    return record;
}

std::expected<AuthzDecision, Error> AuthzDecision::deny(DecisionKind kind, std::string subject_did, Signal signal,
                                                        std::string reason, RandomFill fill) {
    // bare with exactly one signal and a reason that is always present.
    return bare(kind, std::move(subject_did), Decision::Deny, {signal}, std::move(reason), fill);
}

AuthzDecision AuthzDecision::with_party_record(std::optional<std::uint64_t> version,
                                               std::optional<std::string> commitment) && {
    party_version = version;
    party_commitment = std::move(commitment);
    // The whole record is moved out, so the object this was called on is left moved-from; use only
    // the returned value.
    return std::move(*this);
}

AuthzDecision AuthzDecision::with_accountable_party(std::optional<std::string> party) && {
    accountable_party = std::move(party);
    return std::move(*this);
}

AuthzDecision AuthzDecision::with_accountability_source(std::optional<std::string> source) && {
    accountability_source = std::move(source);
    return std::move(*this);
}

// Every item is fed to the hash as it comes; nothing is assembled first.
// `action` and `reason` have no presence byte, so absent and empty digest
// alike; the other optional fields do, in an order of their own after
// everything else.
base::Sha256Digest AuthzDecision::digest() const {
    base::FramedDigest digest(kRecordTag);
    // This order is part of the digest: reordering the items or inserting one anywhere changes
    // every digest and every chain head built on them.
    digest.text(id)
        .i64(timestamp.unix_seconds)
        .text(decision_kind_name(kind))
        .text(decision_name(decision))
        .text(subject_did)
        .text(root_agent_did)
        .text(issuer_did)
        .text(vc_id)
        .text(action ? std::string_view(*action) : std::string_view());
    add_u32(digest, depth);
    add_u32(digest, max_depth);
    // The count frames the list, so the point where the signal names end and the reason begins is
    // fixed by the digest input itself.
    digest.count(signals.size());
    for (const Signal signal : signals) digest.text(signal_name(signal));
    digest.text(reason ? std::string_view(*reason) : std::string_view());
    add_optional_text(digest, principal_did);
    add_optional_text(digest, accountable_party);
    add_optional_text(digest, accountability_source);
    // party_version has no helper of its own: a presence marker, then the number only when it is
    // present.
    digest.presence(party_version.has_value());
    if (party_version) digest.u64(*party_version);
    add_optional_text(digest, party_commitment);
    add_optional_decision(digest, evaluation);
    add_optional_decision(digest, admission);
    return digest.finish();
}

// Lowercase hex of the 32-byte digest, which is 64 digits.
std::string AuthzDecision::digest_hex() const { return base::hex_encode(digest()); }

std::string AuthzDecision::to_json() const { return base::to_json_text(*this); }

std::expected<AuthzDecision, Error> AuthzDecision::from_json(std::string_view text) {
    auto record = base::from_json_text<AuthzDecision>(text);
    if (!record) return std::unexpected(json_error(record.error()));
    return std::move(*record);
}

}  // namespace orvane::core
