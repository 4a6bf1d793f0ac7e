/*
 * ECDSA over P-256 with SHA-256, built on OpenSSL BN and EC calls, plus conversion between strict
 * DER and the 64-byte r||s signature form. A SEC1 key is first brought to uncompressed bytes, with
 * decompress_y supplying y for a compressed key, then parsed into an OpenSSL point held by
 * PublicPoint. Both verify paths end in verify_values. sign derives its nonce deterministically by
 * repeated HMAC and blinds the secret arithmetic with a random factor. Every modular inversion
 * goes through inverse_mod_order. All functions share one curve group, created on first use and
 * never freed.
 */
#include "base/p256.hpp"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "base/hmac_sha256.hpp"
#include "base/sha256.hpp"

namespace orvane::base::p256 {
namespace {

// BN_clear_free zeroes the limbs before freeing, which matters because Bn values hold the secret
// scalar, nonce and blinded products.
struct BnFree {
    void operator()(BIGNUM* bn) const { BN_clear_free(bn); }
};
struct BnCtxFree {
    void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
// Cleared on free for the same reason as BnFree, since points here may come from secret
// multipliers.
struct PointFree {
    void operator()(EC_POINT* point) const { EC_POINT_clear_free(point); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;
using EcPoint = std::unique_ptr<EC_POINT, PointFree>;

// Created once and kept for the life of the process.
const EC_GROUP* curve() {
    // A function-local static, so it is created once even with concurrent first calls; the const
    // pointer is never freed.
    static EC_GROUP* const group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
    if (group == nullptr) std::abort();  // an OpenSSL without P-256 cannot run this system
    return group;
}

const BIGNUM* order() { return EC_GROUP_get0_order(curve()); }

// Turns a null allocation result into std::bad_alloc, so later code never handles a null handle.
template <typename T>
T checked(T handle) {
    if (!handle) throw std::bad_alloc();
    return handle;
}

Bn new_bn() { return checked(Bn(BN_new())); }
// The secure-heap context keeps temporaries of the secret arithmetic out of ordinary heap memory.
BnCtx new_ctx() { return checked(BnCtx(BN_CTX_secure_new())); }
EcPoint new_point() { return checked(EcPoint(EC_POINT_new(curve()))); }

Bn bn_from(ByteView big_endian) {
    Bn bn = new_bn();
    // Reads the bytes as an unsigned big-endian number, so a value is never negative here.
    if (BN_bin2bn(big_endian.data(), static_cast<int>(big_endian.size()), bn.get()) == nullptr) throw std::bad_alloc();
    return bn;
}

// Whether 1 <= v < n.
bool in_scalar_range(const BIGNUM* v) { return !BN_is_zero(v) && !BN_is_negative(v) && BN_cmp(v, order()) < 0; }

// Left-pads with zeros to exactly 32 bytes; for example the value 1 becomes 31 zero bytes followed
// by 0x01.
void to_32_bytes(const BIGNUM* v, std::uint8_t* out) {
    if (BN_bn2binpad(v, out, 32) != 32) std::abort();  // every value here is reduced modulo n
}

using Uncompressed = std::array<std::uint8_t, kUncompressedKeySize>;

// The uncompressed form of a SEC1 key of either form, its y worked out here
// for a compressed key, which is several times faster than OpenSSL's own
// square root. Only the form is checked; OpenSSL checks the point.
std::optional<Uncompressed> uncompressed_form(ByteView key) {
    Uncompressed out{};
    // The 65-byte form is passed through untouched; whether it lies on the curve is left to
    // parse_public_key.
    if (key.size() == kUncompressedKeySize && key[0] == 0x04) {
        std::memcpy(out.data(), key.data(), out.size());
        return out;
    }
    if (key.size() != kCompressedKeySize || (key[0] != 0x02 && key[0] != 0x03)) return std::nullopt;
    // Prefix 0x03 asks for the odd y and 0x02 for the even one; an x with no point gives nullopt.
    const auto y = decompress_y(key.subspan(1), key[0] == 0x03);
    if (!y) return std::nullopt;
    out[0] = 0x04;
    std::memcpy(out.data() + 1, key.data() + 1, kScalarSize);
    std::memcpy(out.data() + 1 + kScalarSize, y->data(), kScalarSize);
    return out;
}

std::optional<EcPoint> parse_public_key(const Uncompressed& key, BN_CTX* ctx) {
    EcPoint point = new_point();
    // oct2point refuses coordinates at or above p, and points off the curve
    // (EC_POINT_set_affine_coordinates checks that since OpenSSL 1.1.1), so
    // the curve equation is not checked a second time here.
    if (EC_POINT_oct2point(curve(), point.get(), key.data(), key.size(), ctx) != 1) return std::nullopt;
    // The identity point is refused, so no PublicPoint ever holds it.
    if (EC_POINT_is_at_infinity(curve(), point.get())) return std::nullopt;
    return point;
}

// out = in^-1 mod n for a public or blinded `in` in 1..n-1.
bool bn_inverse_mod_order(BIGNUM* out, const BIGNUM* in) {
    std::array<std::uint8_t, kScalarSize> bytes{};
    // A value longer than 32 bytes cannot be padded, so it fails; inverse_mod_order then rejects 0
    // and values at or above n.
    if (BN_num_bytes(in) > static_cast<int>(kScalarSize)) return false;
    if (BN_bn2binpad(in, bytes.data(), kScalarSize) != static_cast<int>(kScalarSize)) return false;
    const auto inverse = inverse_mod_order(bytes);
    if (!inverse) return false;
    return BN_bin2bn(inverse->data(), kScalarSize, out) != nullptr;
}

bool verify_values(const EC_POINT* key, ByteView message, const FixedSignature& signature, BN_CTX* ctx) {
    // r is the first 32 bytes and s the last 32.
    const Bn r = bn_from(ByteView(signature).first(32));
    const Bn s = bn_from(ByteView(signature).subspan(32));
    // r or s equal to 0 or at or above n makes the signature invalid before any curve work is
    // done.
    if (!in_scalar_range(r.get()) || !in_scalar_range(s.get())) return false;
    const Sha256Digest digest = sha256(message);
    // The digest is used unreduced: it is already 256 bits, the size of n, and BN_mod_mul reduces
    // the products.
    const Bn e = bn_from(digest);
    Bn w = new_bn(), u1 = new_bn(), u2 = new_bn(), x = new_bn();
    // w = s^-1 mod n; s is public, so the variable-time inversion is acceptable here.
    if (!bn_inverse_mod_order(w.get(), s.get())) return false;
    if (BN_mod_mul(u1.get(), e.get(), w.get(), order(), ctx) != 1 ||
        BN_mod_mul(u2.get(), r.get(), w.get(), order(), ctx) != 1) {
        return false;
    }
    EcPoint sum = new_point();
    // One call computes u1*G + u2*Q, because the generator term comes from the scalar passed
    // before the key.
    if (EC_POINT_mul(curve(), sum.get(), u1.get(), key, u2.get(), ctx) != 1) return false;
    // The point at infinity has no x coordinate, so it can never match r.
    if (EC_POINT_is_at_infinity(curve(), sum.get())) return false;
    if (EC_POINT_get_affine_coordinates(curve(), sum.get(), x.get(), nullptr, ctx) != 1) return false;
    // x lies below p, which exceeds n, so it is reduced modulo n before being compared with r.
    if (BN_nnmod(x.get(), x.get(), order(), ctx) != 1) return false;
    return BN_cmp(x.get(), r.get()) == 0;
}

// Reads one INTEGER at `pos` into a right-aligned 32-byte slot.
bool read_der_integer(ByteView der, std::size_t& pos, std::uint8_t* out) {
    // Writing the check as der.size() - pos avoids overflow, since pos never passes der.size();
    // 0x02 is the INTEGER tag.
    if (der.size() - pos < 2 || der[pos] != 0x02) return false;
    const std::size_t length = der[pos + 1];
    pos += 2;
    // A length byte with its high bit set would be long form, which is refused, as is an empty
    // body.
    if (length == 0 || (length & 0x80) != 0 || der.size() - pos < length) return false;
    ByteView body = der.subspan(pos, length);
    pos += length;
    if ((body[0] & 0x80) != 0) return false;  // negative
    // A leading zero is allowed only when the next byte has its high bit set: 00 80 becomes 80,
    // while 00 7F is refused as non-minimal.
    if (body[0] == 0 && body.size() > 1) {
        if ((body[1] & 0x80) == 0) return false;  // a zero byte that is not a sign byte
        body = body.subspan(1);
    }
    // After the sign byte is removed, r or s must fit in 32 bytes.
    if (body.size() > 32) return false;
    std::memset(out, 0, 32);
    std::memcpy(out + 32 - body.size(), body.data(), body.size());
    return true;
}

void append_der_integer(Bytes& out, const std::uint8_t* value) {
    std::size_t skip = 0;
    while (skip < 31 && value[skip] == 0) ++skip;
    // A first byte of 0x80 or above would read as negative, so one 0x00 is prepended; for example
    // 32 bytes starting 0x80 give 02 21 00 80 and so on.
    const bool sign_byte = (value[skip] & 0x80) != 0;
    out.push_back(0x02);
    out.push_back(static_cast<std::uint8_t>(32 - skip + (sign_byte ? 1 : 0)));
    if (sign_byte) out.push_back(0x00);
    out.insert(out.end(), value + skip, value + 32);
}

// K or V of RFC 6979 section 3.2, recomputed in place; the digest copy is wiped.
void hmac_into(SecretBytes& out, const SecretBytes& key, std::initializer_list<ByteView> parts) {
    Sha256Digest digest = hmac_sha256(key.view(), parts);
    std::memcpy(out.data(), digest.data(), digest.size());
    secure_wipe(digest.data(), digest.size());
}

// A value in 1..n-1 from the OS, for blinding.
std::optional<Bn> random_scalar() {
    SecretBytes candidate(kScalarSize);
    for (;;) {
        if (!fill_random(candidate.span())) return std::nullopt;
        Bn value = bn_from(candidate.view());
        if (in_scalar_range(value.get())) return value;
    }
}

}  // namespace

std::optional<FixedSignature> der_to_fixed(ByteView der) {
    // Only a one-byte short-form length is accepted, and it must cover exactly the rest of the
    // input; for example 30 44 must be followed by 68 bytes.
    if (der.size() < 2 || der[0] != 0x30 || (der[1] & 0x80) != 0 || der.size() != std::size_t{der[1]} + 2) {
        return std::nullopt;
    }
    FixedSignature fixed{};
    std::size_t pos = 2;
    if (!read_der_integer(der, pos, fixed.data()) || !read_der_integer(der, pos, fixed.data() + 32)) {
        return std::nullopt;
    }
    // Any bytes left inside the SEQUENCE after s make the encoding invalid.
    if (pos != der.size()) return std::nullopt;
    return fixed;
}

Bytes fixed_to_der(const FixedSignature& signature) {
    Bytes out;
    out.reserve(kMaxDerSignatureSize);
    out.push_back(0x30);
    // Two integers take at most 35 bytes each, so the total is at most 70 and always fits a
    // short-form length byte.
    out.push_back(0x00);  // the length, set below
    append_der_integer(out, signature.data());
    append_der_integer(out, signature.data() + 32);
    out[1] = static_cast<std::uint8_t>(out.size() - 2);
    return out;
}

std::optional<PublicPoint> PublicPoint::parse(ByteView sec1_public_key) {
    const auto uncompressed = uncompressed_form(sec1_public_key);
    if (!uncompressed) return std::nullopt;
    const BnCtx ctx = new_ctx();
    auto parsed = parse_public_key(*uncompressed, ctx.get());
    if (!parsed) return std::nullopt;
    // Ownership moves from the unique_ptr into a shared_ptr with the same clearing deleter, so
    // copies of the PublicPoint share one point.
    return PublicPoint(std::shared_ptr<const EC_POINT>(parsed->release(), PointFree{}), *uncompressed);
}

std::expected<void, VerifyFailure> verify(const PublicPoint& key, ByteView message, ByteView der_signature) {
    const auto fixed = der_to_fixed(der_signature);
    if (!fixed) return std::unexpected(VerifyFailure::InvalidSignature);
    const BnCtx ctx = new_ctx();
    if (!verify_values(key.get(), message, *fixed, ctx.get())) return std::unexpected(VerifyFailure::InvalidSignature);
    return {};
}

std::expected<void, VerifyFailure> verify(ByteView sec1_public_key, ByteView message, ByteView der_signature) {
    const auto key = PublicPoint::parse(sec1_public_key);
    // A key that fails to parse is reported as InvalidKey before the signature is looked at.
    if (!key) return std::unexpected(VerifyFailure::InvalidKey);
    return verify(*key, message, der_signature);
}

std::expected<void, VerifyFailure> verify_fixed(const PublicPoint& key, ByteView message, ByteView signature) {
    // Any length other than 64 is invalid; the bytes are copied as they are, and verify_values
    // checks the ranges.
    if (signature.size() != kFixedSignatureSize) return std::unexpected(VerifyFailure::InvalidSignature);
    FixedSignature fixed{};
    std::memcpy(fixed.data(), signature.data(), fixed.size());
    const BnCtx ctx = new_ctx();
    if (!verify_values(key.get(), message, fixed, ctx.get())) return std::unexpected(VerifyFailure::InvalidSignature);
    return {};
}

std::expected<void, VerifyFailure> verify_fixed(ByteView sec1_public_key, ByteView message, ByteView signature) {
    const auto key = PublicPoint::parse(sec1_public_key);
    if (!key) return std::unexpected(VerifyFailure::InvalidKey);
    return verify_fixed(*key, message, signature);
}

std::optional<Bytes> public_key_from_scalar(ByteView scalar) {
    if (scalar.size() != kScalarSize) return std::nullopt;
    const BnCtx ctx = new_ctx();
    const Bn d = bn_from(scalar);
    if (!in_scalar_range(d.get())) return std::nullopt;
    // Marks the secret scalar so that OpenSSL takes its constant-time paths where it has them.
    BN_set_flags(d.get(), BN_FLG_CONSTTIME);
    EcPoint point = new_point();
    if (EC_POINT_mul(curve(), point.get(), d.get(), nullptr, nullptr, ctx.get()) != 1) throw std::bad_alloc();
    Bytes out(kCompressedKeySize);
    if (EC_POINT_point2oct(curve(), point.get(), POINT_CONVERSION_COMPRESSED, out.data(), out.size(), ctx.get()) !=
        kCompressedKeySize) {
        std::abort();  // a valid non-zero scalar always gives a finite point
    }
    return out;
}

std::expected<KeyPair, EntropyUnavailable> generate() {
    SecretBytes candidate(kScalarSize);
    for (;;) {
        if (auto filled = fill_random(candidate.span()); !filled) return std::unexpected(filled.error());
        // A candidate of zero or at or above n gives nullopt, and the loop draws again.
        if (auto public_key = public_key_from_scalar(candidate.view())) {
            return KeyPair{std::move(candidate), std::move(*public_key)};
        }
    }
}

std::expected<FixedSignature, SignFailure> sign(ByteView scalar, ByteView message) {
    if (scalar.size() != kScalarSize) return std::unexpected(SignFailure::InvalidScalar);
    const BnCtx ctx = new_ctx();
    const Bn d = bn_from(scalar);
    if (!in_scalar_range(d.get())) return std::unexpected(SignFailure::InvalidScalar);
    BN_set_flags(d.get(), BN_FLG_CONSTTIME);

    // RFC 6979 with q = n and SHA-256: qlen = hlen = 256, so bits2int is a
    // plain big-endian read and one HMAC output is one candidate.
    const Sha256Digest digest = sha256(message);
    const Bn e = bn_from(digest);
    std::array<std::uint8_t, 32> h1{};
    {
        Bn reduced = new_bn();
        // The digest is reduced modulo n to form h1, the hash input to the nonce HMACs; e itself
        // stays unreduced.
        if (BN_nnmod(reduced.get(), e.get(), order(), ctx.get()) != 1) throw std::bad_alloc();
        to_32_bytes(reduced.get(), h1.data());
    }
    // V starts as 32 bytes of 0x01 and K as 32 bytes of 0x00, then two rounds mix in the scalar
    // and h1 with separator bytes 0x00 and then 0x01.
    SecretBytes v(32), k_state(32);
    std::memset(v.data(), 0x01, 32);
    std::memset(k_state.data(), 0x00, 32);
    const std::uint8_t zero = 0x00, one = 0x01;
    hmac_into(k_state, k_state, {v.view(), ByteView(&zero, 1), scalar, h1});
    hmac_into(v, k_state, {v.view()});
    hmac_into(k_state, k_state, {v.view(), ByteView(&one, 1), scalar, h1});
    hmac_into(v, k_state, {v.view()});

    // The secret scalar and nonce meet non-constant-time BN arithmetic only
    // blinded by a random b: s = (k*b)^-1 * (b*e + b*r*d) mod n. k*b is
    // uniform and independent of k, so its plain inversion leaks nothing.
    const auto blind = random_scalar();
    // One blinding value is drawn per signature and reused for every nonce candidate.
    if (!blind) return std::unexpected(SignFailure::EntropyUnavailable);

    for (;;) {
        // Each V = HMAC(K, V) yields exactly one 256-bit nonce candidate.
        hmac_into(v, k_state, {v.view()});
        const Bn k = bn_from(v.view());
        if (in_scalar_range(k.get())) {
            BN_set_flags(k.get(), BN_FLG_CONSTTIME);
            EcPoint point = new_point();
            Bn r = new_bn(), s = new_bn(), t = new_bn(), u = new_bn(), kb = new_bn();
            // r = x(k*G) mod n; a failure here is treated as an allocation failure.
            if (EC_POINT_mul(curve(), point.get(), k.get(), nullptr, nullptr, ctx.get()) != 1 ||
                EC_POINT_get_affine_coordinates(curve(), point.get(), r.get(), nullptr, ctx.get()) != 1 ||
                BN_nnmod(r.get(), r.get(), order(), ctx.get()) != 1) {
                throw std::bad_alloc();
            }
            if (!BN_is_zero(r.get())) {
                // t = b*d*r + b*e and kb = k*b, so s = (k*b)^-1 * t = k^-1 * (e + r*d) once b
                // cancels.
                if (BN_mod_mul(t.get(), blind->get(), d.get(), order(), ctx.get()) != 1 ||
                    BN_mod_mul(t.get(), t.get(), r.get(), order(), ctx.get()) != 1 ||
                    BN_mod_mul(u.get(), blind->get(), e.get(), order(), ctx.get()) != 1 ||
                    BN_mod_add(t.get(), t.get(), u.get(), order(), ctx.get()) != 1 ||
                    BN_mod_mul(kb.get(), k.get(), blind->get(), order(), ctx.get()) != 1 ||
                    !bn_inverse_mod_order(u.get(), kb.get()) ||
                    BN_mod_mul(s.get(), u.get(), t.get(), order(), ctx.get()) != 1) {
                    throw std::bad_alloc();
                }
                // A zero r or s would give an unusable signature, so both fall through to the next
                // candidate.
                if (!BN_is_zero(s.get())) {
                    FixedSignature out{};
                    to_32_bytes(r.get(), out.data());
                    to_32_bytes(s.get(), out.data() + 32);
                    return out;
                }
            }
        }
        // When a candidate is rejected, K is rekeyed with V||0x00 and V refreshed before the next
        // draw, as the deterministic nonce scheme requires.
        hmac_into(k_state, k_state, {v.view(), ByteView(&zero, 1)});
        hmac_into(v, k_state, {v.view()});
    }
}

}  // namespace orvane::base::p256
