// The JWKS form of a trust bundle: what peers publish and import.

#include <string>
#include <utility>
#include <variant>

#include "base/base64.hpp"
#include "base/p256.hpp"
#include "base/record/json_record.hpp"
#include "base/utf8.hpp"
#include "core/jose/jwk.hpp"
#include "core/spiffe/trust_bundle.hpp"

namespace orvane::core {
namespace {

void append_coordinate(std::string& out, std::string_view name, base::ByteView bytes) {
    out += ",\"";
    out += name;
    out += "\":\"";
    out += base::base64url_encode(bytes);
    out += '"';
}

void append_kid(std::string& out, const std::optional<std::string>& kid) {
    if (!kid) return;
    out += R"(,"kid":)";
    base::append_json_string(out, *kid);
}

// One key, its members in byte order of their names.
struct JwkWriter {
    std::string& out;
    const std::optional<std::string>& kid;

    bool operator()(const jose::Ed25519Key& key) const {
        out += R"({"crv":"Ed25519")";
        append_kid(out, kid);
        out += R"(,"kty":"OKP")";
        append_coordinate(out, "x", key.bytes);
        out += '}';
        return true;
    }

    bool operator()(const jose::P256Key& key) const {
        constexpr std::size_t n = base::p256::kScalarSize;
        const base::ByteView sec1 = key.point.uncompressed();  // the tag byte, then x and y
        out += R"({"crv":"P-256")";
        append_kid(out, kid);
        out += R"(,"kty":"EC")";
        append_coordinate(out, "x", sec1.subspan(1, n));
        append_coordinate(out, "y", sec1.subspan(1 + n, n));
        out += '}';
        return true;
    }

    // A bundle holds no RSA key; should one ever get in, it is not written
    // as something it is not.
    bool operator()(const jose::RsaPublicKey&) const { return false; }
};

}  // namespace

std::expected<std::string, Error> SpiffeTrustBundle::to_jwks() const {
    std::string out = R"({"keys":[)";
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const jose::KeyEntry& entry = entries_[i];
        if (entry.kid && !base::is_valid_utf8(base::as_bytes(*entry.kid))) {
            return std::unexpected(Error::json("key id is not valid UTF-8"));
        }
        if (i != 0) out += ',';
        if (!std::visit(JwkWriter{out, entry.kid}, entry.key)) {
            return std::unexpected(Error::json("a trust bundle holds only Ed25519 and P-256 keys"));
        }
    }
    out += "]}";
    return out;
}

std::expected<SpiffeTrustBundle, Error> SpiffeTrustBundle::from_jwks(std::string_view jwks) {
    // "crv" is not read: the coordinates decide, so a key of another curve
    // fails the import instead of being passed over. Bundles verify EdDSA and
    // ES256 only, so RSA keys are passed over.
    auto read = jose::read_jwks(jwks, {jose::JwkCurves::Unread, jose::JwkRsa::Skip});
    if (read.failure) return std::unexpected(Error::svid_validation(std::move(*read.failure)));
    SpiffeTrustBundle bundle;
    bundle.entries_ = std::move(read.entries);
    return bundle;
}

}  // namespace orvane::core
