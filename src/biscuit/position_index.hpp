#pragma once

// A hash index over a sequence that its owner keeps. Internal to the library.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace biscuit {

// Positions in a sequence kept by the index's owner, found by hash: the owner
// hashes its elements and says which recorded position holds the element it
// looks for. Open addressing, kept at most half full: recording a position
// allocates nothing but the index's occasional doubling, and an index of
// positions (not pointers) stays valid when the owner's storage grows, moves
// or is copied.
class PositionIndex {
public:
    // The recorded position under `hash` that `is_match(position)` accepts.
    template <typename IsMatch>
    std::optional<std::size_t> find(std::size_t hash, const IsMatch& is_match) const {
        if (slots_.empty()) {
            return std::nullopt;
        }
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& slot = slots_[i];
            if (slot.position == kEmpty) {
                return std::nullopt;
            }
            if (slot.hash == hash && is_match(slot.position)) {
                return slot.position;
            }
        }
    }

    // Records the position of an element that no recorded one equals.
    void insert(std::size_t hash, std::size_t position);
    // Room for `count` positions in all.
    void reserve(std::size_t count);
    std::size_t size() const { return count_; }

private:
    static constexpr std::size_t kEmpty = SIZE_MAX;
    struct Slot {
        std::size_t hash = 0;
        std::size_t position = kEmpty;
    };

    void place(std::size_t hash, std::size_t position);

    std::vector<Slot> slots_;  // a power of two of them, so that a mask picks the first to probe
    std::size_t count_ = 0;
};

}  // namespace biscuit
