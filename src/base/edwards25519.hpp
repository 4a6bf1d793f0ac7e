#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "base/bytes.hpp"

// Variable-time arithmetic on edwards25519, for verification only (every
// input is public). libsodium refuses some encodings outright (small-order and
// non-canonical points); this module computes on any point, so that a verifier
// can apply a rule that is more permissive than libsodium's.
namespace orvane::base::edwards25519 {

// An element of GF(2^255 - 19) as five 51-bit limbs; values need not be fully
// reduced between operations.
struct FieldElement {
    std::array<std::uint64_t, 5> limb{};
};

// A point in extended twisted Edwards coordinates (X:Y:Z:T), x = X/Z, y = Y/Z,
// x*y = T/Z.
struct Point {
    FieldElement x, y, z, t;
};

using Encoding = std::array<std::uint8_t, 32>;

// Decompression as RFC 8032 section 5.1.3 with two allowances shared by the
// common permissive verifiers: a y coordinate at or above p is taken modulo p,
// and x = 0 with the sign bit set stands for x = 0. Fails only when no x
// exists for y.
std::optional<Point> decompress(ByteView encoding);

// Whether the y coordinate of an encoding is below p (the sign bit is not
// looked at).
bool y_is_canonical(ByteView encoding);

// The canonical encoding: y fully reduced, the sign of x in the top bit.
Encoding compress(const Point& point);

Point identity();
Point base_point();
Point add(const Point& a, const Point& b);
Point negate(const Point& a);

// [a]P + [b]Q with both scalars read as 256-bit little-endian integers.
Point double_scalar_mul(ByteView a, const Point& p, ByteView b, const Point& q);

// Whether [8]P is the identity.
bool has_small_order(const Point& point);

// Whether a 32-byte little-endian value is below the group order L.
bool scalar_is_canonical(ByteView scalar);

}  // namespace orvane::base::edwards25519
