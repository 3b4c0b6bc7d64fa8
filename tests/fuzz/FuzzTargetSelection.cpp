// The targets that link the same library share one program rather than a sanitized link of the
// library each. Each target's source is compiled with its entry point renamed, and the build writes
// the table of them (tests/fuzz/CMakeLists.txt); the program runs the target it is called as: the
// build makes fuzz-<name>, a link to the program, for every target, so the engine, the replay tests
// and a reproduced crash all name the target as before.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "FuzzTarget.hpp"

namespace {

const FuzzTarget* selectedFuzzTarget = nullptr;

const FuzzTarget* fuzzTargetCalled(std::string_view program) {
    if (const auto slash = program.rfind('/'); slash != std::string_view::npos)
        program.remove_prefix(slash + 1);
    constexpr std::string_view prefix = "fuzz-";
    if (!program.starts_with(prefix)) return nullptr;
    program.remove_prefix(prefix.size());
    for (std::size_t index = 0; index < orvantaFuzzTargetCount; ++index) {
        if (program == orvantaFuzzTargets[index].name) return &orvantaFuzzTargets[index];
    }
    return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    selectedFuzzTarget = *argc > 0 ? fuzzTargetCalled((*argv)[0]) : nullptr;
    if (!selectedFuzzTarget) {
        std::fprintf(stderr, "fuzz: %s runs one of its targets when called by its name:",
                     *argc > 0 ? (*argv)[0] : "this program");
        for (std::size_t index = 0; index < orvantaFuzzTargetCount; ++index) {
            std::fprintf(stderr, " fuzz-%s", orvantaFuzzTargets[index].name);
        }
        std::fprintf(stderr, "\n");
        std::exit(2);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return selectedFuzzTarget->run(data, size);
}

// 1 MiB for the decoders' fixed tables, and 64 bytes for each byte of input.
extern "C" std::size_t orvantaFuzzAllocationAllowance(std::size_t inputSize) {
    if (selectedFuzzTarget && selectedFuzzTarget->allocationAllowance) {
        return selectedFuzzTarget->allocationAllowance(inputSize);
    }
    return (std::size_t{1} << 20) + 64 * inputSize;
}
