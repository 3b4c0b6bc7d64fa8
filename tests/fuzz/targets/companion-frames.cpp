// The TV remote's connection after pair-verify: the frame reader, the session cipher and the
// control messages behind it. Each run starts from the same verified session.

#include <cstdint>
#include <span>

#include "CompanionFuzzHost.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto verified = [] {
        fuzzing::CompanionFuzzHost host(false);
        if (!host.verify()) __builtin_trap();
        return host;
    }();
    auto host = verified;
    host.receive(std::span<const std::uint8_t>(data, size));
    return 0;
}
