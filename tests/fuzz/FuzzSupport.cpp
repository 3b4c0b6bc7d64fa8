// Linked into every fuzz target: log records are formatted as usual but dropped, since millions
// of rejected inputs would otherwise flood the terminal and slow the run to the speed of stderr.
// ORVANTA_FUZZ_LOGS=1 keeps them, to follow what one input does.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "Base/Log.hpp"

namespace {

class DroppingLogSink final : public base::LogSink {
public:
    void write(const base::LogRecord&) override {}
};

const bool fuzzLogsDropped = [] {
    const char* keep = std::getenv("ORVANTA_FUZZ_LOGS");
    if (keep && std::string_view(keep) == "1") return false;
    base::setLogSink(std::make_shared<DroppingLogSink>());
    return true;
}();

}  // namespace

// A length field read from the input must never make a decoder reserve more than the input's
// own bytes can fill. Every call of the target runs under a budget for any single allocation —
// proportional to the input, with room for the decoder's fixed tables — and an allocation past it
// ends the run with its stack, as a crash the engine keeps. A target whose decoder may rightly
// expand its input (an image within its pixel limit) states its own allowance. Only builds with
// a sanitizer's allocator can watch allocations; elsewhere the targets run unwatched.

extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                              void (*)(const volatile void*)) __attribute__((weak));
void __sanitizer_print_stack_trace() __attribute__((weak));
int __real_LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
std::size_t orvantaFuzzAllocationAllowance(std::size_t inputSize);
}

namespace {

// Zero while no input runs (start-up, the engine's own work).
std::atomic<std::size_t> fuzzAllocationBudget{0};
std::atomic<std::size_t> fuzzInputSize{0};

void watchFuzzAllocation(const volatile void*, std::size_t size) {
    const auto budget = fuzzAllocationBudget.load(std::memory_order_relaxed);
    if (budget == 0 || size <= budget) return;
    fuzzAllocationBudget.store(0, std::memory_order_relaxed);
    std::fprintf(stderr, "fuzz: one allocation of %zu bytes for an input of %zu bytes (allowed %zu)\n", size,
                 fuzzInputSize.load(std::memory_order_relaxed), budget);
    if (__sanitizer_print_stack_trace) __sanitizer_print_stack_trace();
    std::abort();
}

void ignoreFuzzRelease(const volatile void*) {}

const bool fuzzAllocationsWatched = [] {
    return __sanitizer_install_malloc_and_free_hooks &&
           __sanitizer_install_malloc_and_free_hooks(watchFuzzAllocation, ignoreFuzzRelease) != 0;
}();

}  // namespace

extern "C" int __wrap_LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::size_t budget = orvantaFuzzAllocationAllowance(size);
    fuzzInputSize.store(size, std::memory_order_relaxed);
    if (fuzzAllocationsWatched) fuzzAllocationBudget.store(budget, std::memory_order_relaxed);
    const int result = __real_LLVMFuzzerTestOneInput(data, size);
    fuzzAllocationBudget.store(0, std::memory_order_relaxed);
    return result;
}
