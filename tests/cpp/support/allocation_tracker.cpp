#include "support/allocation_tracker.hpp"

#include <cstdlib>
#include <new>

namespace orvane::testing {
std::atomic<std::size_t> largest_allocation{0};
}  // namespace orvane::testing

// Replaced global operators that record the largest request. (GCC takes the
// malloc/free pair inside replaced global operators for a mismatch.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    auto& largest = orvane::testing::largest_allocation;
    std::size_t seen = largest.load(std::memory_order_relaxed);
    while (size > seen && !largest.compare_exchange_weak(seen, size)) {}
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
#pragma GCC diagnostic pop
