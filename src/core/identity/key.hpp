#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/p256.hpp"
#include "base/record/record.hpp"
#include "core/error.hpp"

namespace orvane::core {

enum class KeyAlgorithm : std::uint8_t {
    Ed25519 = 0,
    P256 = 1,
};

// "Ed25519" or "P256": the JSON text and the text in messages.
std::string_view key_algorithm_text(KeyAlgorithm algorithm);

// A public key as bytes and the algorithm they belong to. The bytes are not
// examined when a key is made: verify() examines length and encoding.
struct PublicKey {
    base::Bytes bytes;
    KeyAlgorithm algorithm = KeyAlgorithm::Ed25519;

    // The system's one signature check. Ed25519 by RFC 8032 (canonical S
    // required; a key of small order or in a non-canonical encoding refused,
    // a small-order R not); ECDSA P-256 over SHA-256 with a SEC1 key and a
    // strict DER signature (high S accepted). A bad key is InvalidKey, a bad
    // or non-matching signature DidSignatureInvalid.
    std::expected<void, Error> verify(base::ByteView message, base::ByteView signature) const;

    // "z" and base58btc of the algorithm's two-byte prefix and the key bytes.
    std::string to_multibase() const;

    // Reads the key inside a did:key identifier: the prefix, the length, then
    // check_ed25519_encoding for an Ed25519 key; a P-256 key must decode to a
    // curve point.
    static std::expected<PublicKey, Error> from_did_key(std::string_view did);

    // Equal keys: the same algorithm and bytes (the parse cache plays no part).
    friend bool operator==(const PublicKey& a, const PublicKey& b) {
        return a.algorithm == b.algorithm && a.bytes == b.bytes;
    }

    // A P-256 key's parsed point, kept by the key itself with the bytes it was
    // parsed from, so that repeated verification skips the decompression and a
    // changed `bytes` is parsed again. Copies share the immutable point.
    struct ParsedP256 {
        base::Bytes from;
        base::p256::PublicPoint point;
    };
    mutable std::shared_ptr<const ParsedP256> parsed_p256 = nullptr;
};

// The two-byte multibase prefixes: 0xED 0x01 and 0x12 0x00 (two plain bytes,
// not the varint form of the multicodec code).
inline constexpr std::uint8_t kEd25519MulticodecPrefix[2] = {0xed, 0x01};
inline constexpr std::uint8_t kP256MulticodecPrefix[2] = {0x12, 0x00};

// InvalidKey, naming the defect, for an Ed25519 key whose 32 bytes are a
// point of small order or a second encoding of a point
// (base::ed25519::key_defect); found on the bytes, without decoding the
// point. Other keys pass: their faults are found when they verify.
std::expected<void, Error> check_ed25519_encoding(const PublicKey& key);
// The key a did:key text names, checked as from_did_key checks it: an
// Ed25519 key by check_ed25519_encoding, a P-256 key as a curve point, each
// refused with from_did_key's error. A text that is no did:key, or whose
// multibase body, multicodec prefix or key length does not read, passes: it
// is read in full where a key is used.
std::expected<void, Error> check_did_key_material(std::string_view did);

// The JSON form {"algorithm":"Ed25519","bytes":"<hex>"}; the reader takes the
// members in any order or the array form [algorithm, bytes], and examines
// neither the key's length nor its encoding. Failures are Json errors.
std::string public_key_to_json(const PublicKey& key);
std::expected<PublicKey, Error> public_key_from_json(std::string_view text);

// Decodes a base58btc multibase text ("z..."); the failure is a text that
// callers wrap in an error of their own.
std::expected<base::Bytes, std::string> decode_multibase(std::string_view text);

// Signatures inside JSON records: standard Base64 with padding.
std::string encode_signature(base::ByteView signature);

// Strict standard Base64; the failure is VcProof "{label} signature base64: {}".
std::expected<base::Bytes, Error> decode_signature(std::string_view text, std::string_view label);

}  // namespace orvane::core

namespace orvane::base {

template <>
struct Enumeration<core::KeyAlgorithm> {
    static constexpr std::array<std::string_view, 2> names{"Ed25519", "P256"};
};

template <>
struct Record<core::PublicKey> {
    static constexpr std::string_view name = "PublicKey";
    static constexpr auto fields = std::make_tuple(required("algorithm", &core::PublicKey::algorithm),
                                                   required<HexBytes>("bytes", &core::PublicKey::bytes));
};

}  // namespace orvane::base
