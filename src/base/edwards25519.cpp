/*
 * Implements arithmetic modulo p = 2^255 - 19 on five 51-bit limbs, and on top of it the
 * edwards25519 point operations the header declares. Field values stay partly reduced through add,
 * sub and mul. Only fe_to_bytes reduces fully, and every equality, zero and sign test goes through
 * it. decompress solves for x with sqrt_ratio, which needs the curve constant d and sqrt(-1);
 * constants() computes these on first use. double_scalar_mul builds [a]P + [b]Q from the complete
 * addition formula, and has_small_order and scalar_is_canonical give the remaining checks on keys
 * and signatures.
 */
#include "base/edwards25519.hpp"

#include <cstring>

namespace orvane::base::edwards25519 {
namespace {

// Products need 128 bits: a 51-bit limb times 19 times another 51-bit limb, summed five times,
// does not fit in 64.
__extension__ typedef unsigned __int128 Wide;

constexpr std::uint64_t kMask51 = (std::uint64_t{1} << 51) - 1;

using Fe = FieldElement;

Fe fe_small(std::uint64_t v) { return Fe{{v, 0, 0, 0, 0}}; }

// Brings every limb back under 2^51 (limb 0 may keep a few units above).
Fe carry(Fe h) {
    // Bits of each limb above 51 move into the next limb, so after the pass limbs 1 to 4 are below
    // 2^51.
    for (int i = 0; i < 4; ++i) {
        h.limb[i + 1] += h.limb[i] >> 51;
        h.limb[i] &= kMask51;
    }
    // The overflow of limb 4 stands for multiples of 2^255, which is 19 modulo p, so it wraps into
    // limb 0 multiplied by 19.
    h.limb[0] += 19 * (h.limb[4] >> 51);
    h.limb[4] &= kMask51;
    return h;
}

// Limbwise sums of carried inputs stay far below 2^64, so one carry pass afterwards is enough.
Fe fe_add(const Fe& a, const Fe& b) {
    Fe h;
    for (int i = 0; i < 5; ++i) h.limb[i] = a.limb[i] + b.limb[i];
    return carry(h);
}

// Adds 4p before subtracting so that no limb goes below zero.
Fe fe_sub(const Fe& a, const Fe& b) {
    constexpr std::uint64_t kFourP0 = 0x1FFFFFFFFFFFB4;
    constexpr std::uint64_t kFourP = 0x1FFFFFFFFFFFFC;
    Fe h;
    // Limb 0 takes its own constant because the lowest limb of p is 2^51 - 19 while the others are
    // 2^51 - 1. Each limb of 4p exceeds any carried limb of b, so no difference wraps.
    h.limb[0] = a.limb[0] + kFourP0 - b.limb[0];
    for (int i = 1; i < 5; ++i) h.limb[i] = a.limb[i] + kFourP - b.limb[i];
    return carry(h);
}

// Yields 4p - a before carrying, a non-negative representative of -a.
Fe fe_neg(const Fe& a) { return fe_sub(fe_small(0), a); }

Fe fe_mul(const Fe& a, const Fe& b) {
    const auto& x = a.limb;
    const auto& y = b.limb;
    // A product landing at limb position 5 or above stands for a multiple of 2^255 and folds back
    // as 19 times itself, so the high limbs of y are multiplied by 19 once. Example: x[1]*y[4]
    // belongs at 2^255, so r[0] takes x[1]*19*y[4].
    const std::uint64_t y1 = 19 * y[1], y2 = 19 * y[2], y3 = 19 * y[3], y4 = 19 * y[4];
    Wide r[5];
    r[0] = Wide{x[0]} * y[0] + Wide{x[1]} * y4 + Wide{x[2]} * y3 + Wide{x[3]} * y2 + Wide{x[4]} * y1;
    r[1] = Wide{x[0]} * y[1] + Wide{x[1]} * y[0] + Wide{x[2]} * y4 + Wide{x[3]} * y3 + Wide{x[4]} * y2;
    r[2] = Wide{x[0]} * y[2] + Wide{x[1]} * y[1] + Wide{x[2]} * y[0] + Wide{x[3]} * y4 + Wide{x[4]} * y3;
    r[3] = Wide{x[0]} * y[3] + Wide{x[1]} * y[2] + Wide{x[2]} * y[1] + Wide{x[3]} * y[0] + Wide{x[4]} * y4;
    r[4] = Wide{x[0]} * y[4] + Wide{x[1]} * y[3] + Wide{x[2]} * y[2] + Wide{x[3]} * y[1] + Wide{x[4]} * y[0];
    Fe h;
    // Carries run up the 128-bit sums. The carry out of r[4] is again a multiple of 2^255 and
    // returns to limb 0 times 19. Its own overflow goes into limb 1, which may end slightly above
    // 2^51.
    for (int i = 0; i < 4; ++i) {
        r[i + 1] += r[i] >> 51;
        h.limb[i] = static_cast<std::uint64_t>(r[i]) & kMask51;
    }
    h.limb[4] = static_cast<std::uint64_t>(r[4]) & kMask51;
    const Wide wrapped = Wide{h.limb[0]} + (r[4] >> 51) * 19;
    h.limb[0] = static_cast<std::uint64_t>(wrapped) & kMask51;
    h.limb[1] += static_cast<std::uint64_t>(wrapped >> 51);
    return h;
}

Fe fe_sq(const Fe& a) { return fe_mul(a, a); }

// Little-endian load of eight bytes.
std::uint64_t load64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// Reads 255 bits; the top bit is ignored and values at or above p are kept
// as they are (arithmetic is modulo p anyway).
Fe fe_from_bytes(const std::uint8_t* s) {
    Fe h;
    // Limb i takes bits 51i to 51i+50. Each load starts at the byte holding bit 51i and shifts off
    // the bits below it: limb 1 starts at bit 51, byte 6 bit 3, hence s + 6 and >> 3. Masking limb
    // 4 drops bit 255.
    h.limb[0] = load64(s) & kMask51;
    h.limb[1] = (load64(s + 6) >> 3) & kMask51;
    h.limb[2] = (load64(s + 12) >> 6) & kMask51;
    h.limb[3] = (load64(s + 19) >> 1) & kMask51;
    h.limb[4] = (load64(s + 24) >> 12) & kMask51;
    return h;
}

Encoding fe_to_bytes(Fe h) {
    h = carry(carry(carry(h)));  // every limb below 2^51: the value is below 2^255
    // Subtract p once when the value is at least p, i.e. when value + 19 reaches 2^255.
    std::uint64_t q = (h.limb[0] + 19) >> 51;
    // q ends as 1 exactly when value + 19 carries out of limb 4, that is, when the value is at
    // least p.
    for (int i = 1; i < 5; ++i) q = (h.limb[i] + q) >> 51;
    h.limb[0] += 19 * q;
    for (int i = 0; i < 4; ++i) {
        h.limb[i + 1] += h.limb[i] >> 51;
        h.limb[i] &= kMask51;
    }
    // Dropping bit 255 after adding 19q completes the subtraction of p.
    h.limb[4] &= kMask51;
    // Packs the 255 bits into four little-endian words; each word takes what remains of one limb
    // and the low bits of the next.
    const std::uint64_t words[4] = {
        h.limb[0] | (h.limb[1] << 51),
        (h.limb[1] >> 13) | (h.limb[2] << 38),
        (h.limb[2] >> 26) | (h.limb[3] << 25),
        (h.limb[3] >> 39) | (h.limb[4] << 12),
    };
    Encoding out{};
    for (int w = 0; w < 4; ++w) {
        for (int i = 0; i < 8; ++i) out[w * 8 + i] = static_cast<std::uint8_t>(words[w] >> (8 * i));
    }
    return out;
}

// Compared through canonical bytes, because two limb arrays can hold the same value in different
// forms.
bool fe_equal(const Fe& a, const Fe& b) { return fe_to_bytes(a) == fe_to_bytes(b); }
bool fe_is_zero(const Fe& a) { return fe_to_bytes(a) == Encoding{}; }
// Negative means an odd canonical value, the sign rule used for x in an encoding.
bool fe_is_negative(const Fe& a) { return (fe_to_bytes(a)[0] & 1) != 0; }

// a^e with e as 32 little-endian bytes.
Fe fe_pow(const Fe& a, const Encoding& e) {
    Fe result = fe_small(1);
    // Left-to-right square and multiply over all 256 exponent bits; the branch on each bit is
    // acceptable since the header limits this module to public inputs.
    for (int bit = 255; bit >= 0; --bit) {
        result = fe_sq(result);
        if ((e[bit / 8] >> (bit % 8)) & 1) result = fe_mul(result, a);
    }
    return result;
}

Encoding exponent(std::uint8_t low, std::uint8_t high) {
    Encoding e;
    e.fill(0xff);
    e[0] = low;
    e[31] = high;
    return e;
}

// Fermat inversion: a^(p-2) is 1/a for nonzero a, and zero maps to zero.
Fe fe_invert(const Fe& a) { return fe_pow(a, exponent(0xeb, 0x7f)); }   // p - 2
Fe fe_pow_p58(const Fe& a) { return fe_pow(a, exponent(0xfd, 0x0f)); }  // (p - 5) / 8

struct Constants {
    Fe d;
    Fe d2;
    Fe sqrt_m1;
};

const Constants& constants() {
    // A function-local static, so the constants are computed once even with concurrent first
    // callers. add uses d2 = 2d.
    static const Constants c = [] {
        Constants k;
        k.d = fe_mul(fe_neg(fe_small(121665)), fe_invert(fe_small(121666)));
        k.d2 = fe_add(k.d, k.d);
        k.sqrt_m1 = fe_pow(fe_small(2), exponent(0xfb, 0x1f));  // 2^((p - 1) / 4)
        return k;
    }();
    return c;
}

// The non-negative square root of u/v when there is one.
std::optional<Fe> sqrt_ratio(const Fe& u, const Fe& v) {
    // The candidate r = u v^3 (u v^7)^((p-5)/8) squares to u/v or to -u/v when either is a square.
    // v r^2 then tells which: u means done, -u means multiply by sqrt(-1), anything else means no
    // root.
    const Fe v3 = fe_mul(fe_sq(v), v);
    const Fe v7 = fe_mul(fe_sq(v3), v);
    Fe r = fe_mul(fe_mul(u, v3), fe_pow_p58(fe_mul(u, v7)));
    const Fe check = fe_mul(v, fe_sq(r));
    if (fe_equal(check, fe_neg(u))) {
        r = fe_mul(r, constants().sqrt_m1);
    } else if (!fe_equal(check, u)) {
        return std::nullopt;
    }
    // Returns the even root, so decompress can apply the encoding's sign bit afterwards.
    if (fe_is_negative(r)) r = fe_neg(r);
    return r;
}

}  // namespace

Point identity() { return Point{fe_small(0), fe_small(1), fe_small(1), fe_small(0)}; }

std::optional<Point> decompress(ByteView encoding) {
    if (encoding.size() != 32) return std::nullopt;
    // fe_from_bytes ignores the sign bit and keeps a y at or above p unreduced, which gives the
    // header's modulo-p allowance.
    const Fe y = fe_from_bytes(encoding.data());
    const Fe yy = fe_sq(y);
    const Fe u = fe_sub(yy, fe_small(1));
    // x^2 = (y^2 - 1) / (d y^2 + 1), from the curve equation -x^2 + y^2 = 1 + d x^2 y^2.
    const Fe v = fe_add(fe_mul(yy, constants().d), fe_small(1));
    auto x = sqrt_ratio(u, v);
    if (!x) return std::nullopt;
    // With x = 0, negation leaves 0, so a set sign bit on x = 0 is accepted.
    if (encoding[31] >> 7) *x = fe_neg(*x);
    return Point{*x, y, fe_small(1), fe_mul(*x, y)};
}

bool y_is_canonical(ByteView encoding) {
    if (encoding.size() != 32) return false;
    Encoding y;
    std::memcpy(y.data(), encoding.data(), y.size());
    y[31] &= 0x7f;
    // A y at or above p reduces on the round trip and re-encodes to other bytes. Example: y = p
    // comes back as all zeros.
    return fe_to_bytes(fe_from_bytes(y.data())) == y;
}

Encoding compress(const Point& point) {
    // One inversion turns the projective X and Y into affine x and y.
    const Fe z_inverse = fe_invert(point.z);
    const Fe x = fe_mul(point.x, z_inverse);
    Encoding out = fe_to_bytes(fe_mul(point.y, z_inverse));
    if (fe_is_negative(x)) out[31] |= 0x80;
    return out;
}

Point base_point() {
    static const Point b = [] {
        Encoding encoded;
        encoded.fill(0x66);
        encoded[0] = 0x58;
        return *decompress(encoded);
    }();
    return b;
}

// The unified formula: complete on this curve, so doubling and small-order
// points need no special case.
Point add(const Point& p, const Point& q) {
    const Fe a = fe_mul(fe_sub(p.y, p.x), fe_sub(q.y, q.x));
    const Fe b = fe_mul(fe_add(p.y, p.x), fe_add(q.y, q.x));
    const Fe c = fe_mul(fe_mul(p.t, constants().d2), q.t);
    const Fe zz = fe_mul(p.z, q.z);
    const Fe d = fe_add(zz, zz);
    const Fe e = fe_sub(b, a);
    const Fe f = fe_sub(d, c);
    const Fe g = fe_add(d, c);
    const Fe h = fe_add(b, a);
    return Point{fe_mul(e, f), fe_mul(g, h), fe_mul(f, g), fe_mul(e, h)};
}

Point negate(const Point& a) { return Point{fe_neg(a.x), a.y, a.z, fe_neg(a.t)}; }

// One shared doubling chain serves both scalars. Each of the 256 steps doubles, then adds P and/or
// Q where that bit is set. Bits past a span's length count as zero.
Point double_scalar_mul(ByteView a, const Point& p, ByteView b, const Point& q) {
    Point result = identity();
    for (int bit = 255; bit >= 0; --bit) {
        result = add(result, result);
        const auto index = static_cast<std::size_t>(bit / 8);
        if (index < a.size() && ((a[index] >> (bit % 8)) & 1)) result = add(result, p);
        if (index < b.size() && ((b[index] >> (bit % 8)) & 1)) result = add(result, q);
    }
    return result;
}

bool has_small_order(const Point& point) {
    Point p = point;
    // Three doublings give [8]P. The identity has X = 0 and Y = Z, and both are tested on
    // canonical values.
    for (int i = 0; i < 3; ++i) p = add(p, p);
    return fe_is_zero(p.x) && fe_equal(p.y, p.z);
}

bool scalar_is_canonical(ByteView scalar) {
    static constexpr Encoding kOrder = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                        0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
    if (scalar.size() != 32) return false;
    // From the most significant byte down, the first differing byte decides. Equality falls
    // through to false, since the value must be strictly below the order.
    for (int i = 31; i >= 0; --i) {
        if (scalar[i] != kOrder[i]) return scalar[i] < kOrder[i];
    }
    return false;
}

}  // namespace orvane::base::edwards25519
