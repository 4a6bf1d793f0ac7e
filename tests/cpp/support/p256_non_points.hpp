#pragma once

// 33-byte compressed P-256 keys that are no curve point: x at or above the
// field prime p, an x for which x^3 - 3x + b has no square root, and prefix
// bytes other than 02 and 03. Every reader of a P-256 did:key refuses them.
// Header only.

namespace orvane::fixtures {

struct P256NonPoint {
    const char* name;
    const char* hex;  // prefix byte, then x big-endian
};

inline constexpr P256NonPoint kP256NonPoints[] = {
    {"x = p", "02ffffffff00000001000000000000000000000000ffffffffffffffffffffffff"},
    {"x = p + 1", "03ffffffff00000001000000000000000000000001000000000000000000000000"},
    {"x = 2^256 - 1", "02ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"},
    {"x = 1, no y", "020000000000000000000000000000000000000000000000000000000000000001"},
    {"prefix 04", "040101010101010101010101010101010101010101010101010101010101010101"},
    {"prefix 00", "000000000000000000000000000000000000000000000000000000000000000000"},
};

}  // namespace orvane::fixtures
