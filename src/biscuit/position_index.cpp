#include "biscuit/position_index.hpp"

#include <utility>

namespace biscuit {

namespace {

// The fewest slots an index that holds anything has.
constexpr std::size_t kMinSlots = 16;

}  // namespace

void PositionIndex::insert(std::size_t hash, std::size_t position) {
    reserve(count_ + 1);
    place(hash, position);
    ++count_;
}

void PositionIndex::reserve(std::size_t count) {
    // At least twice as many slots as positions keeps probe sequences short
    // and always ends them at an empty slot.
    if (2 * count <= slots_.size()) {
        return;
    }
    std::size_t slot_count = kMinSlots;
    while (slot_count < 2 * count) {
        slot_count *= 2;
    }
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(slot_count));
    for (const Slot& slot : old) {
        if (slot.position != kEmpty) {
            place(slot.hash, slot.position);
        }
    }
}

void PositionIndex::place(std::size_t hash, std::size_t position) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash & mask;
    while (slots_[i].position != kEmpty) {
        i = (i + 1) & mask;
    }
    slots_[i] = Slot{hash, position};
}

}  // namespace biscuit
