// A paired phone's credential transaction request (commit or abort of its control key).

#include <cstdint>
#include <span>

#include "PhoneMessageDecoding.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::decodePhoneRecord<orvanta::PairingCredentialTransactionRequest>(
        std::span<const std::uint8_t>(data, size));
    return 0;
}
