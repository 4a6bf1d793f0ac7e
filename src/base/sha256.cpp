/*
 * Computes SHA-256 through OpenSSL's EVP interface, with one implementation fetched on first use
 * and shared by the one-shot sha256 and the incremental Sha256. A failure to fetch, allocate or
 * initialize aborts the process instead of returning an error.
 */
#include "base/sha256.hpp"

#include <openssl/evp.h>

#include <cstdlib>

namespace orvane::base {
namespace {

// Fetched once: EVP_sha256() would look the implementation up on every init.
const EVP_MD* sha256_md() {
    // A function-local static, so the fetch runs once even with concurrent callers, and the result
    // is kept for the life of the process.
    static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (md == nullptr) std::abort();  // OpenSSL without SHA-256 cannot work at all
    return md;
}

}  // namespace

void Sha256::CtxFree::operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), sha256_md(), nullptr) != 1) std::abort();
}

Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

Sha256& Sha256::update(ByteView data) {
    EVP_DigestUpdate(ctx_.get(), data.data(), data.size());
    return *this;
}

Sha256Digest Sha256::finish() {
    Sha256Digest out{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_.get(), out.data(), &len);
    // Re-initializes after finishing, so the same object then hashes a new message from empty.
    EVP_DigestInit_ex(ctx_.get(), sha256_md(), nullptr);
    return out;
}

Sha256Digest sha256(ByteView data) {
    Sha256Digest out{};
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &len, sha256_md(), nullptr) != 1) std::abort();
    return out;
}

}  // namespace orvane::base
