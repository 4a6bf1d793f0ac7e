/*
 * Converts public keys between their byte, JSON, multibase and did:key forms, and checks
 * signatures under them. PublicKey::verify sends each algorithm down its own path. The Ed25519
 * path maps every verify failure to an InvalidKey or DidSignatureInvalid error. The P-256 path
 * parses the key's point once and keeps it in the key's mutable parsed_p256 for later calls. A
 * did:key is read in two stages: decode_did_key checks the text, the multicodec prefix and the
 * length, then check_key_material examines the bytes. from_did_key needs both stages, while
 * check_did_key_material refuses only on the second.
 */
#include "core/identity/key.hpp"

#include <algorithm>

#include "base/base58.hpp"
#include "base/base64.hpp"
#include "base/ed25519.hpp"
#include "base/p256.hpp"
#include "base/record/json_record.hpp"
#include "core/json_error.hpp"

namespace orvane::core {
namespace {

// Every identifier read by decode_did_key must start with this text; its size is cut off before
// the multibase body is examined.
constexpr std::string_view kDidKeyPrefix = "did:key:";

// A multibase public key (two prefix bytes and at most 33 key bytes) takes
// under 50 base58 characters. Decoding base58 costs time quadratic in the
// length, so texts far beyond any key are refused before they are decoded.
constexpr std::size_t kMaxMultibaseKeyChars = 128;

// Gives verify_ed25519 and check_ed25519_encoding the same wording for a defective key: the base
// library's defect text inside an InvalidKey error.
Error defective_key(base::ed25519::KeyDefect defect) {
    return Error::invalid_key(std::string(base::ed25519::key_defect_text(defect)));
}

// Faults of the key (its length, a point that does not decompress, a non-canonical or small-order
// encoding) become InvalidKey; faults of the signature (its length, a high scalar, a failed
// equation) become DidSignatureInvalid.
std::expected<void, Error> verify_ed25519(const PublicKey& key, base::ByteView message, base::ByteView signature) {
    const auto verdict = base::ed25519::verify(key.bytes, message, signature);
    if (verdict) return {};
    switch (verdict.error()) {
    case base::ed25519::VerifyFailure::KeyLength:
        return std::unexpected(Error::invalid_key("Ed25519 public key wrong length"));
    case base::ed25519::VerifyFailure::PointDecompression:
        return std::unexpected(Error::invalid_key("signature error: Cannot decompress Edwards point"));
    case base::ed25519::VerifyFailure::KeyNotCanonical:
    case base::ed25519::VerifyFailure::KeySmallOrder:
        // For both encoding failures the defect is looked up again on the key bytes, so the
        // message names it exactly as check_ed25519_encoding would.
        return std::unexpected(defective_key(*base::ed25519::key_defect(key.bytes)));
    case base::ed25519::VerifyFailure::SignatureLength:
        return std::unexpected(Error::did_signature_invalid("signature wrong length"));
    case base::ed25519::VerifyFailure::ScalarNotCanonical:
        return std::unexpected(Error::did_signature_invalid("signature error: Cannot use scalar with high-bit set"));
    // Equation leaves the switch for the shared message below, as does any value the switch does
    // not name.
    case base::ed25519::VerifyFailure::Equation: break;
    }
    return std::unexpected(Error::did_signature_invalid("signature error: Verification equation was not satisfied"));
}

// The key's P-256 point, parsed once and kept in the key; null when the
// bytes are no point.
const base::p256::PublicPoint* p256_point(const PublicKey& key) {
    // The key is parsed again when nothing is cached or when the cache was parsed from other
    // bytes, so a key whose bytes were replaced never verifies against a stale point.
    if (!key.parsed_p256 || key.parsed_p256->from != key.bytes) {
        auto point = base::p256::PublicPoint::parse(key.bytes);
        // A failed parse stores nothing, so every later call parses again and fails again.
        if (!point) return nullptr;
        // Written through a const key because parsed_p256 is mutable; copies made after this share
        // the same immutable point.
        key.parsed_p256 = std::make_shared<const PublicKey::ParsedP256>(PublicKey::ParsedP256{key.bytes, *point});
    }
    return &key.parsed_p256->point;
}

std::expected<void, Error> verify_p256(const PublicKey& key, base::ByteView message, base::ByteView signature) {
    const base::p256::PublicPoint* point = p256_point(key);
    // Bytes that are no point are InvalidKey; a point that rejects the signature is
    // DidSignatureInvalid. Both carry the same short text.
    if (point == nullptr) return std::unexpected(Error::invalid_key("signature error"));
    if (!base::p256::verify(*point, message, signature)) {
        return std::unexpected(Error::did_signature_invalid("signature error"));
    }
    return {};
}

// True only with at least two bytes, so a decoded body of zero or one byte matches neither prefix
// and is refused as unrecognised.
bool starts_with_prefix(base::ByteView bytes, const std::uint8_t (&prefix)[2]) {
    return bytes.size() >= 2 && bytes[0] == prefix[0] && bytes[1] == prefix[1];
}

}  // namespace

std::string_view key_algorithm_text(KeyAlgorithm algorithm) {
    // Indexes the names table by the enumerator's value: Ed25519 (0) gives "Ed25519", P256 (1)
    // gives "P256".
    return base::Enumeration<KeyAlgorithm>::names[static_cast<std::size_t>(algorithm)];
}

std::string public_key_to_json(const PublicKey& key) { return base::to_json_text(key); }

std::expected<PublicKey, Error> public_key_from_json(std::string_view text) {
    auto key = base::from_json_text<PublicKey>(text);
    // The record reader's failure is turned into the core Error by json_error.
    if (!key) return std::unexpected(json_error(key.error()));
    return std::move(*key);
}

std::expected<void, Error> PublicKey::verify(base::ByteView message, base::ByteView signature) const {
    switch (algorithm) {
    case KeyAlgorithm::Ed25519: return verify_ed25519(*this, message, signature);
    case KeyAlgorithm::P256: return verify_p256(*this, message, signature);
    }
    return std::unexpected(Error::invalid_key("signature error"));  // no other algorithm exists; fail closed
}

std::string PublicKey::to_multibase() const {
    // Any algorithm other than P256 takes the Ed25519 prefix. Example: a 32-byte Ed25519 key
    // becomes 34 bytes, 0xED 0x01 followed by the key, base58-encoded after the "z".
    const auto& prefix = algorithm == KeyAlgorithm::P256 ? kP256MulticodecPrefix : kEd25519MulticodecPrefix;
    // Sized once and filled: an insert after the prefix made GCC's
    // link-time optimiser warn about its reallocation path.
    base::Bytes prefixed(sizeof prefix + bytes.size());
    std::ranges::copy(prefix, prefixed.begin());
    std::ranges::copy(bytes, prefixed.begin() + sizeof prefix);
    std::string text = "z";
    text += base::base58_encode(prefixed);
    return text;
}

std::expected<void, Error> check_ed25519_encoding(const PublicKey& key) {
    // Only Ed25519 keys are examined; every other key passes here.
    if (key.algorithm != KeyAlgorithm::Ed25519) return {};
    if (const auto defect = base::ed25519::key_defect(key.bytes)) return std::unexpected(defective_key(*defect));
    return {};
}

namespace {

// The did:key's prefix and length read; the key's bytes not yet examined.
std::expected<PublicKey, Error> decode_did_key(std::string_view did) {
    if (!did.starts_with(kDidKeyPrefix)) {
        return std::unexpected(Error::invalid_key("not a did:key identifier: " + std::string(did)));
    }
    const std::string_view body = did.substr(kDidKeyPrefix.size());
    if (body.empty() || body.front() != 'z') {
        return std::unexpected(Error::invalid_key("did:key body is not base58btc multibase (expected 'z' prefix)"));
    }
    // The bound counts the leading 'z' too, and is checked before base58_decode so an overlong
    // text never reaches the quadratic decoder.
    if (body.size() > kMaxMultibaseKeyChars) {
        return std::unexpected(Error::invalid_key("did:key body is too long to hold a public key"));
    }
    auto decoded = base::base58_decode(body.substr(1));
    if (!decoded) {
        return std::unexpected(
            Error::invalid_key("did:key base58 decode failed: " + base::base58_error_text(decoded.error())));
    }
    KeyAlgorithm algorithm;
    std::size_t expected_length;
    // The first two decoded bytes choose the algorithm and the exact key length: 32 bytes for
    // Ed25519, 33 for P-256.
    if (starts_with_prefix(*decoded, kEd25519MulticodecPrefix)) {
        algorithm = KeyAlgorithm::Ed25519;
        expected_length = 32;
    } else if (starts_with_prefix(*decoded, kP256MulticodecPrefix)) {
        algorithm = KeyAlgorithm::P256;
        expected_length = 33;
    } else {
        return std::unexpected(Error::invalid_key("unrecognised did:key multicodec prefix"));
    }
    // This cannot wrap, since a matching prefix means at least two bytes. Example: 35 decoded
    // bytes after the P-256 prefix leave 33 and pass; 34 leave 32 and are refused with a message
    // naming P256.
    const std::size_t length = decoded->size() - 2;
    if (length != expected_length) {
        return std::unexpected(Error::invalid_key("did:key public key length " + std::to_string(length) +
                                                  " does not match algorithm " +
                                                  std::string(key_algorithm_text(algorithm))));
    }
    // The key holds the bytes after the prefix, with an empty parse cache.
    return PublicKey{base::Bytes(decoded->begin() + 2, decoded->end()), algorithm};
}

// The key material of a did:key whose prefix and length read: an Ed25519
// key by check_ed25519_encoding, a P-256 key decoded as its first signature
// check would decode it (the point is kept for that check, so reading costs
// nothing more).
std::expected<void, Error> check_key_material(const PublicKey& key) {
    // check_ed25519_encoding passes every non-Ed25519 key, so a P-256 key goes on to the point
    // test.
    if (auto sound = check_ed25519_encoding(key); !sound) return sound;
    // p256_point both tests the point and caches it in the key, so a key returned by from_did_key
    // carries its parsed point into its first verify.
    if (key.algorithm == KeyAlgorithm::P256 && p256_point(key) == nullptr) {
        return std::unexpected(Error::invalid_key("P-256 public key is not a curve point"));
    }
    return {};
}

}  // namespace

std::expected<PublicKey, Error> PublicKey::from_did_key(std::string_view did) {
    auto read = decode_did_key(did);
    if (!read) return read;
    // Decode errors pass through unchanged; a key that decodes but is unsound is refused with the
    // material error.
    if (auto sound = check_key_material(*read); !sound) return std::unexpected(std::move(sound.error()));
    return read;
}

std::expected<void, Error> check_did_key_material(std::string_view did) {
    const auto key = decode_did_key(did);
    // The decode error is dropped rather than returned, so only unsound key material is refused
    // here.
    if (!key) return {};
    return check_key_material(*key);
}

std::expected<base::Bytes, std::string> decode_multibase(std::string_view text) {
    // The body checks of decode_did_key without its did:key prefix, multicodec or length checks,
    // and with plain-text errors; "" or a text not starting with 'z' is refused.
    if (text.empty() || text.front() != 'z') {
        return std::unexpected(std::string("unsupported multibase prefix, expected base58btc starting with 'z'"));
    }
    if (text.size() > kMaxMultibaseKeyChars) {
        return std::unexpected(std::string("multibase text is too long to hold a public key"));
    }
    auto decoded = base::base58_decode(text.substr(1));
    if (!decoded) return std::unexpected("base58 decode failed: " + base::base58_error_text(decoded.error()));
    return std::move(*decoded);
}

std::string encode_signature(base::ByteView signature) { return base::base64_std_encode(signature); }

std::expected<base::Bytes, Error> decode_signature(std::string_view text, std::string_view label) {
    auto decoded = base::base64_std_decode(text);
    // The error names the caller's label in front of the base64 error text.
    if (!decoded) {
        return std::unexpected(Error::vc_proof(
            std::string(label) + " signature base64: " + std::string(base::base64_error_text(decoded.error()))));
    }
    return std::move(*decoded);
}

}  // namespace orvane::core
