#include "base/keyed_hash.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "base/random.hpp"

namespace orvane::base {
namespace {

using HashKey = std::array<std::uint8_t, crypto_shorthash_KEYBYTES>;

HashKey make_hash_key() {
    HashKey key{};
    if (!fill_random(key)) {
        // Only collision resistance against chosen keys depends on this key;
        // lookups stay correct with any key, so a clock reading will do.
        const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
        std::memcpy(key.data(), &ticks, std::min(sizeof ticks, key.size()));
    }
    return key;
}

}  // namespace

std::size_t KeyedTextHash::operator()(std::string_view text) const {
    static const HashKey key = make_hash_key();
    std::array<std::uint8_t, crypto_shorthash_BYTES> out{};
    crypto_shorthash(out.data(), reinterpret_cast<const unsigned char*>(text.data()), text.size(), key.data());
    std::size_t value = 0;
    std::memcpy(&value, out.data(), std::min(sizeof value, out.size()));
    return value;
}

}  // namespace orvane::base
