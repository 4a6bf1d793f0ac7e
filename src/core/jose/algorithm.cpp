/*
 * Checks JWS signatures under the system's two kinds of key and turns signer output into the JOSE
 * form. verify requires the header's "alg" to name the key's own algorithm, then calls
 * verify_signature. verify_signature first checks the algorithm against the rules' accepted list,
 * then chooses how to read the signature. A 64-byte ES256 signature is read as r||s and converted
 * to DER, with a retry as DER under FixedOrDer. Under Fixed, an ES256 signature of any other
 * length is refused; every other signature goes to PublicKey::verify as it is.
 */
#include "core/jose/algorithm.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "base/p256.hpp"

namespace orvane::core::jose {
namespace {

Failure key_refusal(Error error) {
    // An InvalidKey error becomes KeyInvalid and every other kind SignatureInvalid, with the key's
    // error kept attached.
    const Cause cause = error.kind() == ErrorKind::InvalidKey ? Cause::KeyInvalid : Cause::SignatureInvalid;
    return Failure{cause, Part::Signature, {}, std::move(error)};
}

// PublicKey::verify reads P-256 signatures as DER, so r||s goes through DER
// on its way there; the key keeps its parsed point between calls.
std::expected<void, Error> verify_fixed(const PublicKey& key, base::ByteView message, base::ByteView signature) {
    base::p256::FixedSignature fixed{};
    // The caller passes exactly kFixedSignatureSize bytes, so the copy fills the whole array.
    std::copy(signature.begin(), signature.end(), fixed.begin());
    return key.verify(message, base::p256::fixed_to_der(fixed));
}

}  // namespace

// Any value other than ES256 is named EdDSA.
std::string_view algorithm_name(Algorithm algorithm) { return algorithm == Algorithm::ES256 ? "ES256" : "EdDSA"; }

std::string_view algorithm_name(KeyAlgorithm algorithm) { return algorithm_name(algorithm_of(algorithm)); }

Algorithm algorithm_of(KeyAlgorithm algorithm) {
    // Any key algorithm other than P256 maps to EdDSA.
    return algorithm == KeyAlgorithm::P256 ? Algorithm::ES256 : Algorithm::EdDSA;
}

std::expected<void, Failure> verify_signature(const PublicKey& key, std::string_view signing_input,
                                              base::ByteView signature, const VerifyRules& rules) {
    const Algorithm algorithm = algorithm_of(key.algorithm);
    // Refused before the signature is looked at, with the algorithm's name as the detail.
    if (std::find(rules.accepted.begin(), rules.accepted.end(), algorithm) == rules.accepted.end()) {
        return std::unexpected(
            Failure{Cause::AlgorithmRefused, Part::Header, std::string(algorithm_name(algorithm)), std::nullopt});
    }
    const base::ByteView message = base::as_bytes(signing_input);
    std::expected<void, Error> verdict;
    if (algorithm == Algorithm::ES256 && signature.size() == base::p256::kFixedSignatureSize) {
        verdict = verify_fixed(key, message, signature);
        // Retried only when r||s fails, the rules allow DER and the bytes parse as DER. The
        // retry's verdict replaces the first, so a failure then reported is the DER one.
        if (!verdict && rules.es256 == Es256Forms::FixedOrDer && base::p256::der_to_fixed(signature)) {
            verdict = key.verify(message, signature);
        }
    } else if (algorithm == Algorithm::ES256 && rules.es256 == Es256Forms::Fixed) {
        return std::unexpected(
            Failure{Cause::SignatureLength, Part::Signature, std::to_string(signature.size()), std::nullopt});
    } else {
        verdict = key.verify(message, signature);
    }
    if (verdict) return {};
    return std::unexpected(key_refusal(std::move(verdict.error())));
}

std::expected<void, Failure> verify(const CompactJws& jws, const PublicKey& key, const VerifyRules& rules) {
    const nlohmann::json* alg = nullptr;
    // A header that is no object, or lacks "alg", leaves alg null and counts as missing, as does
    // an "alg" that is not a string.
    if (const auto found = jws.header.find("alg"); jws.header.is_object() && found != jws.header.end()) alg = &*found;
    if (alg == nullptr || !alg->is_string()) {
        return std::unexpected(Failure{Cause::AlgorithmMissing, Part::Header, {}, std::nullopt});
    }
    const auto& named = alg->get_ref<const std::string&>();
    // The detail carries the header's own text, for example "ES256" in front of an Ed25519 key.
    if (named != algorithm_name(key.algorithm)) {
        return std::unexpected(Failure{Cause::AlgorithmMismatch, Part::Header, named, std::nullopt});
    }
    return verify_signature(key, jws.signing_input, jws.signature, rules);
}

// Signers return DER for P-256 whatever its length: a DER signature can be
// 64 bytes long too, so the length alone never tells the forms apart.
std::optional<base::Bytes> signature_from_signer(KeyAlgorithm algorithm, base::ByteView signature) {
    // Only P-256 signatures are converted; the others are copied unchanged.
    if (algorithm != KeyAlgorithm::P256) return base::Bytes(signature.begin(), signature.end());
    const auto fixed = base::p256::der_to_fixed(signature);
    if (!fixed) return std::nullopt;
    return base::Bytes(fixed->begin(), fixed->end());
}

}  // namespace orvane::core::jose
