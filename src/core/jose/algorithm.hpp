#pragma once

// The JWS algorithms of the system's keys (RFC 7518, RFC 8037) and the
// signature check of a compact JWS. The key chooses the algorithm: a
// header's "alg" is only compared with the key's, never used to pick one,
// so a token cannot steer its verifier to another algorithm or to none.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/bytes.hpp"
#include "core/identity/key.hpp"
#include "core/jose/compact.hpp"
#include "core/jose/failure.hpp"

namespace orvane::core::jose {

enum class Algorithm : std::uint8_t {
    EdDSA,  // Ed25519 keys
    ES256,  // P-256 keys
};

inline constexpr Algorithm kEveryAlgorithm[] = {Algorithm::EdDSA, Algorithm::ES256};

// "EdDSA" or "ES256".
std::string_view algorithm_name(Algorithm algorithm);
// The name of the algorithm a key of this kind signs with.
std::string_view algorithm_name(KeyAlgorithm algorithm);
Algorithm algorithm_of(KeyAlgorithm algorithm);

// The ES256 signature forms a verifier reads.
enum class Es256Forms : std::uint8_t {
    Fixed,       // only JOSE's 32-byte r followed by 32-byte s; another length is SignatureLength
    FixedOrDer,  // also DER, as signatures made before the JOSE form was adopted carry
};

struct VerifyRules {
    // The key's algorithm must be one of these, else AlgorithmRefused.
    std::span<const Algorithm> accepted = kEveryAlgorithm;
    Es256Forms es256 = Es256Forms::Fixed;
};

// The signature over the signing input under `key`. A 64-byte ES256
// signature is r||s; under FixedOrDer, when it fails as r||s and parses as
// DER (DER can be 64 bytes long too), it is tried as DER. The key's refusal
// is KeyInvalid or SignatureInvalid with its own error.
std::expected<void, Failure> verify_signature(const PublicKey& key, std::string_view signing_input,
                                              base::ByteView signature, const VerifyRules& rules = {});

// A read compact JWS under `key`: the header's "alg" must be text
// (AlgorithmMissing) naming the key's algorithm (AlgorithmMismatch), then
// the signature as above.
std::expected<void, Failure> verify(const CompactJws& jws, const PublicKey& key, const VerifyRules& rules = {});

// A signer's signature as JOSE writes it: Ed25519's 64 bytes unchanged;
// P-256's DER turned into r||s. Nothing when a P-256 signature is not
// strict DER.
std::optional<base::Bytes> signature_from_signer(KeyAlgorithm algorithm, base::ByteView signature);

}  // namespace orvane::core::jose
