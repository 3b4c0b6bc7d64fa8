// The strict JSON parser every phone message, settings file and record passes through. A value
// it accepts must encode again and read back as the same value: settings and records are written
// with the same encoder.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Base/Json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = base::parseJson(text);
    if (!parsed) return 0;
    const auto encoded = base::encodeJson(*parsed);
    if (!encoded) std::abort();
    const auto again = base::parseJson(*encoded);
    if (!again || *again != *parsed) std::abort();
    return 0;
}
