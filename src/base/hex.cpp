#include "base/hex.hpp"

#include <array>
#include <cstdint>
#include <cstring>

namespace orvane::base {
namespace {

// The two digits of every byte, so that encoding writes a pair per byte
// instead of looking up and storing each nibble on its own.
constexpr std::array<char, 512> kPairs = [] {
    constexpr char digits[] = "0123456789abcdef";
    std::array<char, 512> table{};
    for (std::size_t b = 0; b < 256; ++b) {
        table[2 * b] = digits[b >> 4];
        table[2 * b + 1] = digits[b & 0x0f];
    }
    return table;
}();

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
    std::string out(bytes.size() * 2, '\0');
    // Through plain pointers: stores into the string's chars would otherwise
    // make the compiler reload the input and the table after each one.
    const std::uint8_t* in = bytes.data();
    char* to = out.data();
    for (std::size_t i = 0; i < bytes.size(); ++i) std::memcpy(to + 2 * i, &kPairs[2 * std::size_t{in[i]}], 2);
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
