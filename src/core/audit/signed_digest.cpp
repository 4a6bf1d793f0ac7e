#include "core/audit/signed_digest.hpp"

#include <utility>

#include "base/base64.hpp"
#include "core/identity/key.hpp"

namespace orvane::core {

std::expected<std::string, Error> sign_digest(const TrustAnchor& anchor, const base::Sha256Digest& digest) {
    auto signature = anchor.sign(digest);
    if (!signature) return std::unexpected(std::move(signature.error()));
    return encode_signature(*signature);
}

// decode_signature with no label words its failure " signature base64: ...";
// these records carry no label there, so the decoder is called directly.
std::expected<void, Error> verify_digest_signature(const TrustAnchor& anchor, const base::Sha256Digest& digest,
                                                   std::string_view signature, std::string_view what) {
    const auto decoded = base::base64_std_decode(signature);
    if (!decoded) {
        return std::unexpected(
            Error::vc_proof("signature base64: " + std::string(base::base64_error_text(decoded.error()))));
    }
    if (!anchor.verify_signature(digest, *decoded)) {
        return std::unexpected(Error::vc_proof(std::string(what) + " signature does not verify"));
    }
    return {};
}

}  // namespace orvane::core
