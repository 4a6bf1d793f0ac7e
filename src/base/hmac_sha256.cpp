#include "base/hmac_sha256.hpp"

#include <sodium.h>

#include <cstdlib>

namespace orvane::base {

// libsodium's HMAC needs no allocation per call, which matters in RFC 6979's
// run of short HMACs.
Sha256Digest hmac_sha256(ByteView key, std::initializer_list<ByteView> parts) {
    static const bool ready = sodium_init() >= 0;
    if (!ready) std::abort();  // libsodium cannot run on this machine at all
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, key.data(), key.size());
    for (const ByteView part : parts) crypto_auth_hmacsha256_update(&state, part.data(), part.size());
    Sha256Digest out{};
    crypto_auth_hmacsha256_final(&state, out.data());
    sodium_memzero(&state, sizeof state);  // it holds the keyed inner and outer hashes
    return out;
}

}  // namespace orvane::base
