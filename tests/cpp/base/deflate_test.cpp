/*
 * Checks the raw deflate pair in three ways: inflate_raw must read streams written by another
 * encoder, deflate_raw output must inflate back unchanged at several levels in both match modes,
 * and inflate_raw must refuse malformed or oversized streams with the matching InflateFailure.
 * Every inflate_raw call takes a bound on the output size. Results are expected-like values: each
 * is tested for success, then read with * or error().
 */
#include <gtest/gtest.h>

#include <string>

#include "base/deflate.hpp"

namespace orvane::base {
namespace {

// Copies the characters of the view into a byte vector, so text can stand as expected plaintext or
// as deflate input.
Bytes text_bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Deflate, InflatesStreamsOfOtherEncoders) {
    // Written by Python's zlib with wbits=-15.
    struct Case {
        const char* name;
        Bytes stream;
        Bytes plain;
    };
    // Each stream is paired with the plaintext it must yield; the bound of 1024 is far above both
    // plaintexts, so only decoding is under test.
    const Case cases[] = {
        {"empty input", {0x03, 0x00}, {}},
        {"abc", {0x4b, 0x4c, 0x4a, 0x06, 0x00}, text_bytes("abc")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto plain = inflate_raw(c.stream, 1024);
        ASSERT_TRUE(plain);
        EXPECT_EQ(*plain, c.plain);
    }
}

TEST(Deflate, RoundTripsAtEveryLevel) {
    Bytes input;
    // Builds 100,000 mostly zero bytes: only where (i * 7919) % 251 is below 13 does the byte take
    // the low eight bits of i. For example, i = 1 gives 7919 % 251 = 138, so byte 1 is 0.
    for (int i = 0; i < 100'000; ++i) input.push_back(static_cast<std::uint8_t>((i * 7919) % 251 < 13 ? i : 0));
    for (const DeflateMatches matches : {DeflateMatches::Anywhere, DeflateMatches::Runs}) {
        // Every level and match mode must come back byte for byte, with the bound set to exactly
        // the input size.
        for (const int level : {0, 1, 6, 9}) {
            SCOPED_TRACE(testing::Message() << "level " << level << (matches == DeflateMatches::Runs ? ", runs" : ""));
            const auto stream = deflate_raw(input, level, matches);
            ASSERT_TRUE(stream);
            const auto back = inflate_raw(*stream, input.size());
            ASSERT_TRUE(back);
            EXPECT_EQ(*back, input);
        }
    }
}

// A bitstring is mostly zero runs: compressing by runs alone must still shrink it
// as the general matcher does.
TEST(Deflate, RunsShrinkASparseBitstring) {
    // 128 KiB of zeros with one set bit every 331 bytes, its bit place cycling by i % 8: i = 331
    // gives 331 % 8 = 3, so the byte there is 0x08.
    Bytes bits(1u << 17, 0);
    for (std::size_t i = 0; i < bits.size(); i += 331) bits[i] = static_cast<std::uint8_t>(1u << (i % 8));
    const auto anywhere = deflate_raw(bits, 6);
    const auto runs = deflate_raw(bits, 6, DeflateMatches::Runs);
    ASSERT_TRUE(anywhere);
    ASSERT_TRUE(runs);
    // Runs-only output may be at most a tenth larger than the general matcher's: if the general
    // stream is 1000 bytes, the runs stream may reach 1100.
    EXPECT_LE(runs->size(), anywhere->size() + anywhere->size() / 10);
    const auto back = inflate_raw(*runs, bits.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, bits);
}

TEST(Deflate, RefusesBadStreams) {
    // Ten MiB of zeros at level 9 make the bomb case below; only its successful compression is
    // asserted here.
    const auto ten_mib = deflate_raw(Bytes(10u << 20, 0), 9);
    ASSERT_TRUE(ten_mib);
    const auto abc = deflate_raw(text_bytes("abc"), 6);
    ASSERT_TRUE(abc);
    // Dropping the last byte cuts the stream short, and appending one zero byte leaves data after
    // the final block; both must be reported as Corrupt.
    Bytes truncated(abc->begin(), abc->end() - 1);
    Bytes trailing = *abc;
    trailing.push_back(0);
    struct Case {
        const char* name;
        Bytes stream;
        std::size_t bound;
        InflateFailure failure;
    };
    // Bound 2 against the three bytes of "abc" must fail as TooLarge, as must the 10 MiB bomb
    // against a 1 MiB bound; every other case is a malformed stream.
    const Case cases[] = {
        {"no input at all", {}, 16, InflateFailure::Corrupt},
        {"reserved block type", {0x07, 0x00}, 16, InflateFailure::Corrupt},
        {"cut short", truncated, 16, InflateFailure::Corrupt},
        {"bytes after the final block", trailing, 16, InflateFailure::Corrupt},
        {"one byte over the bound", *abc, 2, InflateFailure::TooLarge},
        {"a bomb: 10 MiB from about 10 KiB", *ten_mib, 1u << 20, InflateFailure::TooLarge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto plain = inflate_raw(c.stream, c.bound);
        ASSERT_FALSE(plain);
        EXPECT_EQ(plain.error(), c.failure);
    }
    // The bound is inclusive: three output bytes at bound 3 succeed, where bound 2 failed above.
    const auto exact = inflate_raw(*abc, 3);
    ASSERT_TRUE(exact);
    EXPECT_EQ(*exact, text_bytes("abc"));
}

}  // namespace
}  // namespace orvane::base
