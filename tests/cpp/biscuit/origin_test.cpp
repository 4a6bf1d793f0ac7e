// Origins as sets of blocks: the first word is held apart from the rest, so
// the cases straddle the 64-bit boundary (the authorizer takes bit 0, so
// block 62 is the last in the first word).

#include <gtest/gtest.h>

#include <initializer_list>

#include "biscuit/origin.hpp"

namespace {

using biscuit::Origin;

Origin blocks(std::initializer_list<std::size_t> ids, bool authorizer = false) {
    Origin out;
    if (authorizer) {
        out.add_authorizer();
    }
    for (const std::size_t id : ids) {
        out.add_block(id);
    }
    return out;
}

TEST(Origins, MembershipAcrossWords) {
    const Origin o = blocks({0, 62, 63, 200});
    for (const std::size_t id : {0, 62, 63, 200}) {
        EXPECT_TRUE(o.has_block(id)) << id;
    }
    for (const std::size_t id : {1, 61, 64, 127, 199, 201, 100000}) {
        EXPECT_FALSE(o.has_block(id)) << id;
    }
    EXPECT_FALSE(o.has_authorizer());
    EXPECT_TRUE(blocks({63}, true).has_authorizer());
}

TEST(Origins, SubsetsUnionsAndEquality) {
    const struct {
        const char* what;
        Origin a, b;
        bool a_in_b, equal;
    } cases[] = {
        {"empty in anything", Origin(), blocks({70}), true, false},
        {"first word only", blocks({1}), blocks({1, 2}), true, false},
        {"later word missing", blocks({1, 63}), blocks({1}), false, false},
        {"later word present", blocks({1, 63}), blocks({0, 1, 63, 130}), true, false},
        {"later word differs", blocks({130}), blocks({131}), false, false},
        {"authorizer only in a", blocks({5}, true), blocks({5}), false, false},
        {"same set built in another order", blocks({200, 3}, true), blocks({3, 200}, true), true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.a.subset_of(c.b), c.a_in_b);
        EXPECT_EQ(c.a == c.b, c.equal);
        if (c.equal) {
            EXPECT_EQ(c.a.hash(), c.b.hash());
        }
        Origin joined = c.a;
        joined |= c.b;
        EXPECT_TRUE(c.a.subset_of(joined));
        EXPECT_TRUE(c.b.subset_of(joined));
        EXPECT_EQ(joined == c.b, c.a_in_b);
    }
}

// The order between origins is the order of their words, lowest first.
TEST(Origins, OrderFollowsTheLowestWordFirst) {
    EXPECT_LT(Origin(), blocks({0}));
    EXPECT_LT(blocks({0}), blocks({0, 63}));
    EXPECT_LT(blocks({63}), blocks({0}));
    EXPECT_LT(blocks({0, 63}), blocks({1}));
}

}  // namespace
