#include "base/base64.hpp"

#include <array>

namespace orvane::base {
namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<std::int8_t, 256> reverse_table(std::string_view alphabet) {
    std::array<std::int8_t, 256> table{};
    for (auto& v : table) v = -1;
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    }
    return table;
}

constexpr auto kStandardReverse = reverse_table(kStandard);
constexpr auto kUrlSafeReverse = reverse_table(kUrlSafe);

}  // namespace

std::string_view base64_error_text(Base64Error error) {
    switch (error) {
    case Base64Error::InvalidEncoding: return "invalid Base64 encoding";
    case Base64Error::InvalidLength: return "invalid Base64 length";
    }
    return "invalid Base64 encoding";
}

std::string base64_encode(ByteView bytes, Base64Alphabet alphabet, Base64Padding padding) {
    const std::string_view table = alphabet == Base64Alphabet::Standard ? kStandard : kUrlSafe;
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out.push_back(table[(v >> 18) & 63]);
        out.push_back(table[(v >> 12) & 63]);
        out.push_back(table[(v >> 6) & 63]);
        out.push_back(table[v & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 0) return out;
    std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) v |= std::uint32_t{bytes[i + 1]} << 8;
    out.push_back(table[(v >> 18) & 63]);
    out.push_back(table[(v >> 12) & 63]);
    if (rest == 2) out.push_back(table[(v >> 6) & 63]);
    if (padding == Base64Padding::Padded) out.append(rest == 1 ? "==" : "=");
    return out;
}

std::expected<Bytes, Base64Error> base64_decode(std::string_view text, Base64Alphabet alphabet, Base64Padding padding) {
    const auto& reverse = alphabet == Base64Alphabet::Standard ? kStandardReverse : kUrlSafeReverse;

    std::string_view body = text;
    if (padding == Base64Padding::Padded) {
        if (text.size() % 4 != 0) return std::unexpected(Base64Error::InvalidEncoding);
        std::size_t pad = 0;
        while (pad < 2 && pad < body.size() && body[body.size() - 1 - pad] == '=') ++pad;
        body.remove_suffix(pad);
    }
    if (body.size() % 4 == 1) return std::unexpected(Base64Error::InvalidLength);

    Bytes out;
    out.reserve(body.size() / 4 * 3 + 2);
    std::uint32_t acc = 0;
    int bits = 0;
    for (const char c : body) {
        const int v = reverse[static_cast<unsigned char>(c)];
        if (v < 0) return std::unexpected(Base64Error::InvalidEncoding);
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(acc >> bits));
            acc &= (1u << bits) - 1;
        }
    }
    // Leftover bits must be zero, or two texts would decode to the same bytes.
    if (acc != 0) return std::unexpected(Base64Error::InvalidEncoding);
    return out;
}

}  // namespace orvane::base
