#pragma once

// The signed compliance export of one flow: its decision records with the
// chain head they replay to, optionally a signed checkpoint of the stream
// they came from, and the chain of custody an audit compositor merged. It
// checks itself against the sealing anchor's public key alone.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/framed_digest.hpp"
#include "base/record/record.hpp"
#include "base/rfc3339.hpp"
#include "base/sha256.hpp"
#include "core/audit/audit_compositor.hpp"
#include "core/decision/adr_checkpoint.hpp"
#include "core/decision/authz_decision.hpp"
#include "core/decision/decision_chain.hpp"
#include "core/error.hpp"
#include "core/evidence/evidence_report.hpp"
#include "core/identity/anchor.hpp"

namespace orvane::core {

struct EvidenceBundle {
    std::string bundle_id;  // "urn:evidence:" and 32 lowercase hexadecimal digits
    base::Instant generated_at;
    std::string issuer_did;
    std::string correlation_id;  // the caller's name for the flow; nothing ties it to the records
    std::optional<std::string> subject_did;
    std::optional<base::Instant> window_start;  // never set by sealing; kept when read
    std::optional<base::Instant> window_end;
    std::vector<AuthzDecision> decisions;  // sealed: ascending seq
    std::string decisions_head;            // replay() of `decisions` as sealed
    std::optional<AdrCheckpoint> stream_checkpoint;
    std::vector<CompositeEntry> custody;
    std::optional<std::string> custody_root;
    std::string signature;  // standard Base64 with padding, over digest()

    // SHA-256 over every field but the signature, fed as it goes. Instants
    // enter as whole seconds. An absent subject, custody root or window
    // bound digests like an empty text or the epoch: the form has no
    // presence byte for them.
    base::Sha256Digest digest() const;

    // In this order, each failure VcProof: the issuer is the anchor's DID;
    // the signature decodes and verifies over the digest; the records replay
    // to the sealed head; a carried checkpoint verifies against the same
    // anchor. The checkpoint is not compared with the records, and the
    // custody entries and root are covered by the signature only.
    std::expected<EvidenceReport, Error> verify(const TrustAnchor& anchor) const;

    std::string to_json() const;
    // Reads the form only; verification is a separate call.
    static std::expected<EvidenceBundle, Error> from_json(std::string_view text);

    friend bool operator==(const EvidenceBundle&, const EvidenceBundle&) = default;

private:
    friend class EvidenceBundleBuilder;

    // digest() in three parts: the items before the records' digests, the
    // records', and those after them. Sealing and verification need each
    // record's digest twice, in the bundle's digest and in the replayed
    // chain: digest_records feeds both, so that each record is digested once
    // and no list of digests is held.
    base::FramedDigest digest_opening() const;
    void digest_records(base::FramedDigest& digest, DecisionChain& chain) const;
    void digest_closing(base::FramedDigest& digest) const;
};

}  // namespace orvane::core

namespace orvane::base {

// Every key is written, absent values as null.
template <>
struct Record<core::EvidenceBundle> {
    using B = core::EvidenceBundle;
    static constexpr std::string_view name = "EvidenceBundle";
    static constexpr auto fields =
        std::make_tuple(required("bundle_id", &B::bundle_id), required("generated_at", &B::generated_at),
                        required("issuer_did", &B::issuer_did), required("correlation_id", &B::correlation_id),
                        optional("subject_did", &B::subject_did), optional("window_start", &B::window_start),
                        optional("window_end", &B::window_end), required("decisions", &B::decisions),
                        required("decisions_head", &B::decisions_head),
                        optional("stream_checkpoint", &B::stream_checkpoint), required("custody", &B::custody),
                        optional("custody_root", &B::custody_root), required("signature", &B::signature));
};

}  // namespace orvane::base
