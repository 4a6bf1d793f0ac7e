#pragma once

// Ed25519 public keys that every reader and every verification must refuse:
// the eight points of small order, and second encodings of points (y at or
// above p, or x = 0 written with its sign bit set). Each decodes to a curve
// point, so only the defect itself can be why it is refused. Header only:
// the base, Biscuit and core tests all use it.

#include "base/ed25519.hpp"

namespace orvane::fixtures {

struct DefectiveEd25519Key {
    const char* name;
    const char* hex;  // the 32 bytes, y little-endian with x's sign in the top bit
    base::ed25519::KeyDefect defect;
};

inline constexpr DefectiveEd25519Key kDefectiveEd25519Keys[] = {
    {"neutral point", "0100000000000000000000000000000000000000000000000000000000000000",
     base::ed25519::KeyDefect::SmallOrder},
    {"order 2 (y = -1)", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
     base::ed25519::KeyDefect::SmallOrder},
    {"order 4 (y = 0), x even", "0000000000000000000000000000000000000000000000000000000000000000",
     base::ed25519::KeyDefect::SmallOrder},
    {"order 4 (y = 0), x odd", "0000000000000000000000000000000000000000000000000000000000000080",
     base::ed25519::KeyDefect::SmallOrder},
    {"order 8, first y, x even", "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
     base::ed25519::KeyDefect::SmallOrder},
    {"order 8, first y, x odd", "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",
     base::ed25519::KeyDefect::SmallOrder},
    {"order 8, second y, x even", "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
     base::ed25519::KeyDefect::SmallOrder},
    {"order 8, second y, x odd", "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
     base::ed25519::KeyDefect::SmallOrder},
    {"neutral point, y = p + 1", "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
     base::ed25519::KeyDefect::NotCanonical},
    {"neutral point, x = 0 with the sign bit", "0100000000000000000000000000000000000000000000000000000000000080",
     base::ed25519::KeyDefect::NotCanonical},
    {"neutral point, y = p + 1 with the sign bit", "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
     base::ed25519::KeyDefect::NotCanonical},
    {"order 2, x = 0 with the sign bit", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
     base::ed25519::KeyDefect::NotCanonical},
    {"order 4, y = p", "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
     base::ed25519::KeyDefect::NotCanonical},
    {"large order, y = p + 3", "f0ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
     base::ed25519::KeyDefect::NotCanonical},
};

}  // namespace orvane::fixtures
