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
    const std::size_t word = bit / 64;
    if (words_.size() <= word) {
        words_.resize(word + 1, 0);
    }
    words_[word] |= std::uint64_t{1} << (bit % 64);
}

bool Origin::has_block(std::size_t id) const {
    const std::size_t bit = id + 1;
    return bit / 64 < words_.size() && (words_[bit / 64] >> (bit % 64) & 1u) != 0;
}

Origin& Origin::operator|=(const Origin& other) {
    if (words_.size() < other.words_.size()) {
        words_.resize(other.words_.size(), 0);
    }
    for (std::size_t i = 0; i < other.words_.size(); ++i) {
        words_[i] |= other.words_[i];
    }
    return *this;
}

bool Origin::subset_of(const Origin& other) const {
    for (std::size_t i = 0; i < words_.size(); ++i) {
        const std::uint64_t theirs = i < other.words_.size() ? other.words_[i] : 0;
        if ((words_[i] & ~theirs) != 0) {
            return false;
        }
    }
    return true;
}

std::size_t Origin::hash() const {
    std::size_t h = 0x9e3779b97f4a7c15ull;
    for (const std::uint64_t w : words_) {
        h ^= std::hash<std::uint64_t>{}(w) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    }
    return h;
}

}  // namespace biscuit
