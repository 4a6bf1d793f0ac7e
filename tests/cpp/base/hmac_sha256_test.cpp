/*
 * Checks hmac_sha256 against RFC 4231 MACs, feeding each message once whole and once as a list of
 * pieces, so the pieces must hash as their concatenation.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/hex.hpp"
#include "base/hmac_sha256.hpp"

namespace orvane::base {
namespace {

// RFC 4231 test cases 1, 2 and 6 (a key longer than the block), each message
// also fed in two parts.
TEST(HmacSha256, Rfc4231) {
    struct Case {
        Bytes key;
        std::string message;
        const char* mac;
    };
    // The 131-byte key is longer than SHA-256's 64-byte block, so HMAC must hash it down before
    // use.
    const Case cases[] = {
        {Bytes(20, 0x0b), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {Bytes{'J', 'e', 'f', 'e'}, "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {Bytes(131, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(hex_encode(hmac_sha256(c.key, {as_bytes(c.message)})), c.mac);
        const std::string_view text = c.message;
        // Splits the message into its first three bytes, an empty view and the rest; the empty
        // piece must leave the MAC unchanged.
        EXPECT_EQ(hex_encode(hmac_sha256(c.key, {as_bytes(text.substr(0, 3)), ByteView{}, as_bytes(text.substr(3))})),
                  c.mac);
    }
}

}  // namespace
}  // namespace orvane::base
