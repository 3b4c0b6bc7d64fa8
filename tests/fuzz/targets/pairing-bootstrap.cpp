// The two messages a scanning phone sends before it has a key: the bootstrap challenge request
// and the bootstrap request. Both readers see every input.

#include <cstdint>
#include <span>

#include "PhoneMessageDecoding.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> payload(data, size);
    fuzzing::decodeBootstrapChallenge(payload);
    fuzzing::decodePhoneRecord<orvanta::PairingBootstrapRequest>(payload);
    return 0;
}
