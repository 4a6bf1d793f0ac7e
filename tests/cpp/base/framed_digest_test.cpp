/*
 * Checks FramedDigest's framing by comparing each chained builder's finish() with plain SHA-256 of
 * the bytes it should feed, spelled out by hand. The tag goes in bare, and text and bytes carry an
 * eight-byte little-endian length first. Integers are eight little-endian bytes, a digest is its
 * 32 raw bytes, presence is a single 0 or 1 byte, and a count is an eight-byte value written
 * before the items.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/framed_digest.hpp"
#include "base/hex.hpp"

namespace orvane::base {
namespace {

using namespace std::string_literals;

// Hex-encodes the SHA-256 of the string's raw bytes; this is the expected side of every
// comparison.
std::string digest_of(const std::string& bytes) { return hex_encode(sha256(as_bytes(bytes))); }

// Each framing step against the bytes it must feed the hash, written out by hand.
TEST(FramedDigest, FeedsTheFramedBytes) {
    Sha256Digest inner{};
    inner.fill(0xAB);
    struct Case {
        const char* label;
        Sha256Digest digest;
        std::string bytes;
    };
    // The s suffix keeps the embedded zero bytes, which a plain literal would end at. For example,
    // -2 as i64 is FE followed by seven FF, its two's-complement bytes lowest first.
    const Case cases[] = {
        {"tag alone, no length", FramedDigest("orvane-x-v1").finish(), "orvane-x-v1"},
        {"text with its length", FramedDigest("t").text("abc").finish(), "t\x03\0\0\0\0\0\0\0abc"s},
        {"empty bytes", FramedDigest("t").bytes({}).finish(), "t\0\0\0\0\0\0\0\0"s},
        {"u64 little-endian", FramedDigest("t").u64(0x0102030405060708ull).finish(),
         "t\x08\x07\x06\x05\x04\x03\x02\x01"s},
        {"negative i64", FramedDigest("t").i64(-2).finish(), "t\xFE\xFF\xFF\xFF\xFF\xFF\xFF\xFF"s},
        {"32-byte digest, no length", FramedDigest("t").digest(inner).finish(), "t" + std::string(32, '\xAB')},
        {"absent then present", FramedDigest("t").presence(false).presence(true).finish(), "t\0\x01"s},
        {"list count", FramedDigest("t").count(2).text("a").text("").finish(),
         "t\x02\0\0\0\0\0\0\0\x01\0\0\0\0\0\0\0a\0\0\0\0\0\0\0\0"s},
    };
    for (const auto& c : cases) EXPECT_EQ(hex_encode(c.digest), digest_of(c.bytes)) << c.label;
}

}  // namespace
}  // namespace orvane::base
