/*
 * Checks Action's two SHA-256 digests. request_binding hashes a tag, then the length-framed tool
 * and parameters, then the optional resource. approval_binding hashes its own tag, the same fields
 * and the optional acting_for. The tests rebuild the exact bytes by hand, check the hex form, and
 * record in a table which field changes move which digest.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/bytes.hpp"
#include "base/hex.hpp"
#include "base/sha256.hpp"
#include "core/delegation/action.hpp"

namespace {

using orvane::base::as_bytes;
using orvane::base::hex_encode;
using orvane::base::sha256;
using orvane::core::Action;

std::string hex_sha256(const std::string& bytes) { return hex_encode(sha256(as_bytes(bytes))); }

Action make(std::string tool, std::string parameters, std::optional<std::string> resource = std::nullopt,
            std::optional<std::string> acting_for = std::nullopt) {
    // Only tool, parameters, resource and acting_for are set here; the trailing two members start
    // as nullopt and {}, and tests that need a timestamp or a cost assign it afterwards.
    return Action{std::move(tool), std::move(parameters), std::move(resource), std::move(acting_for), std::nullopt, {}};
}

// The framed bytes written out by hand, so the test does not share the
// framing code it checks.
TEST(Action, BindingsHashTheFramedFields) {
    // Each text is an eight-byte little-endian length followed by its bytes: "read" is 0x04, seven
    // zero bytes and four letters, so 12 bytes, and "{}" takes 10. The single zero byte at the end
    // is the absent resource.
    const std::string fields =
        std::string("\x04\0\0\0\0\0\0\0read", 12) + std::string("\x02\0\0\0\0\0\0\0{}", 10) + std::string(1, '\0');
    const Action action = make("read", "{}");
    EXPECT_EQ(action.request_binding(), hex_sha256("orvane-action-binding-v1" + fields));
    // The approval form appends one more zero byte for the absent acting_for.
    EXPECT_EQ(action.approval_binding(), hex_sha256("orvane-approval-binding-v1" + fields + std::string(1, '\0')));

    const Action full = make("t", "p", "r", "did:x");
    // A present optional is a 0x01 byte before its framed text, so "r" takes 1+8+1 = 10 bytes and
    // "did:x" takes 1+8+5 = 14.
    const std::string full_fields = std::string("\x01\0\0\0\0\0\0\0t", 9) + std::string("\x01\0\0\0\0\0\0\0p", 9) +
                                    std::string("\x01\x01\0\0\0\0\0\0\0r", 10);
    EXPECT_EQ(full.request_binding(), hex_sha256("orvane-action-binding-v1" + full_fields));
    EXPECT_EQ(full.approval_binding(),
              hex_sha256("orvane-approval-binding-v1" + full_fields + std::string("\x01\x05\0\0\0\0\0\0\0did:x", 14)));
}

TEST(Action, BindingsAreLowercaseHex) {
    const std::string binding = make("read", "{}").request_binding();
    // A 32-byte digest gives 64 hex characters.
    ASSERT_EQ(binding.size(), 64u);
    EXPECT_EQ(binding.find_first_not_of("0123456789abcdef"), std::string::npos);
}

// By the table, request_binding covers tool, parameters and resource, and approval_binding also
// covers acting_for; neither covers timestamp or action_cost. An empty optional differs from an
// absent one because of the presence byte.
TEST(Action, WhatEachBindingCovers) {
    struct Case {
        const char* name;
        Action a;
        Action b;
        bool same_request;
        bool same_approval;
    };
    Action later = make("read", "{}", "r", "did:p");
    later.timestamp = {1'700'000'000, 5};
    Action costly = make("read", "{}", "r", "did:p");
    costly.action_cost = 99;
    const Case cases[] = {
        {"acting_for differs", make("read", "{}", "r", "did:p"), make("read", "{}", "r"), true, false},
        {"acting_for differs by text", make("read", "{}", "r", "did:p"), make("read", "{}", "r", "did:q"), true, false},
        {"timestamp differs", make("read", "{}", "r", "did:p"), later, true, true},
        {"action cost differs", make("read", "{}", "r", "did:p"), costly, true, true},
        {"empty resource against none", make("read", "{}", ""), make("read", "{}"), false, false},
        {"empty acting_for against none", make("read", "{}", std::nullopt, ""), make("read", "{}"), true, false},
        {"tool differs", make("read", "{}"), make("write", "{}"), false, false},
        {"parameters differ", make("read", "{}"), make("read", "{ }"), false, false},
        // Length prefixes keep a boundary shift from colliding.
        {"bytes moved between tool and parameters", make("ab", "c"), make("a", "bc"), false, false},
        {"resource moved into acting_for", make("a", "b", "x"), make("a", "b", std::nullopt, "x"), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a.request_binding() == c.b.request_binding(), c.same_request);
        EXPECT_EQ(c.a.approval_binding() == c.b.approval_binding(), c.same_approval);
    }
    // The two bindings of one action never coincide: each has its own tag.
    EXPECT_NE(make("read", "{}").request_binding(), make("read", "{}").approval_binding());
}

}  // namespace
