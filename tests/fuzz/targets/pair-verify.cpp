// Pair-verify on the host side for a host with one trusted phone, from a fresh connection each
// run; the phone's verify messages may be played with its real keys (see CompanionFuzzHost.hpp).

#include <cstdint>
#include <span>

#include "CompanionFuzzHost.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::CompanionFuzzHost host(false);
    host.receive(std::span<const std::uint8_t>(data, size));
    return 0;
}
