/*
 * Stores an Origin as a bit set split between the inline word low_ and the vector high_. set_bit
 * and has_bit map a bit to a word and a mask; operator|= and subset_of work word by word and treat
 * words past the end of high_ as zero. No operation here adds a trailing zero word, so equal sets
 * have equal members, and the defaulted comparisons and hash agree on them.
 */
#include "biscuit/origin.hpp"

namespace biscuit {

Origin Origin::authorizer() {
    Origin o;
    o.add_authorizer();
    return o;
}

Origin Origin::block(std::size_t id) {
    Origin o;
    o.add_block(id);
    return o;
}

void Origin::set_bit(std::size_t bit) {
    // For example, bit 70 falls in word 1 under mask 1 << 6 and is stored in high_[0] after high_
    // grows to one word.
    const std::size_t word = bit / 64;
    const std::uint64_t mask = std::uint64_t{1} << (bit % 64);
    if (word == 0) {
        low_ |= mask;
        return;
    }
    if (high_.size() < word) {
        high_.resize(word, 0);
    }
    high_[word - 1] |= mask;
}

bool Origin::has_bit(std::size_t bit) const {
    const std::size_t word = bit / 64;
    if (word == 0) {
        return (low_ >> bit & 1u) != 0;
    }
    // A bit beyond the stored words counts as clear.
    return word <= high_.size() && (high_[word - 1] >> (bit % 64) & 1u) != 0;
}

Origin& Origin::operator|=(const Origin& other) {
    low_ |= other.low_;
    if (high_.size() < other.high_.size()) {
        high_.resize(other.high_.size(), 0);
    }
    for (std::size_t i = 0; i < other.high_.size(); ++i) {
        high_[i] |= other.high_[i];
    }
    return *this;
}

bool Origin::subset_of(const Origin& other) const {
    if ((low_ & ~other.low_) != 0) {
        return false;
    }
    for (std::size_t i = 0; i < high_.size(); ++i) {
        const std::uint64_t theirs = i < other.high_.size() ? other.high_[i] : 0;
        if ((high_[i] & ~theirs) != 0) {
            return false;
        }
    }
    return true;
}

std::size_t Origin::hash() const {
    std::size_t h = 0x9e3779b97f4a7c15ull;
    h ^= std::hash<std::uint64_t>{}(low_) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    for (const std::uint64_t w : high_) {
        h ^= std::hash<std::uint64_t>{}(w) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    }
    return h;
}

}  // namespace biscuit
