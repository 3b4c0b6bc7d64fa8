// Edge coverage for the fuzzing engine from g++'s -fsanitize-coverage=trace-pc.
//
// g++ calls __sanitizer_cov_trace_pc at the start of every basic block; the engine keeps its own
// counters. Each call hashes the block's address with the previous block's into one slot of a
// table of 8-bit counters that is handed to the engine as its inline counters, so a new edge
// between blocks is a new feature, as with clang's own instrumentation. The table is made
// known with one entry per slot in the PC table, so the engine's "cov" figure counts the edge
// slots reached. This file itself must not be instrumented.

#include <cstddef>
#include <cstdint>

extern "C" {
__attribute__((weak)) void __sanitizer_cov_8bit_counters_init(std::uint8_t* begin, std::uint8_t* end);
__attribute__((weak)) void __sanitizer_cov_pcs_init(const std::uintptr_t* begin, const std::uintptr_t* end);
}

namespace {

constexpr std::size_t coverageSlotCount = std::size_t{1} << 18;

struct CoveragePCEntry {
    std::uintptr_t pc;
    std::uintptr_t flags;
};

alignas(64) std::uint8_t coverageCounters[coverageSlotCount];
CoveragePCEntry coveragePCTable[coverageSlotCount];
thread_local std::uintptr_t coveragePreviousBlock = 0;

__attribute__((constructor)) void registerCoverageCounters() {
    // Programs of a fuzzing build that are not fuzz targets have no engine to register with.
    if (!__sanitizer_cov_8bit_counters_init || !__sanitizer_cov_pcs_init) return;
    for (std::size_t slot = 0; slot < coverageSlotCount; ++slot) coveragePCTable[slot] = {slot + 1, 0};
    __sanitizer_cov_8bit_counters_init(coverageCounters, coverageCounters + coverageSlotCount);
    __sanitizer_cov_pcs_init(reinterpret_cast<const std::uintptr_t*>(coveragePCTable),
                             reinterpret_cast<const std::uintptr_t*>(coveragePCTable + coverageSlotCount));
}

}  // namespace

extern "C" __attribute__((no_sanitize_address, no_sanitize_undefined, no_sanitize_coverage)) void
__sanitizer_cov_trace_pc() {
    auto block = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    block = (block ^ (block >> 21)) * 0x9E3779B97F4A7C15ull;
    const std::uintptr_t slot = (block >> 46) ^ coveragePreviousBlock;
    std::uint8_t& counter = coverageCounters[slot & (coverageSlotCount - 1)];
    // Saturated, so that a hot loop never wraps a counter back to "not reached".
    if (counter != 0xFF) ++counter;
    coveragePreviousBlock = block >> 47;
}

// g++ also traces floating-point comparisons, which the engine has no use for.
extern "C" void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" void __sanitizer_cov_trace_cmpd(double, double) {}
