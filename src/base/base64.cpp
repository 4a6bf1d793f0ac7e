#include "base/base64.hpp"

#include <array>
#include <cstdint>

namespace orvane::base {
namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Two characters for every 12-bit group, so that three bytes take two
// look-ups instead of four.
using PairTable = std::array<std::array<char, 2>, 4096>;

constexpr PairTable pair_table(std::string_view alphabet) {
    PairTable table{};
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = {alphabet[i >> 6], alphabet[i & 63]};
    return table;
}

constexpr PairTable kStandardPairs = pair_table(kStandard);
constexpr PairTable kUrlSafePairs = pair_table(kUrlSafe);

// The value of each character already shifted into its place in a group of
// four (position 0 is the most significant), so that a group decodes with
// four look-ups and three ORs. A character outside the alphabet maps to a
// value with bit 24 set, which no valid group reaches: one test per group
// finds it.
using Reverse = std::array<std::array<std::uint32_t, 256>, 4>;
constexpr std::uint32_t kInvalid = 1u << 24;

constexpr Reverse reverse_table(std::string_view alphabet) {
    Reverse table{};
    for (std::size_t position = 0; position < 4; ++position) {
        for (auto& v : table[position]) v = kInvalid;
        for (std::size_t i = 0; i < alphabet.size(); ++i) {
            table[position][static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint32_t>(i)
                                                                      << (6 * (3 - position));
        }
    }
    return table;
}

constexpr Reverse kStandardReverse = reverse_table(kStandard);
constexpr Reverse kUrlSafeReverse = reverse_table(kUrlSafe);

std::uint32_t group(const Reverse& reverse, const char* c, std::size_t count) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < count; ++i) v |= reverse[i][static_cast<unsigned char>(c[i])];
    return v;
}

}  // namespace

std::string_view base64_error_text(Base64Error error) {
    switch (error) {
    case Base64Error::InvalidEncoding: return "invalid Base64 encoding";
    case Base64Error::InvalidLength: return "invalid Base64 length";
    }
    return "invalid Base64 encoding";
}

void base64_encode_append(std::string& out, ByteView bytes, Base64Alphabet alphabet, Base64Padding padding) {
    const PairTable& pairs = alphabet == Base64Alphabet::Standard ? kStandardPairs : kUrlSafePairs;
    const std::size_t whole = bytes.size() / 3;
    const std::size_t rest = bytes.size() % 3;
    const std::size_t tail = rest == 0 ? 0 : padding == Base64Padding::Padded ? 4 : rest + 1;
    const std::size_t begin = out.size();
    out.resize(begin + whole * 4 + tail);
    char* o = out.data() + begin;
    const std::uint8_t* in = bytes.data();
    for (std::size_t i = 0; i < whole; ++i, in += 3, o += 4) {
        const std::uint32_t v = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
        const auto& high = pairs[v >> 12];
        const auto& low = pairs[v & 0xFFF];
        o[0] = high[0];
        o[1] = high[1];
        o[2] = low[0];
        o[3] = low[1];
    }
    if (rest == 0) return;
    std::uint32_t v = std::uint32_t{in[0]} << 16;
    if (rest == 2) v |= std::uint32_t{in[1]} << 8;
    const auto& high = pairs[v >> 12];
    const auto& low = pairs[v & 0xFFF];
    o[0] = high[0];
    o[1] = high[1];
    if (rest == 2) o[2] = low[0];
    if (padding == Base64Padding::Padded) {
        if (rest == 1) o[2] = '=';
        o[3] = '=';
    }
}

std::string base64_encode(ByteView bytes, Base64Alphabet alphabet, Base64Padding padding) {
    std::string out;
    base64_encode_append(out, bytes, alphabet, padding);
    return out;
}

std::expected<Bytes, Base64Error> base64_decode(std::string_view text, Base64Alphabet alphabet, Base64Padding padding) {
    const Reverse& reverse = alphabet == Base64Alphabet::Standard ? kStandardReverse : kUrlSafeReverse;

    std::string_view body = text;
    if (padding == Base64Padding::Padded) {
        if (text.size() % 4 != 0) return std::unexpected(Base64Error::InvalidEncoding);
        std::size_t pad = 0;
        while (pad < 2 && pad < body.size() && body[body.size() - 1 - pad] == '=') ++pad;
        body.remove_suffix(pad);
    }
    const std::size_t whole = body.size() / 4;
    const std::size_t rest = body.size() % 4;
    if (rest == 1) return std::unexpected(Base64Error::InvalidLength);

    // Every failure left is InvalidEncoding, so the order in which they are
    // found does not matter.
    Bytes out(whole * 3 + (rest == 0 ? 0 : rest - 1));
    const char* c = body.data();
    std::uint8_t* o = out.data();
    for (std::size_t i = 0; i < whole; ++i, c += 4, o += 3) {
        const std::uint32_t v = group(reverse, c, 4);
        if (v >= kInvalid) return std::unexpected(Base64Error::InvalidEncoding);
        o[0] = static_cast<std::uint8_t>(v >> 16);
        o[1] = static_cast<std::uint8_t>(v >> 8);
        o[2] = static_cast<std::uint8_t>(v);
    }
    if (rest == 0) return out;
    const std::uint32_t v = group(reverse, c, rest);
    if (v >= kInvalid) return std::unexpected(Base64Error::InvalidEncoding);
    // The unused low bits of the last character must be zero, or two texts
    // would decode to the same bytes.
    const std::uint32_t used = rest == 2 ? 0xFF0000u : 0xFFFF00u;
    if ((v & ~used) != 0) return std::unexpected(Base64Error::InvalidEncoding);
    o[0] = static_cast<std::uint8_t>(v >> 16);
    if (rest == 3) o[1] = static_cast<std::uint8_t>(v >> 8);
    return out;
}

}  // namespace orvane::base
