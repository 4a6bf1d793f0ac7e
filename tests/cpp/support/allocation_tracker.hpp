#pragma once

#include <atomic>
#include <cstddef>

namespace orvane::testing {

// The largest single allocation made through the global operator new since
// it was last reset; hostile-input tests use it to show that no declared
// length turned into a large allocation.
extern std::atomic<std::size_t> largest_allocation;

}  // namespace orvane::testing
