#include "base/hex.hpp"

#include <array>
#include <cstdint>

namespace orvane::base {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

// The value of each byte as a hex digit, or 0xff; a table, since tokens
// carry kilobytes of hex that are decoded on every read.
constexpr std::array<std::uint8_t, 256> kNibbles = [] {
    std::array<std::uint8_t, 256> table{};
    table.fill(0xff);
    for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<std::uint8_t>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) table[c] = static_cast<std::uint8_t>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c) table[c] = static_cast<std::uint8_t>(c - 'A' + 10);
    return table;
}();

}  // namespace

std::string hex_encode(ByteView bytes) {
    std::string out;
    out.resize(bytes.size() * 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 0x0f];
    }
    return out;
}

std::optional<Bytes> hex_decode(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    Bytes out(text.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::uint8_t hi = kNibbles[static_cast<std::uint8_t>(text[2 * i])];
        const std::uint8_t lo = kNibbles[static_cast<std::uint8_t>(text[2 * i + 1])];
        if ((hi | lo) == 0xff) return std::nullopt;
        out[i] = static_cast<std::uint8_t>((hi << 4) | lo);
    }
    return out;
}

}  // namespace orvane::base
