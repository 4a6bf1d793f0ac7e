/*
 * Builds and checks proofs of possession. A relying party creates a challenge, optionally bound to
 * one request. The leaf agent signs the challenge's digest together with its token's leaf binding.
 * The verifier checks that the proof answers the issued challenge, is fresh, is bound to this
 * token and leaf, and that the signature verifies under the key named by the leaf DID.
 * verify_presentation_at runs the rooted token check, this proof check and the request-binding
 * check at one instant; the Presentation and CBOR functions wrap these.
 */
#include "core/delegation/pop.hpp"

#include <utility>

#include "base/base64.hpp"
#include "base/framed_digest.hpp"
#include "base/random.hpp"
#include "core/cbor_error.hpp"
#include "core/identity/key.hpp"

namespace orvane::core {
namespace {

constexpr std::string_view kPopTag = "orvane-pop-v1";
constexpr std::size_t kNonceSize = 32;
// How far ahead of the verifier's clock a challenge may have been issued,
// in whole seconds: clocks of two machines never agree exactly.
constexpr std::int64_t kAllowedSkewSecs = 5;

Error pop_failed(std::string reason) { return Error::proof_of_possession_failed(std::move(reason)); }

// Whole seconds from `from` to `to`, truncated toward zero.
std::int64_t seconds_toward_zero(base::Instant from, base::Instant to) {
    // Example: from 10.9 s to 12.1 s gives 2 whole seconds and a negative nanosecond part, so 1.
    // The reverse gives -2 and a positive part, so -1. Both round toward zero.
    std::int64_t seconds = to.unix_seconds - from.unix_seconds;
    const std::int64_t nanos = static_cast<std::int64_t>(to.nanos) - static_cast<std::int64_t>(from.nanos);
    if (seconds > 0 && nanos < 0) --seconds;
    if (seconds < 0 && nanos > 0) ++seconds;
    return seconds;
}

// The issued challenge and the one the proof answered are the same challenge.
// A challenge the verifier bound to one request stays bound: a proof over an
// unbound copy of it does not match.
bool answers(const PopChallenge& proved, const PopChallenge& issued) {
    if (proved.nonce != issued.nonce || proved.audience != issued.audience || proved.issued_at != issued.issued_at) {
        return false;
    }
    // An issued challenge without a request binding accepts a proof carrying any binding or none;
    // verify_presentation_at then checks that binding against the action.
    return !issued.request_binding || proved.request_binding == issued.request_binding;
}

std::string leaf_did_of(const DelegationToken& token) { return token.hops.empty() ? "" : token.hops.back().agent_did; }

template <class T>
std::expected<T, Error> read_cbor(base::ByteView bytes) {
    auto value = base::from_cbor<T>(bytes);
    if (!value) return std::unexpected(cbor_error(value.error()));
    return std::move(*value);
}

}  // namespace

std::expected<PopChallenge, Error> PopChallenge::create(std::optional<std::string> audience) {
    PopChallenge challenge;
    challenge.nonce.resize(kNonceSize);
    // A failed random source is reported rather than issuing a challenge with an unfilled nonce.
    if (!base::fill_random(challenge.nonce)) return std::unexpected(Error::entropy_unavailable());
    challenge.audience = std::move(audience);
    challenge.issued_at = base::now_utc();
    return challenge;
}

PopChallenge PopChallenge::with_request_binding(std::string binding) const {
    PopChallenge bound = *this;
    bound.request_binding = std::move(binding);
    return bound;
}

base::Sha256Digest PopChallenge::digest(std::string_view token_binding) const {
    base::FramedDigest framed(kPopTag);
    framed.bytes(nonce);
    // Each optional is preceded by a presence flag, so an absent audience or binding hashes
    // differently from an empty one.
    framed.presence(audience.has_value());
    if (audience) framed.text(*audience);
    framed.i64(issued_at.unix_seconds);
    framed.presence(request_binding.has_value());
    if (request_binding) framed.text(*request_binding);
    // The binding closes the digest, so it needs no length.
    return framed.raw(base::as_bytes(token_binding)).finish();
}

base::Bytes PopChallenge::to_cbor() const { return base::to_cbor(*this); }

std::expected<PopChallenge, Error> PopChallenge::from_cbor(base::ByteView bytes) {
    return read_cbor<PopChallenge>(bytes);
}

std::expected<ProofOfPossession, Error> prove_possession(const DelegationToken& token, const PopChallenge& challenge,
                                                         const AgentIdentity& leaf_agent) {
    const std::string leaf = leaf_did_of(token);
    // An empty chain is refused before the DID comparison, since it has no leaf to compare.
    if (token.hops.empty() || leaf_agent.did() != leaf) {
        return std::unexpected(pop_failed("only the token's leaf agent can prove possession"));
    }
    // The leaf binding is both signed inside the digest and stored in the proof, so the verifier
    // can compare it with the token it holds.
    std::string binding = token.leaf_binding();
    const base::Sha256Digest digest = challenge.digest(binding);
    auto signature = leaf_agent.sign(digest);
    if (!signature) return std::unexpected(signature.error());
    // The signature is stored as padded standard Base64 text, which verify_at decodes before
    // checking.
    return ProofOfPossession{leaf, std::move(binding), challenge, base::base64_std_encode(*signature)};
}

std::expected<void, Error> ProofOfPossession::verify(const DelegationToken& token, const PopChallenge& issued,
                                                     std::int64_t max_age_secs) const {
    return verify_at(token, issued, max_age_secs, base::now_utc());
}

std::expected<void, Error> ProofOfPossession::verify_at(const DelegationToken& token, const PopChallenge& issued,
                                                        std::int64_t max_age_secs, base::Instant at) const {
    // Matching comes first: a proof for another challenge fails here whatever its age or
    // signature.
    if (!answers(challenge, issued))
        return std::unexpected(pop_failed("challenge does not match the issued challenge"));
    const std::int64_t age = seconds_toward_zero(challenge.issued_at, at);
    // Example with max_age_secs 60: a challenge issued 60.9 s ago has age 60 and passes; one
    // issued 61.2 s ago has age 61 and is stale.
    if (age > max_age_secs) {
        return std::unexpected(
            pop_failed("challenge is stale (" + std::to_string(age) + "s > " + std::to_string(max_age_secs) + "s)"));
    }
    // Issued 5.9 s ahead counts as -5 and passes; issued 6 s ahead counts as -6 and is refused.
    if (age < -kAllowedSkewSecs)
        return std::unexpected(pop_failed("challenge issued in the future beyond allowed skew"));
    if (token_binding != token.leaf_binding())
        return std::unexpected(pop_failed("proof is not bound to this token's leaf"));
    if (leaf_did != leaf_did_of(token)) {
        return std::unexpected(pop_failed("proof leaf DID does not match the token's leaf agent"));
    }
    // The verifying key is derived from the leaf DID itself, so a DID that does not parse as a key
    // DID fails here with that error.
    auto key = PublicKey::from_did_key(leaf_did);
    if (!key) return std::unexpected(key.error());
    auto signature_bytes = base::base64_std_decode(signature);
    if (!signature_bytes) {
        return std::unexpected(pop_failed("signature is not valid base64: " +
                                          std::string(base::base64_error_text(signature_bytes.error()))));
    }
    // The digest is recomputed from the proof's own challenge and binding, both matched above, so
    // the signature covers exactly what was compared.
    if (auto ok = key->verify(challenge.digest(token_binding), *signature_bytes); !ok) {
        return std::unexpected(pop_failed("signature does not verify: " + ok.error().message()));
    }
    return {};
}

base::Bytes ProofOfPossession::to_cbor() const { return base::to_cbor(*this); }

std::expected<ProofOfPossession, Error> ProofOfPossession::from_cbor(base::ByteView bytes) {
    return read_cbor<ProofOfPossession>(bytes);
}

std::expected<void, Error> verify_presentation(const DelegationToken& token, const Action& action,
                                               const CapabilityCredential& vc, const TrustAnchor& anchor,
                                               const ProofOfPossession& proof, const PopChallenge& expected_challenge,
                                               std::int64_t max_age_secs) {
    return verify_presentation_at(token, action, vc, anchor, proof, expected_challenge, max_age_secs, base::now_utc());
}

std::expected<void, Error> verify_presentation_at(const DelegationToken& token, const Action& action,
                                                  const CapabilityCredential& vc, const TrustAnchor& anchor,
                                                  const ProofOfPossession& proof,
                                                  const PopChallenge& expected_challenge, std::int64_t max_age_secs,
                                                  base::Instant at) {
    // All three checks share one instant, so the token and the challenge are judged at the same
    // time; the first failure is returned as it is.
    if (auto ok = token.verify_rooted_at(action, vc, anchor, at); !ok) return ok;
    if (auto ok = proof.verify_at(token, expected_challenge, max_age_secs, at); !ok) return ok;
    const auto& bound = proof.challenge.request_binding;
    // A proof with no request binding is accepted for any action. One bound to a request must
    // match this action's binding exactly.
    if (bound && *bound != action.request_binding()) {
        return std::unexpected(pop_failed("proof of possession is bound to a different request"));
    }
    return {};
}

std::expected<Presentation, Error> Presentation::create(DelegationToken token, CapabilityCredential credential,
                                                        const PopChallenge& challenge,
                                                        const AgentIdentity& leaf_agent) {
    auto proof = prove_possession(token, challenge, leaf_agent);
    if (!proof) return std::unexpected(proof.error());
    // The proof is made first, so a failed proof yields an error and no presentation; token and
    // credential are then moved in.
    return Presentation{std::move(token), std::move(credential), std::move(*proof)};
}

std::expected<void, Error> Presentation::verify(const Action& action, const TrustAnchor& anchor,
                                                const PopChallenge& challenge, std::int64_t max_age_secs) const {
    return verify_at(action, anchor, challenge, max_age_secs, base::now_utc());
}

std::expected<void, Error> Presentation::verify_at(const Action& action, const TrustAnchor& anchor,
                                                   const PopChallenge& challenge, std::int64_t max_age_secs,
                                                   base::Instant at) const {
    return verify_presentation_at(token, action, credential, anchor, proof, challenge, max_age_secs, at);
}

base::Bytes Presentation::to_cbor() const { return base::to_cbor(*this); }

std::expected<Presentation, Error> Presentation::from_cbor(base::ByteView bytes) {
    return read_cbor<Presentation>(bytes);
}

}  // namespace orvane::core
