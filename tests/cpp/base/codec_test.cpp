/*
 * Unit tests for the small codecs and helpers: hex, UTF-8 validation and escaping of malformed
 * bytes, Base64 in both alphabets with and without padding, SHA-256, random fill, and the
 * SecretBytes buffer with its wipe. Most tests sweep every byte value, position or length near a
 * block boundary rather than relying on a few samples. Each test stands alone and shares no state
 * with the others. The decode functions return an optional-like result, which is tested for truth
 * before it is dereferenced or its error is read.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/base64.hpp"
#include "base/hex.hpp"
#include "base/random.hpp"
#include "base/secret.hpp"
#include "base/sha256.hpp"
#include "base/utf8.hpp"

namespace orvane::base {
namespace {

// Copies the decoded bytes into a string so they can be compared with a C string literal.
std::string text_of(const Bytes& bytes) { return std::string(as_text(bytes)); }

TEST(Hex, EncodesLowercaseAndDecodesEitherCase) {
    const Bytes bytes = {0x00, 0x9f, 0xAB, 0xff};
    EXPECT_EQ(hex_encode(bytes), "009fabff");
    EXPECT_EQ(hex_decode("009FabFF"), bytes);
    EXPECT_EQ(hex_decode(""), Bytes{});
    // An odd length, a non-hex letter and surrounding spaces are each refused. Decoding does not
    // trim whitespace.
    for (const char* bad : {"0", "0g", "zz", " 00", "00 "}) EXPECT_FALSE(hex_decode(bad)) << bad;
}

TEST(Hex, EveryByteInBothCases) {
    Bytes all(256);
    std::string lower;
    for (int b = 0; b < 256; ++b) {
        all[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(b);
        char pair[3];
        // The expected text is built independently with printf-style "%02x" formatting. The buffer
        // holds two digits and the terminator.
        std::snprintf(pair, sizeof pair, "%02x", b);
        lower += pair;
    }
    std::string upper = lower;
    // The cast to unsigned char keeps std::toupper defined for bytes above 0x7f.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(hex_encode(all), lower);
    EXPECT_EQ(hex_decode(lower), all);
    EXPECT_EQ(hex_decode(upper), all);
}

// Every character that is not a digit, at every place of a text of whole
// bytes: first, last, high or low half.
TEST(Hex, ForeignCharacterAtEveryPosition) {
    const std::string_view digits = "0123456789abcdefABCDEF";
    const std::string valid = "0123456789abcdefABCDEF00";
    // The unmodified text must decode first, otherwise every failure below would mean nothing.
    ASSERT_TRUE(hex_decode(valid));
    for (int c = 0; c < 256; ++c) {
        // The string_view excludes the literal's terminator, so c == 0 is not found and counts as
        // a foreign character.
        const bool digit = digits.find(static_cast<char>(c)) != std::string_view::npos;
        for (std::size_t at = 0; at < valid.size(); ++at) {
            std::string text = valid;
            // Writing into a std::string keeps its length even when the new character is NUL.
            text[at] = static_cast<char>(c);
            EXPECT_EQ(hex_decode(text).has_value(), digit) << "character " << c << " at " << at;
        }
    }
}

// Runs of ASCII are checked a word at a time; these cases put what follows
// such a run on each side of the word boundaries.
TEST(Utf8, AsciiRunsAndWhatBreaksThem) {
    for (std::size_t length = 0; length <= 24; ++length) {
        EXPECT_TRUE(is_valid_utf8(as_bytes(std::string(length, 'a')))) << length;
        // 0x7f is the highest ASCII byte, so runs of it test the top edge of the ASCII fast path.
        EXPECT_TRUE(is_valid_utf8(as_bytes(std::string(length, '\x7f')))) << length;
    }
    const struct {
        const char* name;
        std::string_view sequence;
        bool valid;
    } cases[] = {
        {"two bytes", "\xC3\xA9", true},
        {"three bytes", "\xE2\x82\xAC", true},
        {"four bytes", "\xF0\x9F\x98\x80", true},
        {"last code point", "\xF4\x8F\xBF\xBF", true},
        {"lone continuation", "\x80", false},
        {"byte never used", "\xFF", false},
        {"five-byte lead", "\xF8\x88\x80\x80\x80", false},
        {"overlong two", "\xC0\xAF", false},
        {"overlong three", "\xE0\x80\xAF", false},
        {"overlong four", "\xF0\x80\x80\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"past U+10FFFF", "\xF4\x90\x80\x80", false},
        {"lead then ASCII", "\xE2\x82\x61", false},
    };
    for (const auto& c : cases) {
        for (std::size_t before = 0; before <= 17; ++before) {
            for (const std::size_t after : {std::size_t{0}, std::size_t{1}, std::size_t{9}}) {
                // Up to 17 leading 'a' bytes move the sequence across at least two word
                // boundaries. The trailing bytes test what the scan does once the sequence is
                // behind it.
                const std::string text = std::string(before, 'a') + std::string(c.sequence) + std::string(after, 'b');
                EXPECT_EQ(is_valid_utf8(as_bytes(text)), c.valid) << c.name << " after " << before << ", " << after;
            }
            // Cut short by the end of the text, wherever that falls.
            for (std::size_t keep = 1; keep < c.sequence.size(); ++keep) {
                // Every proper prefix must fail: a valid sequence left incomplete, and an invalid
                // one at least as bad. Cases of one byte have no proper prefix, so the loop does
                // not run for them.
                const std::string text = std::string(before, 'a') + std::string(c.sequence.substr(0, keep));
                EXPECT_FALSE(is_valid_utf8(as_bytes(text))) << c.name << " cut to " << keep << " after " << before;
            }
        }
    }
}

// Each malformed byte becomes \x and two lowercase hex digits, and the
// next byte is looked at afresh, so what follows a broken sequence survives;
// the prefixes move each case across the word boundaries of the ASCII scan.
TEST(Utf8, MalformedBytesAreEscapedAndTheRestKept) {
    const struct {
        const char* name;
        std::string_view text;
        std::string_view escaped;
    } cases[] = {
        {"empty", "", ""},
        {"two bytes", "\xC3\xA9", "\xC3\xA9"},
        {"three bytes", "\xE2\x82\xAC", "\xE2\x82\xAC"},
        {"four bytes", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"last code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"a NUL", std::string_view("\0", 1), std::string_view("\0", 1)},
        {"a backslash already there", "\\xff", "\\xff"},
        {"byte never used", "\xFF", "\\xff"},
        {"lone continuation", "\x80", "\\x80"},
        {"overlong two", "\xC0\xAF", "\\xc0\\xaf"},
        {"overlong three", "\xE0\x80\xAF", "\\xe0\\x80\\xaf"},
        {"overlong four", "\xF0\x80\x80\xAF", "\\xf0\\x80\\x80\\xaf"},
        {"surrogate", "\xED\xA0\x80", "\\xed\\xa0\\x80"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"five-byte lead", "\xF8\x88", "\\xf8\\x88"},
        {"truncated at the end", "\xE2\x82", "\\xe2\\x82"},
        {"truncated four before a character", "\xF0\x9F\x98\xC3\xA9", "\\xf0\\x9f\\x98\xC3\xA9"},
        {"lead then ASCII", "\xE2\x82\x61", "\\xe2\\x82a"},
        {"between characters", "\xC3\xA9\xFF\xE2\x82\xAC", "\xC3\xA9\\xff\xE2\x82\xAC"},
    };
    for (const auto& c : cases) {
        for (std::size_t before = 0; before <= 17; ++before) {
            for (const std::size_t after : {std::size_t{0}, std::size_t{1}, std::size_t{9}}) {
                const std::string head(before, 'a');
                const std::string tail(after, 'b');
                const std::string escaped = escape_malformed_utf8(head + std::string(c.text) + tail);
                // A backslash already in the input is not doubled, so "\\xff" passes through
                // unchanged.
                EXPECT_EQ(escaped, head + std::string(c.escaped) + tail)
                    << c.name << " after " << before << ", " << after;
                // Whatever the input, the escaped result must itself be valid UTF-8.
                EXPECT_TRUE(is_valid_utf8(as_bytes(escaped))) << c.name;
            }
        }
    }
}

// Every text of one or two bytes: well-formed ones come back as they are,
// and whatever comes back is well-formed.
TEST(Utf8, EscapingEveryShortTextGivesText) {
    for (int first = 0; first < 256; ++first) {
        // A second value of -1 stands for the one-byte text, so all 256 single bytes and all 65536
        // pairs are tried.
        for (int second = -1; second < 256; ++second) {
            std::string text(1, static_cast<char>(first));
            if (second >= 0) text.push_back(static_cast<char>(second));
            const std::string escaped = escape_malformed_utf8(text);
            // ASSERT stops the sweep at the first failure rather than reporting thousands of them.
            ASSERT_TRUE(is_valid_utf8(as_bytes(escaped))) << first << " " << second;
            if (is_valid_utf8(as_bytes(text))) {
                ASSERT_EQ(escaped, text) << first << " " << second;
            }
        }
    }
}

// RFC 4648 section 10.
TEST(Base64, Rfc4648Vectors) {
    struct Case {
        const char* plain;
        const char* padded;
        const char* unpadded;
    };
    const Case cases[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg"},
        {"fooba", "Zm9vYmE=", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64_std_encode(as_bytes(c.plain)), c.padded);
        EXPECT_EQ(base64url_encode(as_bytes(c.plain)), c.unpadded);
        // The vectors are well formed, so the decoded results are dereferenced without a check.
        EXPECT_EQ(text_of(*base64_std_decode(c.padded)), c.plain);
        EXPECT_EQ(text_of(*base64url_decode(c.unpadded)), c.plain);
    }
}

TEST(Base64, AlphabetsDifferInTheLastTwoCharacters) {
    const Bytes bytes = {0xfb, 0xff, 0xbf};
    // The bytes fb ff bf split into the sextets 62, 63, 62, 63. Those are the two characters where
    // the alphabets differ.
    EXPECT_EQ(base64_std_encode(bytes), "+/+/");
    EXPECT_EQ(base64url_encode(bytes), "-_-_");
    // Three bytes make a whole group, so the padded request adds no '='.
    EXPECT_EQ(base64_encode(bytes, Base64Alphabet::UrlSafe, Base64Padding::Padded), "-_-_");
    EXPECT_EQ(*base64_decode("+/+/", Base64Alphabet::Standard, Base64Padding::Unpadded), bytes);
}

TEST(Base64, StrictDecodingRefusals) {
    struct Case {
        const char* text;
        Base64Alphabet alphabet;
        Base64Padding padding;
        Base64Error error;
    };
    using A = Base64Alphabet;
    using P = Base64Padding;
    using E = Base64Error;
    const Case cases[] = {
        {"Zm9vY", A::Standard, P::Padded, E::InvalidEncoding},  // length not a multiple of four
        {"Zg", A::Standard, P::Padded, E::InvalidEncoding},     // padding missing
        {"Zg=", A::Standard, P::Padded, E::InvalidEncoding},
        {"Z===", A::Standard, P::Padded, E::InvalidEncoding},  // too much padding
        {"====", A::Standard, P::Padded, E::InvalidEncoding},
        {"Zg=a", A::Standard, P::Padded, E::InvalidEncoding},  // padding inside
        {"Zh==", A::Standard, P::Padded, E::InvalidEncoding},  // non-zero unused bits
        {"Zm9=", A::Standard, P::Padded, E::InvalidEncoding},
        {"Zm 9v", A::Standard, P::Padded, E::InvalidEncoding},  // whitespace
        {"Zm9v\n", A::Standard, P::Padded, E::InvalidEncoding},
        {"-_-_", A::Standard, P::Padded, E::InvalidEncoding},   // URL-safe characters
        {"+/+/", A::UrlSafe, P::Unpadded, E::InvalidEncoding},  // standard characters
        {"Zg==", A::UrlSafe, P::Unpadded, E::InvalidEncoding},  // padding where none belongs
        {"Zm9vY", A::UrlSafe, P::Unpadded, E::InvalidLength},   // one character over
        {"Z", A::UrlSafe, P::Unpadded, E::InvalidLength},
        {"Zh", A::UrlSafe, P::Unpadded, E::InvalidEncoding},
    };
    for (const auto& c : cases) {
        const auto result = base64_decode(c.text, c.alphabet, c.padding);
        ASSERT_FALSE(result) << c.text;
        EXPECT_EQ(result.error(), c.error) << c.text;
    }
    // The two error kinds map to fixed messages.
    EXPECT_EQ(base64_error_text(E::InvalidEncoding), "invalid Base64 encoding");
    EXPECT_EQ(base64_error_text(E::InvalidLength), "invalid Base64 length");
}

TEST(Base64, RoundTripsEveryLengthAndByte) {
    Bytes bytes;
    for (int i = 0; i < 300; ++i) {
        for (const auto alphabet : {Base64Alphabet::Standard, Base64Alphabet::UrlSafe}) {
            for (const auto padding : {Base64Padding::Padded, Base64Padding::Unpadded}) {
                // Every length from 0 to 299 is round-tripped through all four combinations of
                // alphabet and padding. The empty vector comes first because the push follows.
                const auto decoded = base64_decode(base64_encode(bytes, alphabet, padding), alphabet, padding);
                ASSERT_TRUE(decoded);
                ASSERT_EQ(*decoded, bytes);
            }
        }
        // Since 37 is odd, i*37+11 mod 256 takes every byte value once over 256 steps of i.
        bytes.push_back(static_cast<std::uint8_t>(i * 37 + 11));
    }
}

// Longer texts than the RFC's, so that whole groups and every tail pass
// through the group-at-a-time loops (values from an independent encoder).
TEST(Base64, LongVectors) {
    struct Case {
        Bytes bytes;
        Base64Alphabet alphabet;
        const char* padded;
    };
    Bytes rising;
    // Steps of 5 from 0 to 255 give 52 bytes, which is 17 groups and 1 byte over. That explains
    // the "==" ending.
    for (int i = 0; i < 256; i += 5) rising.push_back(static_cast<std::uint8_t>(i));
    Bytes falling;
    // 255 down to 201 is 55 bytes, which again leaves one byte over and two padding characters.
    for (int i = 255; i > 200; --i) falling.push_back(static_cast<std::uint8_t>(i));
    const Case cases[] = {
        {rising, Base64Alphabet::Standard,
         "AAUKDxQZHiMoLTI3PEFGS1BVWl9kaW5zeH2Ch4yRlpugpaqvtLm+w8jN0tfc4ebr8PX6/w=="},
        {falling, Base64Alphabet::UrlSafe,
         "__79_Pv6-fj39vX08_Lx8O_u7ezr6uno5-bl5OPi4eDf3t3c29rZ2NfW1dTT0tHQz87NzMvKyQ=="},
    };
    for (const auto& c : cases) {
        const std::string padded = c.padded;
        // The unpadded form is the padded text cut at its first '='.
        const std::string unpadded = padded.substr(0, padded.find('='));
        EXPECT_EQ(base64_encode(c.bytes, c.alphabet, Base64Padding::Padded), padded);
        EXPECT_EQ(base64_encode(c.bytes, c.alphabet, Base64Padding::Unpadded), unpadded);
        EXPECT_EQ(base64_decode(padded, c.alphabet, Base64Padding::Padded), c.bytes);
        EXPECT_EQ(base64_decode(unpadded, c.alphabet, Base64Padding::Unpadded), c.bytes);
    }
}

TEST(Base64, AppendKeepsWhatCameBefore) {
    std::string out = "prefix.";
    base64_encode_append(out, as_bytes("foob"), Base64Alphabet::UrlSafe, Base64Padding::Padded);
    EXPECT_EQ(out, "prefix.Zm9vYg==");
    // Empty input appends nothing, not even padding.
    base64_encode_append(out, {}, Base64Alphabet::UrlSafe, Base64Padding::Padded);
    EXPECT_EQ(out, "prefix.Zm9vYg==");
}

// Each character of each alphabet, in each place of a group, stands for its
// index shifted into that place.
TEST(Base64, EveryCharacterInEveryPlace) {
    const struct {
        Base64Alphabet alphabet;
        std::string_view characters;
    } alphabets[] = {
        {Base64Alphabet::Standard, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"},
        {Base64Alphabet::UrlSafe, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"},
    };
    for (const auto& a : alphabets) {
        for (std::uint32_t value = 0; value < 64; ++value) {
            for (int place = 0; place < 4; ++place) {
                // Two groups, so that the character is met both in a whole
                // group and in the group before the end.
                std::string text = "AAAAAAAA";
                text[place] = a.characters[value];
                text[4 + place] = a.characters[value];
                // A group holds 24 bits, and place p holds bits 23-6p down to 18-6p. For example,
                // value 1 at place 0 gives 1<<18, which is the bytes 04 00 00, and at place 3 it
                // gives 00 00 01.
                const std::uint32_t group = value << (18 - 6 * place);
                const Bytes one = {static_cast<std::uint8_t>(group >> 16), static_cast<std::uint8_t>(group >> 8),
                                   static_cast<std::uint8_t>(group)};
                Bytes expected = one;
                expected.insert(expected.end(), one.begin(), one.end());
                for (const auto padding : {Base64Padding::Padded, Base64Padding::Unpadded}) {
                    EXPECT_EQ(base64_decode(text, a.alphabet, padding), expected) << text;
                    // Eight characters make whole groups, so the text is identical with or without
                    // padding, and the encoder must reproduce it.
                    EXPECT_EQ(base64_encode(expected, a.alphabet, padding), text);
                }
            }
        }
    }
}

// A character outside the alphabet is refused wherever it stands, in texts
// of every length around a group's size.
TEST(Base64, ForeignCharacterAtEveryPosition) {
    const struct {
        Base64Alphabet alphabet;
        std::string_view foreign;
    } alphabets[] = {
        {Base64Alphabet::Standard, std::string_view("-_ .\n\0\x80\xff*", 9)},
        {Base64Alphabet::UrlSafe, std::string_view("+/ .\n\0\x80\xff*", 9)},
    };
    for (const auto& a : alphabets) {
        for (const auto padding : {Base64Padding::Padded, Base64Padding::Unpadded}) {
            Bytes bytes;
            for (std::size_t length = 0; length <= 32; ++length) {
                const std::string good = base64_encode(bytes, a.alphabet, padding);
                // In padded mode only the characters before the first '=' are replaced.
                const std::size_t body = padding == Base64Padding::Padded ? good.find('=') : std::string::npos;
                const std::size_t characters = body == std::string::npos ? good.size() : body;
                for (std::size_t at = 0; at < characters; ++at) {
                    for (const char c : a.foreign) {
                        std::string bad = good;
                        bad[at] = c;
                        const auto result = base64_decode(bad, a.alphabet, padding);
                        ASSERT_FALSE(result) << bad;
                        EXPECT_EQ(result.error(), Base64Error::InvalidEncoding) << bad;
                    }
                    // Padding inside the text, before its last two places.
                    if (at + 2 < good.size()) {
                        std::string bad = good;
                        bad[at] = '=';
                        EXPECT_FALSE(base64_decode(bad, a.alphabet, padding)) << bad;
                    }
                }
                // Each pass appends a byte, so the encoded lengths cycle through every remainder
                // of a group.
                bytes.push_back(static_cast<std::uint8_t>(length * 73 + 5));
            }
        }
    }
}

// The last character of a text whose length is not a whole number of groups
// carries bits that no byte takes: they must be zero.
TEST(Base64, StrayBitsInTheLastCharacter) {
    const std::string_view characters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    const struct {
        const char* front;  // whole groups, then the tail before its last character
        std::uint32_t unused_mask;
    } tails[] = {
        {"A", 15},           // two characters: one byte, four unused bits
        {"AA", 3},           // three characters: two bytes, two unused bits
        {"Zm9vYmFyA", 15},   // the same after whole groups
        {"Zm9vYmFyAA", 3},
    };
    for (const auto& t : tails) {
        for (std::uint32_t value = 0; value < 64; ++value) {
            // Example: "A" plus 'Q' (value 16) is "AQ". Its 12 bits are 000000 010000, which gives
            // the byte 01 with 0000 left over. 16 & 15 is zero, so it decodes. "AB" leaves 0001
            // and is refused.
            const std::string unpadded = std::string(t.front) + characters[value];
            // Pads up to a multiple of four. "AB" gets two '=' and "AAB" gets one.
            const std::string padded = unpadded + std::string((4 - unpadded.size() % 4) % 4, '=');
            const bool clean = (value & t.unused_mask) == 0;
            for (const auto& [text, padding] :
                 {std::pair{unpadded, Base64Padding::Unpadded}, std::pair{padded, Base64Padding::Padded}}) {
                const auto result = base64_decode(text, Base64Alphabet::UrlSafe, padding);
                EXPECT_EQ(result.has_value(), clean) << text;
                if (!result) {
                    EXPECT_EQ(result.error(), Base64Error::InvalidEncoding) << text;
                }
            }
        }
    }
}

// Lengths around a group's size: padded text must be whole groups, unpadded
// text must not leave a single character over.
TEST(Base64, LengthRules) {
    for (std::size_t length = 0; length <= 32; ++length) {
        const std::string text(length, 'A');
        const auto padded = base64_decode(text, Base64Alphabet::Standard, Base64Padding::Padded);
        const auto unpadded = base64_decode(text, Base64Alphabet::Standard, Base64Padding::Unpadded);
        if (length % 4 == 0) {
            // 'A' stands for zero bits, so each whole group decodes to three zero bytes.
            EXPECT_EQ(padded, Bytes(length / 4 * 3)) << length;
        } else {
            ASSERT_FALSE(padded) << length;
            EXPECT_EQ(padded.error(), Base64Error::InvalidEncoding) << length;
        }
        if (length % 4 == 1) {
            ASSERT_FALSE(unpadded) << length;
            EXPECT_EQ(unpadded.error(), Base64Error::InvalidLength) << length;
        } else {
            // Two or three characters left over give one or two bytes. For example, length 6 gives
            // 3+1 = 4 bytes, and length 7 gives 3+2 = 5.
            EXPECT_EQ(unpadded, Bytes(length / 4 * 3 + (length % 4 == 0 ? 0 : length % 4 - 1))) << length;
        }
    }
}

TEST(Sha256, PublishedVectors) {
    EXPECT_EQ(hex_encode(sha256(as_bytes("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hex_encode(sha256(as_bytes(""))), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hex_encode(sha256(as_bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Sha256, IncrementalMatchesOneShotAndResets) {
    Sha256 hasher;
    // update returns the hasher, so calls can be chained, and the parts are hashed as one
    // continuous message.
    hasher.update(as_bytes("ab")).update(as_bytes("c"));
    EXPECT_EQ(hasher.finish(), sha256(as_bytes("abc")));
    // A second finish with nothing fed in matches the hash of the empty string, so finish leaves
    // the hasher reset.
    EXPECT_EQ(hasher.finish(), sha256(as_bytes("")));
}

TEST(Random, FillsTheWholeBuffer) {
    // 64 bytes all zero after a successful fill has probability 2^-512.
    std::uint8_t buffer[64] = {};
    ASSERT_TRUE(fill_random(buffer));
    bool any_set = false;
    for (const auto b : buffer) any_set |= b != 0;
    EXPECT_TRUE(any_set);
    // An empty span is a successful fill.
    EXPECT_TRUE(fill_random(std::span<std::uint8_t>()));
}

TEST(SecretBytes, CopiesAndMovesOwnTheirBytes) {
    const Bytes key = {1, 2, 3, 4};
    SecretBytes a(key);
    SecretBytes b = a;
    // A copy has its own buffer, so the pointers differ while the contents match.
    EXPECT_NE(a.data(), b.data());
    EXPECT_TRUE(std::equal(b.view().begin(), b.view().end(), key.begin(), key.end()));

    SecretBytes c = std::move(a);
    EXPECT_TRUE(a.empty());
    // A moved-from SecretBytes is empty with a null data pointer, and the destination keeps all
    // four bytes.
    EXPECT_EQ(a.data(), nullptr);
    EXPECT_EQ(c.size(), 4u);

    // Assigning a new two-byte buffer replaces the old contents, and the new bytes start at zero.
    c = SecretBytes(2);
    EXPECT_EQ(c.size(), 2u);
    EXPECT_EQ(c.data()[0], 0);
}

TEST(SecretBytes, SecureWipeZeroes) {
    std::uint8_t buffer[16];
    std::fill(std::begin(buffer), std::end(buffer), 0xAA);
    // The buffer starts as 0xAA everywhere, so any byte the wipe misses shows up as nonzero.
    secure_wipe(buffer, sizeof buffer);
    for (const auto b : buffer) EXPECT_EQ(b, 0);
}

}  // namespace
}  // namespace orvane::base
