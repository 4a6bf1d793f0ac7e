/*
 * Declares SHA-256 over ByteView into a 32-byte digest; the incremental hasher reaches OpenSSL's
 * context only through a forward declaration and a custom deleter, so this header includes no
 * OpenSSL header.
 */
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "base/bytes.hpp"

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace orvane::base {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(ByteView data);

// Incremental hashing, for digests framed from many fields.
class Sha256 {
public:
    Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    ~Sha256();

    Sha256& update(ByteView data);
    Sha256Digest finish();

private:
    struct CtxFree {
        void operator()(EVP_MD_CTX* ctx) const;
    };
    std::unique_ptr<EVP_MD_CTX, CtxFree> ctx_;
};

}  // namespace orvane::base
