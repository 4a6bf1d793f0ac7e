#pragma once

// A trust registry's portable form: a versioned snapshot of its entries and
// minimum level, signed by the exporting anchor and optionally bounded by an
// expiry. The signature covers a framed digest of the fields, not the JSON
// text, so the JSON may be re-formatted freely.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/record/record.hpp"
#include "base/rfc3339.hpp"
#include "base/sha256.hpp"
#include "core/error.hpp"
#include "core/identity/anchor.hpp"
#include "core/trust/trust_entry.hpp"
#include "core/trust/trust_level.hpp"

namespace orvane::core {

struct SignedTrustConfig {
    std::uint64_t version = 0;
    base::Instant generated_at;
    std::string issuer_did;
    TrustLevel minimum_trust_level = TrustLevel::SelfAsserted;
    std::vector<TrustEntry> entries;  // ascending DID bytes when made by export
    std::optional<base::Instant> not_after;
    std::string signature;  // standard Base64 of the anchor's signature over digest()

    // Every field but the signature, instants to the whole second. An entry's
    // key_history_url stays outside, and an absent revocation endpoint hashes
    // as the empty one.
    base::Sha256Digest digest() const;

    // Issuer, signature (VcProof texts led by "trust config"); an expired
    // config passes.
    std::expected<void, Error> verify(const TrustAnchor& anchor) const;
    // The same, then the expiry: not_after itself still passes.
    std::expected<void, Error> verify_current(const TrustAnchor& anchor) const;
    std::expected<void, Error> verify_current_at(const TrustAnchor& anchor, base::Instant now) const;
    bool is_current() const;
    bool is_current_at(base::Instant now) const;

    std::string to_json() const;
    // Reads the form only: nothing is verified, entries need not be sorted.
    static std::expected<SignedTrustConfig, Error> from_json(std::string_view text);

    friend bool operator==(const SignedTrustConfig&, const SignedTrustConfig&) = default;
};

}  // namespace orvane::core

namespace orvane::base {

template <>
struct Record<core::SignedTrustConfig> {
    using C = core::SignedTrustConfig;
    static constexpr std::string_view name = "SignedTrustConfig";
    static constexpr auto fields = std::make_tuple(
        required("version", &C::version), required("generated_at", &C::generated_at),
        required("issuer_did", &C::issuer_did), required("minimum_trust_level", &C::minimum_trust_level),
        required("entries", &C::entries), optional("not_after", &C::not_after), required("signature", &C::signature));
};

}  // namespace orvane::base
