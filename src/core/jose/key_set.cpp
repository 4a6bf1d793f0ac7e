/*
 * Validates raw keys for a key set and checks a signature against the set. verify_with_keys maps
 * the header's alg to a JwsKey variant index and filters entries by kid and by that index. It then
 * visits each candidate with the verifies overload for its type. The first entry that verifies
 * ends the search.
 */
#include "core/jose/key_set.hpp"

#include <algorithm>

#include "base/edwards25519.hpp"

namespace orvane::core::jose {
namespace {

bool verifies(const Ed25519Key& key, base::ByteView message, base::ByteView signature) {
    // A signature of the wrong length is refused before the library is called.
    if (signature.size() != base::ed25519::kSignatureSize) return false;
    return base::ed25519::verify(key.bytes, message, signature).has_value();
}

bool verifies(const P256Key& key, base::ByteView message, base::ByteView signature) {
    if (signature.size() != base::p256::kFixedSignatureSize) return false;
    return base::p256::verify_fixed(key.point, message, signature).has_value();
}

bool verifies(const RsaPublicKey& key, base::ByteView message, base::ByteView signature) {
    return key.verify_rs256(message, signature);
}

// The entry kind each algorithm name admits; -1 for every other name.
int key_index_for(std::string_view alg) {
    // These numbers are the JwsKey variant indices of Ed25519Key, P256Key and RsaPublicKey.
    // Reordering that variant would pair algorithms with the wrong key kind.
    if (alg == "EdDSA") return 0;
    if (alg == "ES256") return 1;
    if (alg == "RS256") return 2;
    return -1;
}

}  // namespace

std::expected<Ed25519Key, std::string> ed25519_key(base::ByteView public_key) {
    if (public_key.size() != base::ed25519::kPublicKeySize)
        return std::unexpected("Ed25519 public key must be 32 bytes");
    // A non-point reports its own text here, before key_defect is asked about the decoded key.
    if (!base::edwards25519::decompress(public_key)) {
        return std::unexpected("invalid Ed25519 key: signature error: Cannot decompress Edwards point");
    }
    if (const auto defect = base::ed25519::key_defect(public_key)) {
        return std::unexpected(std::string(base::ed25519::key_defect_text(*defect)));
    }
    Ed25519Key key;
    std::copy(public_key.begin(), public_key.end(), key.bytes.begin());
    return key;
}

std::expected<P256Key, std::string> p256_key(base::ByteView public_key) {
    auto point = base::p256::PublicPoint::parse(public_key);
    if (!point) return std::unexpected("invalid P-256 key: signature error");
    return P256Key{std::move(*point)};
}

bool verify_with_keys(std::span<const KeyEntry> keys, std::string_view alg, const std::optional<std::string>& kid,
                      std::string_view signing_input, base::ByteView signature) {
    constexpr std::size_t kAlgorithmNameSize = 5;
    // All three accepted names are five bytes long, so any other length is refused before the
    // names are compared.
    if (keys.empty() || alg.size() != kAlgorithmNameSize) return false;
    const int wanted = key_index_for(alg);
    if (wanted < 0) return false;
    const base::ByteView message = base::as_bytes(signing_input);
    for (const KeyEntry& entry : keys) {
        // With a kid, an entry without one or with another is skipped. Without a kid, every entry
        // is a candidate.
        if (kid && entry.kid != kid) continue;
        if (static_cast<int>(entry.key.index()) != wanted) continue;
        const bool valid = std::visit([&](const auto& key) { return verifies(key, message, signature); }, entry.key);
        if (valid) return true;
    }
    return false;
}

}  // namespace orvane::core::jose
