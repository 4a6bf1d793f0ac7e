/*
 * Signs and verifies decision-stream checkpoints. sign builds the record with the anchor's DID and
 * an empty signature, signs the framed digest of count, head and issuer, and stores the encoded
 * signature. verify recomputes that digest from the stored fields, so any change to count, head or
 * issuer after signing makes it fail. The JSON reader and writer go through the shared record
 * table and never look at the signature.
 */
#include "core/decision/adr_checkpoint.hpp"

#include <utility>

#include "base/base64.hpp"
#include "base/framed_digest.hpp"
#include "base/record/json_record.hpp"
#include "core/identity/key.hpp"
#include "core/json_error.hpp"

namespace orvane::core {
namespace {

// Any change to this tag changes every checkpoint's digest, so checkpoints signed under the old
// tag stop verifying.
constexpr std::string_view kCheckpointTag = "orvane-adr-checkpoint-v1";

}  // namespace

std::expected<AdrCheckpoint, Error> AdrCheckpoint::sign(std::uint64_t count, std::string head,
                                                        const TrustAnchor& anchor) {
    // The signature starts empty because signing_payload covers only count, head and issuer; the
    // issuer is taken from the anchor so that verify's first check passes under the same anchor.
    AdrCheckpoint checkpoint{count, std::move(head), anchor.did(), {}};
    auto signature = anchor.sign(checkpoint.signing_payload());
    if (!signature) return std::unexpected(std::move(signature.error()));
    checkpoint.signature = encode_signature(*signature);
    return checkpoint;
}

base::Sha256Digest AdrCheckpoint::signing_payload() const {
    return base::FramedDigest(kCheckpointTag).u64(count).text(head).text(issuer_did).finish();
}

// The shared check of anchor-signed records words its Base64 failure with the
// record's label in front; a checkpoint's texts have none there, so the three
// steps are taken here, in the same order.
std::expected<void, Error> AdrCheckpoint::verify(const TrustAnchor& anchor) const {
    if (issuer_did != anchor.did())
        return std::unexpected(Error::vc_proof("checkpoint issuer does not match the anchor"));
    const auto decoded = base::base64_std_decode(signature);
    if (!decoded) {
        return std::unexpected(
            Error::vc_proof("signature base64: " + std::string(base::base64_error_text(decoded.error()))));
    }
    if (!anchor.verify_signature(signing_payload(), *decoded)) {
        return std::unexpected(Error::vc_proof("checkpoint signature does not verify"));
    }
    return {};
}

std::string AdrCheckpoint::to_json() const { return base::to_json_text(*this); }

std::expected<AdrCheckpoint, Error> AdrCheckpoint::from_json(std::string_view text) {
    auto checkpoint = base::from_json_text<AdrCheckpoint>(text);
    if (!checkpoint) return std::unexpected(json_error(checkpoint.error()));
    return std::move(*checkpoint);
}

}  // namespace orvane::core
