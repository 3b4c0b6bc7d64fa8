// PIN pair-setup on the host side (start, SRP proof, key exchange) with a pairing window open,
// from a fresh connection each run.

#include <cstdint>
#include <span>

#include "CompanionFuzzHost.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::CompanionFuzzHost host(true);
    host.receive(std::span<const std::uint8_t>(data, size));
    return 0;
}
