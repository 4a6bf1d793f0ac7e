#pragma once

// Proof of possession: a relying party's challenge, the leaf agent's signed
// answer, and the presentation that carries a token, its credential and the
// answer as one value.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "base/bytes.hpp"
#include "base/record/record.hpp"
#include "base/rfc3339.hpp"
#include "base/sha256.hpp"
#include "core/credential/credential.hpp"
#include "core/delegation/action.hpp"
#include "core/delegation/token.hpp"
#include "core/error.hpp"
#include "core/identity/anchor.hpp"
#include "core/identity/identity.hpp"

namespace orvane::core {

struct PopChallenge {
    base::Bytes nonce;  // 32 random bytes when made here; any length when read
    std::optional<std::string> audience;
    base::Instant issued_at;
    std::optional<std::string> request_binding;  // Action::request_binding of the one action allowed

    // A fresh nonce from the random source, issued now, bound to no request.
    static std::expected<PopChallenge, Error> create(std::optional<std::string> audience);
    PopChallenge with_request_binding(std::string binding) const;
    // SHA-256 over the tagged fields, then the token binding's text appended
    // as it is; only whole seconds of issued_at are hashed.
    base::Sha256Digest digest(std::string_view token_binding) const;

    base::Bytes to_cbor() const;
    static std::expected<PopChallenge, Error> from_cbor(base::ByteView bytes);

    friend bool operator==(const PopChallenge&, const PopChallenge&) = default;
};

struct ProofOfPossession {
    std::string leaf_did;
    std::string token_binding;
    PopChallenge challenge;  // as signed, request binding included
    std::string signature;   // standard Base64, padded

    std::expected<void, Error> verify(const DelegationToken& token, const PopChallenge& issued,
                                      std::int64_t max_age_secs) const;
    // The verifier's check against the challenge it issued, at `at`.
    std::expected<void, Error> verify_at(const DelegationToken& token, const PopChallenge& issued,
                                         std::int64_t max_age_secs, base::Instant at) const;

    base::Bytes to_cbor() const;
    static std::expected<ProofOfPossession, Error> from_cbor(base::ByteView bytes);

    friend bool operator==(const ProofOfPossession&, const ProofOfPossession&) = default;
};

// The holder's side: only the token's leaf agent can answer.
std::expected<ProofOfPossession, Error> prove_possession(const DelegationToken& token, const PopChallenge& challenge,
                                                         const AgentIdentity& leaf_agent);

// Rooted verification of the token, the proof against the expected
// challenge, and the request binding the proof carries, at one instant.
std::expected<void, Error> verify_presentation(const DelegationToken& token, const Action& action,
                                               const CapabilityCredential& vc, const TrustAnchor& anchor,
                                               const ProofOfPossession& proof, const PopChallenge& expected_challenge,
                                               std::int64_t max_age_secs);
std::expected<void, Error> verify_presentation_at(const DelegationToken& token, const Action& action,
                                                  const CapabilityCredential& vc, const TrustAnchor& anchor,
                                                  const ProofOfPossession& proof,
                                                  const PopChallenge& expected_challenge, std::int64_t max_age_secs,
                                                  base::Instant at);

struct Presentation {
    DelegationToken token;
    CapabilityCredential credential;
    ProofOfPossession proof;

    static std::expected<Presentation, Error> create(DelegationToken token, CapabilityCredential credential,
                                                     const PopChallenge& challenge, const AgentIdentity& leaf_agent);
    std::expected<void, Error> verify(const Action& action, const TrustAnchor& anchor, const PopChallenge& challenge,
                                      std::int64_t max_age_secs) const;
    std::expected<void, Error> verify_at(const Action& action, const TrustAnchor& anchor, const PopChallenge& challenge,
                                         std::int64_t max_age_secs, base::Instant at) const;

    base::Bytes to_cbor() const;
    static std::expected<Presentation, Error> from_cbor(base::ByteView bytes);
};

}  // namespace orvane::core

namespace orvane::base {

template <>
struct Record<core::PopChallenge> {
    using C = core::PopChallenge;
    static constexpr std::string_view name = "PopChallenge";
    static constexpr auto fields =
        std::make_tuple(required<HexBytes>("nonce", &C::nonce), optional("audience", &C::audience),
                        required("issued_at", &C::issued_at), optional("request_binding", &C::request_binding));
};

template <>
struct Record<core::ProofOfPossession> {
    using P = core::ProofOfPossession;
    static constexpr std::string_view name = "ProofOfPossession";
    static constexpr auto fields =
        std::make_tuple(required("leaf_did", &P::leaf_did), required("token_binding", &P::token_binding),
                        required("challenge", &P::challenge), required("signature", &P::signature));
};

template <>
struct Record<core::Presentation> {
    using P = core::Presentation;
    static constexpr std::string_view name = "Presentation";
    static constexpr auto fields = std::make_tuple(required("token", &P::token), required("credential", &P::credential),
                                                   required("proof", &P::proof));
};

}  // namespace orvane::base
