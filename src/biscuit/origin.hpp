#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace biscuit {

// A set of block ids, plus the authorizer. A fact's origin is the set of
// blocks (and possibly the authorizer) it was derived from; a rule's trusted
// set is the origins it may read. A fact is visible to a rule exactly when
// its origin is a subset of the rule's trusted set.
class Origin {
public:
    static Origin authorizer();
    static Origin block(std::size_t id);

    void add_authorizer() { set_bit(0); }
    void add_block(std::size_t id) { set_bit(id + 1); }
    bool has_block(std::size_t id) const { return has_bit(id + 1); }
    bool has_authorizer() const { return has_bit(0); }

    Origin& operator|=(const Origin& other);
    bool subset_of(const Origin& other) const;
    bool operator==(const Origin& other) const = default;
    auto operator<=>(const Origin& other) const = default;
    std::size_t hash() const;

private:
    void set_bit(std::size_t bit);
    bool has_bit(std::size_t bit) const;

    // Bit 0 is the authorizer, bit i + 1 is block i. The first 64 bits live
    // inline, so that the origins of tokens of up to 63 blocks (every fact
    // and rule has two) cost no allocation; the rest follow, with no
    // trailing zero word.
    std::uint64_t low_ = 0;
    std::vector<std::uint64_t> high_;
};

}  // namespace biscuit
