// The index finds a position only through its owner's equality, however the
// hashes of the elements collide and however far the index has grown.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "biscuit/position_index.hpp"

namespace {

using biscuit::PositionIndex;

struct HashCase {
    const char* name;
    std::size_t (*hash)(std::size_t element);
};

const HashCase kHashes[] = {
    {"distinct", [](std::size_t e) { return e * std::size_t{0x9e3779b97f4a7c15}; }},
    {"all equal", [](std::size_t) { return std::size_t{42}; }},
    // Equal in the bits that pick a slot, different above them.
    {"equal low bits", [](std::size_t e) { return (e << 40) | std::size_t{7}; }},
};

TEST(PositionIndex, FindsEachElementThroughTheOwnersEquality) {
    for (const HashCase& c : kHashes) {
        SCOPED_TRACE(c.name);
        std::vector<std::size_t> owner;  // element i is stored at position i
        PositionIndex index;
        const auto find = [&](std::size_t element) {
            return index.find(c.hash(element), [&](std::size_t p) { return owner[p] == element; });
        };
        EXPECT_FALSE(find(0));
        for (std::size_t e = 0; e < 500; ++e) {
            ASSERT_FALSE(find(e)) << e;
            owner.push_back(e);
            index.insert(c.hash(e), owner.size() - 1);
        }
        EXPECT_EQ(index.size(), 500u);
        for (std::size_t e = 0; e < 500; ++e) {
            EXPECT_EQ(find(e), e);
        }
        EXPECT_FALSE(find(500));
    }
}

TEST(PositionIndex, RoomAskedForKeepsWhatIsRecorded) {
    PositionIndex index;
    const std::vector<std::string> owner = {"a", "b", "c"};
    for (std::size_t i = 0; i < owner.size(); ++i) {
        index.insert(i, i);
    }
    index.reserve(10000);
    index.reserve(2);  // less than it holds: nothing changes
    for (std::size_t i = 0; i < owner.size(); ++i) {
        EXPECT_EQ(index.find(i, [&](std::size_t p) { return owner[p] == owner[i]; }), i);
    }
    EXPECT_EQ(index.size(), owner.size());
}

}  // namespace
