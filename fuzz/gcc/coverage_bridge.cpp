// The bridge between GCC's coverage hooks and libFuzzer's runtime, compiled
// without instrumentation.
//
// GCC instruments with -fsanitize-coverage=trace-pc (a call per edge), which
// this libFuzzer no longer reads; it reads 8-bit counters registered at
// start-up. So the hook is defined here (ahead of the runtime's, see the
// link options) and bumps a counter chosen by the caller's address.
// GCC's trace-cmp also reports floating-point comparisons, which the runtime
// does not take; they carry nothing the fuzzers need.

#include <cstddef>
#include <cstdint>

extern "C" {
void __sanitizer_cov_8bit_counters_init(std::uint8_t* begin, std::uint8_t* end);
void __sanitizer_cov_pcs_init(const std::uintptr_t* begin, const std::uintptr_t* end);
}

namespace {

constexpr std::size_t kCounters = std::size_t{1} << 18;
alignas(64) std::uint8_t counters[kCounters];
std::uintptr_t pc_table[2 * kCounters];  // (pc, flags) pairs; the slot number stands for the pc

struct Registration {
    Registration() {
        for (std::size_t i = 0; i < kCounters; ++i) {
            pc_table[2 * i] = i + 1;
            pc_table[2 * i + 1] = 0;
        }
        __sanitizer_cov_8bit_counters_init(counters, counters + kCounters);
        __sanitizer_cov_pcs_init(pc_table, pc_table + 2 * kCounters);
    }
};

__attribute__((init_priority(101))) Registration registration;

}  // namespace

extern "C" {
void __sanitizer_cov_trace_pc() {
    const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    const std::uint64_t mixed = (static_cast<std::uint64_t>(pc) * 0x9e3779b97f4a7c15ull) >> 40;
    ++counters[mixed & (kCounters - 1)];
}
void __sanitizer_cov_trace_cmpf(float, float) {}
void __sanitizer_cov_trace_cmpd(double, double) {}
}
