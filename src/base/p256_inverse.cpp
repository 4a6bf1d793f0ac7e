// Inversion modulo the P-256 group order by Bernstein and Yang's "safegcd"
// divsteps, in the variable-time form that libsecp256k1 uses for public
// values: 62 steps at a time on the low bits, then one 2x2 matrix applied to
// the full numbers. It is several times faster than OpenSSL's BN_mod_inverse
// and used only on values that are public (a signature's s) or blinded by a
// fresh random factor (the signing nonce), since its timing depends on them.

#include <array>
#include <bit>
#include <cstdint>
#include <optional>

#include "base/p256.hpp"

namespace orvane::base::p256 {
namespace {

__extension__ typedef __int128 Int128;  // GCC's, for exact 62x64-bit products

// 256-bit values as four 64-bit limbs, least significant first.
using Limbs = std::array<std::uint64_t, 4>;

// Signed 62-bit limbs, least significant first; the top limb carries the sign.
struct Signed62 {
    std::int64_t v[5];
};

// The 2x2 matrix of 62 divsteps, scaled by 2^62: [f, g] <- [[u, v], [q, r]] [f, g] / 2^62.
struct Transition {
    std::int64_t u, v, q, r;
};

constexpr std::uint64_t kMask62 = UINT64_MAX >> 2;

constexpr std::uint64_t bits(std::int64_t limb) { return static_cast<std::uint64_t>(limb); }
constexpr std::int64_t low62(std::uint64_t value) { return static_cast<std::int64_t>(value & kMask62); }

constexpr Signed62 to_signed62(const Limbs& a) {
    return {{static_cast<std::int64_t>(a[0] & kMask62),
             static_cast<std::int64_t>(((a[0] >> 62) | (a[1] << 2)) & kMask62),
             static_cast<std::int64_t>(((a[1] >> 60) | (a[2] << 4)) & kMask62),
             static_cast<std::int64_t>(((a[2] >> 58) | (a[3] << 6)) & kMask62), static_cast<std::int64_t>(a[3] >> 56)}};
}

constexpr Limbs from_signed62(const Signed62& a) {
    const auto l = [&](int i) { return static_cast<std::uint64_t>(a.v[i]); };
    return {l(0) | (l(1) << 62), (l(1) >> 2) | (l(2) << 60), (l(2) >> 4) | (l(3) << 58), (l(3) >> 6) | (l(4) << 56)};
}

constexpr Limbs kOrder = {0xF3B9CAC2FC632551u, 0xBCE6FAADA7179E84u, 0xFFFFFFFFFFFFFFFFu, 0xFFFFFFFF00000000u};
constexpr Signed62 kOrder62 = to_signed62(kOrder);

// Newton's iteration for the inverse of an odd number modulo 2^64.
constexpr std::uint64_t inverse_mod_2_64(std::uint64_t odd) {
    std::uint64_t inv = odd;  // right in 3 bits; each step doubles them
    for (int i = 0; i < 5; ++i) inv *= 2 - odd * inv;
    return inv;
}
constexpr std::uint64_t kOrderInv62 = inverse_mod_2_64(kOrder[0]) & kMask62;
static_assert(((kOrderInv62 * kOrder[0]) & kMask62) == 1);

// 62 divsteps on the low 64 bits of f and g, with eta = -delta; returns the
// new eta. Runs of zero bits in g are taken at once, and each step cancels up
// to six (or four) low bits of g.
std::int64_t divsteps_62(std::int64_t eta, std::uint64_t f, std::uint64_t g, Transition& t) {
    std::uint64_t u = 1, v = 0, q = 0, r = 1;
    int i = 62;
    for (;;) {
        const int zeros = std::countr_zero(g | (UINT64_MAX << i));
        g >>= zeros;
        u <<= zeros;
        v <<= zeros;
        eta -= zeros;
        i -= zeros;
        if (i == 0) break;
        std::uint64_t w;
        if (eta < 0) {
            eta = -eta;
            std::uint64_t tmp = f;
            f = g;
            g = 0 - tmp;
            tmp = u;
            u = q;
            q = 0 - tmp;
            tmp = v;
            v = r;
            r = 0 - tmp;
            const int limit = static_cast<int>(eta) + 1 > i ? i : static_cast<int>(eta) + 1;
            const std::uint64_t m = (UINT64_MAX >> (64 - limit)) & 63u;
            w = (f * g * (f * f - 2)) & m;
        } else {
            const int limit = static_cast<int>(eta) + 1 > i ? i : static_cast<int>(eta) + 1;
            const std::uint64_t m = (UINT64_MAX >> (64 - limit)) & 15u;
            w = f + (((f + 1) & 4) << 1);
            w = (0 - w * g) & m;
        }
        g += f * w;
        q += u * w;
        r += v * w;
    }
    t = {static_cast<std::int64_t>(u), static_cast<std::int64_t>(v), static_cast<std::int64_t>(q),
         static_cast<std::int64_t>(r)};
    return eta;
}

// [d, e] <- t [d, e] / 2^62 modulo n: multiples of n are added first so that
// the low 62 bits vanish and the division is exact. Keeps d and e in (-2n, n).
void update_de(Signed62& d, Signed62& e, const Transition& t) {
    const std::int64_t sd = d.v[4] >> 63, se = e.v[4] >> 63;
    std::int64_t md = (t.u & sd) + (t.v & se);
    std::int64_t me = (t.q & sd) + (t.r & se);
    Int128 cd = static_cast<Int128>(t.u) * d.v[0] + static_cast<Int128>(t.v) * e.v[0];
    Int128 ce = static_cast<Int128>(t.q) * d.v[0] + static_cast<Int128>(t.r) * e.v[0];
    md -= low62(kOrderInv62 * static_cast<std::uint64_t>(cd) + static_cast<std::uint64_t>(md));
    me -= low62(kOrderInv62 * static_cast<std::uint64_t>(ce) + static_cast<std::uint64_t>(me));
    cd += static_cast<Int128>(kOrder62.v[0]) * md;
    ce += static_cast<Int128>(kOrder62.v[0]) * me;
    cd >>= 62;
    ce >>= 62;
    for (int i = 1; i < 5; ++i) {
        cd += static_cast<Int128>(t.u) * d.v[i] + static_cast<Int128>(t.v) * e.v[i] +
              static_cast<Int128>(kOrder62.v[i]) * md;
        ce += static_cast<Int128>(t.q) * d.v[i] + static_cast<Int128>(t.r) * e.v[i] +
              static_cast<Int128>(kOrder62.v[i]) * me;
        d.v[i - 1] = low62(static_cast<std::uint64_t>(cd));
        e.v[i - 1] = low62(static_cast<std::uint64_t>(ce));
        cd >>= 62;
        ce >>= 62;
    }
    d.v[4] = static_cast<std::int64_t>(cd);
    e.v[4] = static_cast<std::int64_t>(ce);
}

// [f, g] <- t [f, g] / 2^62 over the `len` limbs still in use (exact).
void update_fg(int len, Signed62& f, Signed62& g, const Transition& t) {
    Int128 cf = static_cast<Int128>(t.u) * f.v[0] + static_cast<Int128>(t.v) * g.v[0];
    Int128 cg = static_cast<Int128>(t.q) * f.v[0] + static_cast<Int128>(t.r) * g.v[0];
    cf >>= 62;
    cg >>= 62;
    for (int i = 1; i < len; ++i) {
        cf += static_cast<Int128>(t.u) * f.v[i] + static_cast<Int128>(t.v) * g.v[i];
        cg += static_cast<Int128>(t.q) * f.v[i] + static_cast<Int128>(t.r) * g.v[i];
        f.v[i - 1] = low62(static_cast<std::uint64_t>(cf));
        g.v[i - 1] = low62(static_cast<std::uint64_t>(cg));
        cf >>= 62;
        cg >>= 62;
    }
    f.v[len - 1] = static_cast<std::int64_t>(cf);
    g.v[len - 1] = static_cast<std::int64_t>(cg);
}

// Brings r from (-2n, n) into [0, n), negated when `sign` is negative.
void normalize(Signed62& r, std::int64_t sign) {
    const std::int64_t m62 = static_cast<std::int64_t>(kMask62);
    std::int64_t add = r.v[4] >> 63;
    for (int i = 0; i < 5; ++i) r.v[i] += kOrder62.v[i] & add;
    const std::int64_t negate = sign >> 63;
    for (int i = 0; i < 5; ++i) r.v[i] = (r.v[i] ^ negate) - negate;
    for (int i = 0; i < 4; ++i) {
        r.v[i + 1] += r.v[i] >> 62;
        r.v[i] &= m62;
    }
    add = r.v[4] >> 63;
    for (int i = 0; i < 5; ++i) r.v[i] += kOrder62.v[i] & add;
    for (int i = 0; i < 4; ++i) {
        r.v[i + 1] += r.v[i] >> 62;
        r.v[i] &= m62;
    }
}

// The inverse of a in 1..n-1: run divsteps on (f, g) = (n, a) until g is 0,
// tracking d and e with d * a = f and e * a = g (mod n); f ends as +-1.
Limbs inverse(const Limbs& a) {
    Signed62 d{{0, 0, 0, 0, 0}}, e{{1, 0, 0, 0, 0}}, f = kOrder62, g = to_signed62(a);
    int len = 5;
    std::int64_t eta = -1;
    for (;;) {
        Transition t;
        eta = divsteps_62(eta, bits(f.v[0]) | (bits(f.v[1]) << 62), bits(g.v[0]) | (bits(g.v[1]) << 62), t);
        update_de(d, e, t);
        update_fg(len, f, g, t);
        if (g.v[0] == 0) {
            std::int64_t any = 0;
            for (int j = 1; j < len; ++j) any |= g.v[j];
            if (any == 0) break;
        }
        const std::int64_t fn = f.v[len - 1], gn = g.v[len - 1];
        std::int64_t cond = (static_cast<std::int64_t>(len) - 2) >> 63;
        cond |= fn ^ (fn >> 63);
        cond |= gn ^ (gn >> 63);
        if (cond == 0) {  // both fit one limb fewer: drop the top limb
            f.v[len - 2] = static_cast<std::int64_t>(bits(f.v[len - 2]) | (bits(fn) << 62));
            g.v[len - 2] = static_cast<std::int64_t>(bits(g.v[len - 2]) | (bits(gn) << 62));
            --len;
        }
    }
    normalize(d, f.v[len - 1]);
    return from_signed62(d);
}

Limbs load_limbs(const std::uint8_t* big_endian) {
    Limbs out{};
    for (std::size_t i = 0; i < 4; ++i) {
        for (std::size_t j = 0; j < 8; ++j) out[i] = (out[i] << 8) | big_endian[(3 - i) * 8 + j];
    }
    return out;
}

void store_limbs(const Limbs& value, std::uint8_t* big_endian) {
    for (std::size_t i = 0; i < 4; ++i) {
        for (std::size_t j = 0; j < 8; ++j) {
            big_endian[(3 - i) * 8 + j] = static_cast<std::uint8_t>(value[i] >> (56 - 8 * j));
        }
    }
}

// Whether 1 <= a < n.
bool in_range(const Limbs& a) {
    if ((a[0] | a[1] | a[2] | a[3]) == 0) return false;
    for (std::size_t i = 4; i-- > 0;) {
        if (a[i] != kOrder[i]) return a[i] < kOrder[i];
    }
    return false;
}

}  // namespace

std::optional<std::array<std::uint8_t, kScalarSize>> inverse_mod_order(ByteView value) {
    if (value.size() != kScalarSize) return std::nullopt;
    const Limbs a = load_limbs(value.data());
    if (!in_range(a)) return std::nullopt;
    std::array<std::uint8_t, kScalarSize> out{};
    store_limbs(inverse(a), out.data());
    return out;
}

}  // namespace orvane::base::p256
