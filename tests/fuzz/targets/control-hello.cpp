// A phone's hello, checked against a trust store with one paired phone.

#include <cstdint>
#include <span>

#include "PhoneMessageDecoding.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::validatePhoneHello(std::span<const std::uint8_t>(data, size));
    return 0;
}
