/*
 * RS256 on OpenSSL 3. from_components turns big-endian modulus and exponent bytes into BIGNUMs and
 * checks them against size and parity rules. It then imports them as a provider public key through
 * a per-thread EVP_PKEY_CTX. verify_rs256 checks PKCS#1 v1.5 SHA-256 signatures with that key.
 * Null returns and failed library steps are thrown as std::bad_alloc, while key faults come back
 * as RsaKeyFault values.
 */
#include "core/jose/rsa.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <new>
#include <utility>

namespace orvane::core::jose {
namespace {

// Deleters that pair each OpenSSL handle with its own free function inside unique_ptr and
// shared_ptr.
struct BnFree {
    void operator()(BIGNUM* bn) const { BN_free(bn); }
};
struct ParamBuildFree {
    void operator()(OSSL_PARAM_BLD* build) const { OSSL_PARAM_BLD_free(build); }
};
struct ParamFree {
    void operator()(OSSL_PARAM* params) const { OSSL_PARAM_free(params); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using ParamBuild = std::unique_ptr<OSSL_PARAM_BLD, ParamBuildFree>;
using Params = std::unique_ptr<OSSL_PARAM, ParamFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// Any null handle from OpenSSL here is treated as an allocation failure and thrown as
// std::bad_alloc.
template <typename T>
T checked(T handle) {
    if (!handle) throw std::bad_alloc();
    return handle;
}

Bn bn_from(base::ByteView big_endian) {
    // BN_bin2bn reads unsigned big-endian bytes, so leading zero bytes do not change the value,
    // and an empty view yields zero.
    return checked(Bn(BN_bin2bn(big_endian.data(), static_cast<int>(big_endian.size()), nullptr)));
}

// That is 2^33 - 1. Together with the 64-bit bound below, exponents from 2^33 up to 2^64 - 1 are
// refused as too large.
constexpr std::uint64_t kMaxExponent = (std::uint64_t{1} << 33) - 1;

std::expected<void, RsaKeyFault> check_components(const BIGNUM* n, const BIGNUM* e) {
    // The order decides which fault is reported. For example, an even 8192-bit modulus gives
    // ModulusTooLarge, while an even 1024-bit one gives InvalidModulus, because the size floor is
    // tested last.
    if (BN_num_bits(n) > kRsaMaxModulusBits) return std::unexpected(RsaKeyFault::ModulusTooLarge);
    if (BN_num_bits(e) > 64) return std::unexpected(RsaKeyFault::ExponentTooLarge);
    if (BN_is_zero(n) || !BN_is_odd(n) || BN_cmp(e, n) >= 0) return std::unexpected(RsaKeyFault::InvalidModulus);
    if (!BN_is_odd(e)) return std::unexpected(RsaKeyFault::InvalidExponent);
    if (BN_is_one(e)) return std::unexpected(RsaKeyFault::ExponentTooSmall);
    // For example, 65537 passes, and 2^33 + 1 fails as ExponentTooLarge.
    if (BN_get_word(e) > kMaxExponent) return std::unexpected(RsaKeyFault::ExponentTooLarge);
    if (BN_num_bits(n) < kRsaMinModulusBits) return std::unexpected(RsaKeyFault::ModulusTooSmall);
    return {};
}

// One import context per thread, kept for the thread's life: making one
// looks the RSA key manager up among every provider's names, a third of the
// cost of an import. Each import starts it afresh with EVP_PKEY_fromdata_init.
EVP_PKEY_CTX* import_context() {
    // If creation fails, the throw comes on the thread's first import.
    thread_local const PkeyCtx ctx = checked(PkeyCtx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr)));
    return ctx.get();
}

// OpenSSL 3's provider key from n and e.
std::shared_ptr<EVP_PKEY> public_key(const BIGNUM* n, const BIGNUM* e) {
    const ParamBuild build = checked(ParamBuild(OSSL_PARAM_BLD_new()));
    if (OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n) != 1 ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e) != 1) {
        throw std::bad_alloc();
    }
    const Params params = checked(Params(OSSL_PARAM_BLD_to_param(build.get())));
    EVP_PKEY_CTX* const ctx = import_context();
    EVP_PKEY* key = nullptr;
    // An import failure of already-checked components surfaces as bad_alloc, not as an
    // RsaKeyFault.
    if (EVP_PKEY_fromdata_init(ctx) != 1 || EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1 ||
        key == nullptr) {
        throw std::bad_alloc();
    }
    // shared_ptr lets copies of an RsaPublicKey share one EVP_PKEY, freed with the last copy.
    return std::shared_ptr<EVP_PKEY>(key, PkeyFree{});
}

}  // namespace

std::string_view rsa_key_fault_text(RsaKeyFault fault) {
    switch (fault) {
    case RsaKeyFault::ModulusTooLarge: return "modulus too large";
    case RsaKeyFault::ExponentTooLarge: return "public exponent too large";
    case RsaKeyFault::InvalidModulus: return "invalid modulus";
    case RsaKeyFault::InvalidExponent: return "invalid exponent";
    case RsaKeyFault::ExponentTooSmall: return "public exponent too small";
    case RsaKeyFault::ModulusTooSmall: return "modulus too small";
    }
    return "invalid key";
}

std::expected<RsaPublicKey, RsaKeyFault> RsaPublicKey::from_components(base::ByteView modulus,
                                                                       base::ByteView exponent) {
    const Bn n = bn_from(modulus);
    const Bn e = bn_from(exponent);
    if (auto checked_key = check_components(n.get(), e.get()); !checked_key) {
        return std::unexpected(checked_key.error());
    }
    // The size is the modulus in bytes without leading zeros. A 2048-bit modulus gives 256, the
    // length verify_rs256 demands of a signature.
    return RsaPublicKey(public_key(n.get(), e.get()), static_cast<std::size_t>(BN_num_bytes(n.get())));
}

bool RsaPublicKey::verify_rs256(base::ByteView message, base::ByteView signature) const {
    // The exact-length test runs before any OpenSSL call, so a signature one byte short is refused
    // outright.
    if (signature.size() != modulus_size_) return false;
    const MdCtx ctx = checked(MdCtx(EVP_MD_CTX_new()));
    EVP_PKEY_CTX* key_ctx = nullptr;
    const bool valid =
        EVP_DigestVerifyInit(ctx.get(), &key_ctx, EVP_sha256(), nullptr, key_.get()) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(key_ctx, RSA_PKCS1_PADDING) == 1 &&
        EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
    // A refused signature leaves its reasons queued; they concern nobody else.
    if (!valid) ERR_clear_error();
    return valid;
}

}  // namespace orvane::core::jose
