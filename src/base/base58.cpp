#include "base/base58.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace orvane::base {
namespace {

constexpr std::string_view kAlphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

// Five base-58 digits per limb of the encoder.
constexpr std::size_t kDigitsPerLimb = 5;
constexpr std::uint64_t kLimbBase = 58ull * 58 * 58 * 58 * 58;

constexpr std::array<std::int8_t, 128> kReverse = [] {
    std::array<std::int8_t, 128> table{};
    for (auto& v : table) v = -1;
    for (std::size_t i = 0; i < kAlphabet.size(); ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}();

std::string quoted_character(char c) {
    switch (c) {
    case '\t': return "'\\t'";
    case '\r': return "'\\r'";
    case '\n': return "'\\n'";
    case '\0': return "'\\0'";
    case '\'': return "'\\''";
    case '\\': return "'\\\\'";
    default: break;
    }
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
        constexpr char kHex[] = "0123456789abcdef";
        std::string out = "'\\u{";
        if (byte >= 0x10) out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 0x0f]);
        return out + "}'";
    }
    return std::string{'\'', c, '\''};
}

}  // namespace

std::string base58_error_text(const Base58Error& error) {
    if (error.kind == Base58Error::Kind::NonAsciiCharacter) {
        return "provided string contained non-ascii character starting at byte " + std::to_string(error.index);
    }
    return "provided string contained invalid character " + quoted_character(error.character) + " at byte " +
           std::to_string(error.index);
}

std::string base58_encode(ByteView bytes) {
    std::size_t zeros = 0;
    while (zeros < bytes.size() && bytes[zeros] == 0) ++zeros;
    const ByteView number = bytes.subspan(zeros);

    // The number in limbs of five base-58 digits, least significant first,
    // fed four bytes at a time: a limb (below 58^5 < 2^30) shifted by 32 bits
    // plus the carry still fits 64 bits, so one pass of the limbs per four
    // bytes replaces one pass of the digits per byte.
    std::vector<std::uint32_t> limbs;
    limbs.reserve(number.size() * 138 / 100 / kDigitsPerLimb + 1);
    std::size_t i = 0;
    while (i < number.size()) {
        const std::size_t take = i == 0 && number.size() % 4 != 0 ? number.size() % 4 : 4;
        std::uint64_t carry = 0;
        for (std::size_t end = i + take; i < end; ++i) carry = (carry << 8) | number[i];
        const unsigned shift = static_cast<unsigned>(8 * take);
        for (auto& limb : limbs) {
            const std::uint64_t t = (std::uint64_t{limb} << shift) | carry;
            limb = static_cast<std::uint32_t>(t % kLimbBase);
            carry = t / kLimbBase;
        }
        while (carry != 0) {
            limbs.push_back(static_cast<std::uint32_t>(carry % kLimbBase));
            carry /= kLimbBase;
        }
    }

    // Digits from the most significant limb down; the top limb's leading
    // zero digits are not part of the number.
    std::string out(zeros, '1');
    out.reserve(zeros + limbs.size() * kDigitsPerLimb);
    for (auto it = limbs.rbegin(); it != limbs.rend(); ++it) {
        char digits[kDigitsPerLimb];
        std::uint32_t limb = *it;
        for (std::size_t d = kDigitsPerLimb; d-- > 0;) {
            digits[d] = kAlphabet[limb % 58];
            limb /= 58;
        }
        std::size_t first = 0;
        if (it == limbs.rbegin()) {
            while (digits[first] == '1') ++first;  // the top limb is not zero, so a digit is left
        }
        out.append(digits + first, kDigitsPerLimb - first);
    }
    return out;
}

std::expected<Bytes, Base58Error> base58_decode(std::string_view text) {
    // Every character is checked before any arithmetic, so the first fault in
    // text order is the one reported.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x80) return std::unexpected(Base58Error{Base58Error::Kind::NonAsciiCharacter, '\0', i});
        if (kReverse[byte] < 0) return std::unexpected(Base58Error{Base58Error::Kind::InvalidCharacter, text[i], i});
    }
    std::size_t zeros = 0;
    while (zeros < text.size() && text[zeros] == '1') ++zeros;

    // The number in 32-bit limbs, least significant first; digits are taken
    // five at a time (58^5 < 2^32) to keep the quadratic work small.
    std::vector<std::uint32_t> limbs;
    std::size_t i = zeros;
    while (i < text.size()) {
        std::uint64_t multiplier = 1;
        std::uint64_t carry = 0;
        for (int taken = 0; taken < 5 && i < text.size(); ++taken, ++i) {
            multiplier *= 58;
            carry = carry * 58 + static_cast<std::uint64_t>(kReverse[static_cast<unsigned char>(text[i])]);
        }
        for (auto& limb : limbs) {
            const std::uint64_t t = limb * multiplier + carry;
            limb = static_cast<std::uint32_t>(t);
            carry = t >> 32;
        }
        while (carry != 0) {
            limbs.push_back(static_cast<std::uint32_t>(carry));
            carry >>= 32;
        }
    }

    Bytes out(zeros, 0);
    bool leading = true;
    for (auto it = limbs.rbegin(); it != limbs.rend(); ++it) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            const auto byte = static_cast<std::uint8_t>(*it >> shift);
            if (leading && byte == 0) continue;
            leading = false;
            out.push_back(byte);
        }
    }
    return out;
}

}  // namespace orvane::base
