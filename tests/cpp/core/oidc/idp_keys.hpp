#pragma once

// An identity provider's signing keys for tests: an Ed25519 and a P-256
// anchor and a 2048-bit RSA key made with OpenSSL, and ID tokens signed by
// each over the header and claims given.

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/base64.hpp"
#include "core/identity/anchor.hpp"
#include "support/core_fixtures.hpp"

namespace orvane::oidc_test {

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct BnFree {
    void operator()(BIGNUM* bn) const { BN_free(bn); }
};

class RsaSigningKey {
public:
    explicit RsaSigningKey(unsigned bits) : key_(EVP_RSA_gen(bits)) {
        if (!key_) throw std::runtime_error("cannot make an RSA key");
    }

    // The JWK member ("n" or "e") of the public key.
    std::string member(const char* param) const {
        BIGNUM* raw = nullptr;
        if (EVP_PKEY_get_bn_param(key_.get(), param, &raw) != 1) throw std::runtime_error("no RSA parameter");
        const std::unique_ptr<BIGNUM, BnFree> bn(raw);
        base::Bytes bytes(static_cast<std::size_t>(BN_num_bytes(bn.get())));
        BN_bn2bin(bn.get(), bytes.data());
        return base::base64url_encode(bytes);
    }
    std::string n() const { return member(OSSL_PKEY_PARAM_RSA_N); }
    std::string e() const { return member(OSSL_PKEY_PARAM_RSA_E); }

    base::Bytes sign(std::string_view input) const {
        const std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
        std::size_t length = 0;
        if (EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_.get()) != 1 ||
            EVP_DigestSign(ctx.get(), nullptr, &length, nullptr, 0) != 1) {
            throw std::runtime_error("cannot sign");
        }
        base::Bytes signature(length);
        if (EVP_DigestSign(ctx.get(), signature.data(), &length, base::as_bytes(input).data(), input.size()) != 1) {
            throw std::runtime_error("cannot sign");
        }
        signature.resize(length);
        return signature;
    }

private:
    std::unique_ptr<EVP_PKEY, PkeyFree> key_;
};

// The keys of one provider, made once per test program: RSA generation is slow.
struct IdpKeys {
    core::TrustAnchor ed25519 = fixtures::did_key_anchor(core::KeyAlgorithm::Ed25519);
    core::TrustAnchor p256 = fixtures::did_key_anchor(core::KeyAlgorithm::P256);
    RsaSigningKey rsa{2048};

    static const IdpKeys& shared() {
        static const IdpKeys keys;
        return keys;
    }

    // header.claims.signature, signed with the key of `alg` ("EdDSA",
    // "ES256" or "RS256"); any other alg is signed with Ed25519.
    std::string token(std::string_view alg, std::string_view header, std::string_view claims) const {
        if (alg == "ES256") return fixtures::signed_compact_jws(p256, header, claims);
        if (alg != "RS256") return fixtures::signed_compact_jws(ed25519, header, claims);
        const std::string input = fixtures::base64url_text(header) + "." + fixtures::base64url_text(claims);
        return input + "." + base::base64url_encode(rsa.sign(input));
    }
};

}  // namespace orvane::oidc_test
