#pragma once

#include <chrono>

#include "biscuit/engine.hpp"

namespace biscuit_test {

// Limits for tests that are not about limits: the default time limit of one
// millisecond could be reached on a busy machine by a preemption alone.
inline const biscuit::RunLimits kUnhurried{1000, 100, std::chrono::seconds(10)};

}  // namespace biscuit_test
