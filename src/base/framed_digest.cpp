/*
 * Feeds a record into one running SHA-256. The constructor writes the domain tag, each field call
 * appends one field and returns the object for chaining, and finish() closes the hash. Digests
 * match only when fields go in the same order.
 */
#include "base/framed_digest.hpp"

#include <array>

namespace orvane::base {

FramedDigest::FramedDigest(std::string_view domain_tag) { hash_.update(as_bytes(domain_tag)); }

FramedDigest& FramedDigest::bytes(ByteView value) {
    u64(value.size());
    hash_.update(value);
    return *this;
}

FramedDigest& FramedDigest::u64(std::uint64_t value) {
    std::array<std::uint8_t, 8> little_endian{};
    // Little-endian on any host, so digests agree across machines.
    for (std::size_t i = 0; i < little_endian.size(); ++i) {
        little_endian[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    hash_.update(little_endian);
    return *this;
}

// Hashes the two's complement bits, so -1 hashes like 2^64 - 1.
FramedDigest& FramedDigest::i64(std::int64_t value) { return u64(static_cast<std::uint64_t>(value)); }

FramedDigest& FramedDigest::digest(const Sha256Digest& value) { return raw(value); }

FramedDigest& FramedDigest::raw(ByteView value) {
    hash_.update(value);
    return *this;
}

FramedDigest& FramedDigest::presence(bool present) {
    const std::uint8_t flag = present ? 1 : 0;
    hash_.update(ByteView(&flag, 1));
    return *this;
}

}  // namespace orvane::base
