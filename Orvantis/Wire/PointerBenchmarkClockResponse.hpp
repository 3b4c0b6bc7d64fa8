/*
 * Holds a nonce and three microsecond times as one comparable record.
 */
#pragma once

#include <cstdint>
#include <string>

#include "Base/Json.hpp"

namespace orvanta {

// The answer of the pointer clock exchange.
struct PointerBenchmarkClockResponse {
    std::string nonce{};
    // Unsigned, as are the two below: a difference taken the wrong way round wraps, so 5 - 7 gives
    // 2^64 - 2.
    std::uint64_t clientSendMicros = 0;
    std::uint64_t serverReceiveMicros = 0;
    std::uint64_t serverSendMicros = 0;

    static base::JsonResult<PointerBenchmarkClockResponse> fromJson(const base::Json& json);
    base::Json toJson() const;

    bool operator==(const PointerBenchmarkClockResponse&) const = default;
};

}  // namespace orvanta
