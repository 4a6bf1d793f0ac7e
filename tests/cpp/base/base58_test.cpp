/*
 * Checks the Base58 codec from three sides: fixed hex-to-text pairs checked in both directions,
 * agreement with a slow reference encoder over many lengths and byte shapes, and round trips of
 * random data with leading zeros. A final table pins the exact message for each kind of bad input.
 * The reference encoder is local to this file, and only the middle test uses it.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

#include "base/base58.hpp"
#include "base/hex.hpp"
#include "base/random.hpp"

namespace orvane::base {
namespace {

// Each pair is checked both ways: the bytes must encode to the text, and the text must decode back
// to the same bytes. Leading zero bytes show up as leading '1' characters, one per byte.
TEST(Base58, KnownTexts) {
    struct Case {
        const char* hex;
        const char* text;
    };
    const Case cases[] = {
        {"", ""},
        {"00", "1"},
        {"0000", "11"},
        {"00000102", "115T"},
        {"000102030405060708090a0b0c0d0e0f10111213", "1Bhh3pU9gLXZiNDL6PEZuEP5ri"},
        {"48656c6c6f20576f726c6421", "2NEpo7TZRRrLZSi2U"},  // "Hello World!"
        {"ff", "5Q"},
        {"0000287fb4cd", "11233QC4"},
        {"54686520717569636b2062726f776e20666f78206a756d7073206f76657220746865206c617a7920646f672e",
         "USm3fpXnKG5EUBx2ndxBDMPVciP5hGey2Jh4NDv6gmeo1LkMeiKrLJUUBk6Z"},  // "The quick brown fox..."
        {"ed01d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a",
         "6MktwupdmLXVVqTzCw4i46r4uGyosGXRnR3XjN4Zq7oMMsw"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The table holds only well-formed hex, so the result is dereferenced without a check.
        const Bytes bytes = *hex_decode(c.hex);
        EXPECT_EQ(base58_encode(bytes), c.text);
        const auto decoded = base58_decode(c.text);
        // ASSERT rather than EXPECT, so a failed decode stops this case before it is dereferenced.
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, bytes);
    }
}

// Base58 by long division of the whole number by 58, one digit per pass:
// slow, but with nothing in common with the encoder's limbs.
std::string reference_base58(ByteView bytes) {
    constexpr char kAlphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
    // Each leading zero byte becomes a '1' and is dropped from the number, because as a digit it
    // would vanish in the division.
    std::size_t zeros = 0;
    while (zeros < bytes.size() && bytes[zeros] == 0) ++zeros;
    Bytes number(bytes.begin() + static_cast<std::ptrdiff_t>(zeros), bytes.end());
    std::string reversed;
    // An empty vector stands for zero. Each pass divides by 58 and yields one digit, least
    // significant first.
    while (!number.empty()) {
        unsigned remainder = 0;
        Bytes quotient;
        for (const std::uint8_t byte : number) {
            const unsigned value = remainder * 256 + byte;
            // Leading zero digits of the quotient are never stored, so the number shrinks and the
            // loop ends. Example for 00000102: after the two zeros the number is {01,02}. Byte 01
            // gives value 1, quotient digit 0, which is skipped, and remainder 1. Byte 02 gives
            // 1*256+2 = 258, quotient 4, remainder 26.
            if (!quotient.empty() || value / 58 != 0) quotient.push_back(static_cast<std::uint8_t>(value / 58));
            remainder = value % 58;
        }
        // Continuing the example, remainder 26 is 'T'. The next pass on {4} gives remainder 4,
        // which is '5'. Reversing "T5" and prefixing "11" gives "115T", which matches the table.
        reversed.push_back(kAlphabet[remainder]);
        number = std::move(quotient);
    }
    return std::string(zeros, '1') + std::string(reversed.rbegin(), reversed.rend());
}

TEST(Base58, EncodesAsLongDivisionDoes) {
    // Every length up to 80 bytes meets each alignment of the encoder's
    // four-byte steps; leading zeros, high bytes and all-zero inputs included.
    for (std::size_t size = 0; size <= 80; ++size) {
        // Variant 0 keeps the random bytes. Variant 1 zeroes up to three leading bytes, variant 2
        // sets every byte to 0xff, and variant 3 leaves only a final 1.
        for (int variant = 0; variant < 4; ++variant) {
            Bytes bytes(size);
            ASSERT_TRUE(orvane::base::fill_random(bytes));
            if (variant == 1) {
                for (std::size_t i = 0; i < size && i < 3; ++i) bytes[i] = 0;
            } else if (variant == 2) {
                for (auto& byte : bytes) byte = 0xff;
            } else if (variant == 3) {
                for (auto& byte : bytes) byte = 0;
                // For size 5 this is 00000001, which encodes as four '1's and then '2', since the
                // remainder 1 maps to '2'. At size 0 the input stays empty.
                if (size > 0) bytes[size - 1] = 1;
            }
            SCOPED_TRACE(hex_encode(bytes));
            EXPECT_EQ(base58_encode(bytes), reference_base58(bytes));
        }
    }
}

TEST(Base58, RoundTripsRandomBytesWithLeadingZeros) {
    for (std::size_t size = 0; size < 300; size += 7) {
        Bytes bytes(size);
        ASSERT_TRUE(orvane::base::fill_random(bytes));
        // Sizes step by 7, so the zero prefix varies. For example, size 7 gets 3 zeros, 14 gets 2,
        // 21 gets 1 and 28 gets none. The `i < size` test keeps size 0 in bounds.
        for (std::size_t i = 0; i < size % 4 && i < size; ++i) bytes[i] = 0;
        const auto decoded = base58_decode(base58_encode(bytes));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, bytes);
    }
}

TEST(Base58, DecoderFailureTexts) {
    struct Case {
        // A std::string rather than a C string, so the case with an embedded NUL keeps its second
        // byte.
        std::string text;
        const char* message;
    };
    const Case cases[] = {
        {"0", "provided string contained invalid character '0' at byte 0"},
        {"1I", "provided string contained invalid character 'I' at byte 1"},
        {"abc#key-1", "provided string contained invalid character '#' at byte 3"},
        {"ab\xc3\xa9", "provided string contained non-ascii character starting at byte 2"},
        {"l\xc3\xa9", "provided string contained invalid character 'l' at byte 0"},  // the first fault wins
        {"a\n", "provided string contained invalid character '\\n' at byte 1"},
        {std::string("a\0", 2), "provided string contained invalid character '\\0' at byte 1"},
        {"a\x01", "provided string contained invalid character '\\u{1}' at byte 1"},
        {"a'", "provided string contained invalid character '\\'' at byte 1"},
        {" ", "provided string contained invalid character ' ' at byte 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const auto decoded = base58_decode(c.text);
        // The failure is asserted before error() is read, because error() needs a failed result.
        ASSERT_FALSE(decoded);
        EXPECT_EQ(base58_error_text(decoded.error()), c.message);
    }
}

}  // namespace
}  // namespace orvane::base
