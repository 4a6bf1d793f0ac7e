#include <gtest/gtest.h>

#include <string_view>

#include "core/spiffe/spiffe_id.hpp"
#include "support/core_matchers.hpp"

namespace orvane::core {
namespace {

using fixtures::ErrorIs;

// A split must lose nothing, so uri() has to give back the input byte for byte: an empty path, a
// lone slash, "..", query and fragment text, and non-ASCII or control bytes included.
TEST(SpiffeId, SplitsDomainFromPathAndReadsBackItsText) {
    const struct {
        std::string_view text;
        std::string_view trust_domain;
        std::string_view path;
    } cases[] = {
        {"spiffe://td1", "td1", ""},
        {"spiffe://td1/", "td1", "/"},
        {"spiffe://td1/ns/prod/sa/web", "td1", "/ns/prod/sa/web"},
        // No character, case, port or segment rule: what follows the domain is kept verbatim.
        {"spiffe://Prod.Example:8443//a/../b?q=1#frag", "Prod.Example:8443", "//a/../b?q=1#frag"},
        {"spiffe://td\xc3\xa9/\x01", "td\xc3\xa9", "/\x01"},
    };
    // Each case is parsed on its own, so one failing text does not hide the rest.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto id = SpiffeId::parse(c.text);
        ASSERT_TRUE(id.has_value());
        EXPECT_EQ(id->trust_domain, c.trust_domain);
        EXPECT_EQ(id->path, c.path);
        EXPECT_EQ(id->uri(), c.text);
    }
}

// An empty domain gets its own message. Any other prefix mismatch, whether by case, a single slash
// or a leading space, quotes the whole input, so an empty input ends the message with a bare
// space.
TEST(SpiffeId, RefusesTextsWithoutTheExactPrefixOrWithoutADomain) {
    const struct {
        std::string_view text;
        std::string_view message;
    } cases[] = {
        {"spiffe://", "SVID validation failed: SPIFFE ID has an empty trust domain"},
        {"spiffe:///ns/prod", "SVID validation failed: SPIFFE ID has an empty trust domain"},
        {"SPIFFE://td1/x", "SVID validation failed: not a SPIFFE ID: SPIFFE://td1/x"},
        {"Spiffe://td1", "SVID validation failed: not a SPIFFE ID: Spiffe://td1"},
        {"spiffe:/td1/x", "SVID validation failed: not a SPIFFE ID: spiffe:/td1/x"},
        {"spiffe:/", "SVID validation failed: not a SPIFFE ID: spiffe:/"},
        {"", "SVID validation failed: not a SPIFFE ID: "},
        {" spiffe://td1", "SVID validation failed: not a SPIFFE ID:  spiffe://td1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_THAT(SpiffeId::parse(c.text), ErrorIs(ErrorKind::SvidValidation, std::string(c.message)));
    }
}

}  // namespace
}  // namespace orvane::core
