#pragma once

// A byte writer that frames digests by hand, field by field, so that the
// core's digests are checked against bytes the tests spell out themselves.

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/bytes.hpp"
#include "base/rfc3339.hpp"
#include "base/sha256.hpp"

namespace orvane::fixtures {

// The bytes a framed digest hashes, written out one field at a time.
class HandFrame {
public:
    explicit HandFrame(std::string_view tag) { raw(tag); }

    HandFrame& raw(std::string_view bytes) {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        return *this;
    }
    HandFrame& byte(std::uint8_t value) {
        bytes_.push_back(value);
        return *this;
    }
    HandFrame& u64_le(std::uint64_t value) {
        for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        return *this;
    }
    // Two's complement: the same eight bytes as the unsigned value of the bits.
    HandFrame& i64_le(std::int64_t value) { return u64_le(static_cast<std::uint64_t>(value)); }
    HandFrame& text(std::string_view value) { return u64_le(value.size()).raw(value); }
    HandFrame& optional_seconds(const std::optional<base::Instant>& instant) {
        if (!instant) return byte(0x00);
        return byte(0x01).i64_le(instant->unix_seconds);
    }

    const base::Bytes& bytes() const { return bytes_; }
    base::Sha256Digest digest() const { return base::sha256(bytes_); }

private:
    base::Bytes bytes_;
};

}  // namespace orvane::fixtures
