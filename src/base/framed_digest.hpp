#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/bytes.hpp"
#include "base/sha256.hpp"

namespace orvane::base {

// SHA-256 over a record hashed field by field. The domain tag goes first,
// without a length, so that digests made for different purposes never
// coincide; after it every variable-length value carries its length, so that
// no two different field sequences feed the hash the same bytes.
class FramedDigest {
public:
    explicit FramedDigest(std::string_view domain_tag);

    // Eight little-endian length bytes, then the bytes.
    FramedDigest& bytes(ByteView value);
    FramedDigest& text(std::string_view value) { return bytes(as_bytes(value)); }
    // Fixed-width values: no length.
    FramedDigest& u64(std::uint64_t value);
    FramedDigest& i64(std::int64_t value);
    FramedDigest& digest(const Sha256Digest& value);
    // Bytes with no length in front: only for a fixed-width value, or for
    // the value that closes the digest.
    FramedDigest& raw(ByteView value);
    // The zero or one byte in front of an optional value.
    FramedDigest& presence(bool present);
    // A list's element count, ahead of its elements.
    FramedDigest& count(std::size_t elements) { return u64(elements); }

    Sha256Digest finish() { return hash_.finish(); }

private:
    Sha256 hash_;
};

}  // namespace orvane::base
