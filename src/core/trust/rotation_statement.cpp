#include "core/trust/rotation_statement.hpp"

#include <utility>

#include "base/base64.hpp"
#include "base/framed_digest.hpp"
#include "base/record/json_record.hpp"
#include "core/identity/key.hpp"
#include "core/json_error.hpp"

namespace orvane::core {
namespace {

constexpr std::string_view kRotationTag = "orvane-key-rotation-v1";

}  // namespace

std::expected<RotationStatement, Error> RotationStatement::issue(const TrustAnchor& old, const TrustAnchor& next) {
    RotationStatement statement{old.did(), next.did(), base::now_utc(), {}};
    auto signature = old.sign(statement.payload());
    if (!signature) return std::unexpected(std::move(signature.error()));
    statement.signature = encode_signature(*signature);
    return statement;
}

base::Sha256Digest RotationStatement::payload() const {
    return base::FramedDigest(kRotationTag).text(previous_did).text(next_did).i64(effective_at.unix_seconds).finish();
}

std::expected<void, Error> RotationStatement::verify() const {
    // The key comes from the DID alone; no document is needed to check it.
    const auto key = PublicKey::from_did_key(previous_did);
    if (!key) return std::unexpected(key.error());
    const auto decoded = base::base64_std_decode(signature);
    if (!decoded) {
        return std::unexpected(
            Error::did_signature_invalid("signature base64: " + std::string(base::base64_error_text(decoded.error()))));
    }
    if (!key->verify(payload(), *decoded)) {
        return std::unexpected(Error::did_signature_invalid("rotation statement signature does not verify"));
    }
    // A successor's did:key whose key every key reader refuses (an Ed25519
    // key of small order or in a second encoding, a P-256 key that is no
    // curve point) is refused here, before a history reports it as its
    // current key.
    return check_did_key_material(next_did);
}

std::string RotationStatement::to_json() const { return base::to_json_text(*this); }

std::expected<RotationStatement, Error> RotationStatement::from_json(std::string_view text) {
    auto statement = base::from_json_text<RotationStatement>(text);
    if (!statement) return std::unexpected(json_error(statement.error()));
    return std::move(*statement);
}

}  // namespace orvane::core
