#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "Base/Uuid.hpp"

namespace orvanta {

// The answer of a window capture: a token only when the player's standard windows were recorded.
struct TencentWindowCapture {
    std::optional<base::Uuid> token{};
    int count = 0;
    std::string issue{};  // "windowsReady", or why nothing was recorded
};

// Ties one inspection to the player's windows: capture them, later ask whether the same process
// still shows exactly the same ones. Answers come on the main loop.
class TencentWindowInspecting {
public:
    virtual ~TencentWindowInspecting() = default;
    virtual void capture(std::int32_t pid, std::function<void(TencentWindowCapture)> completion) = 0;
    // Consumes the token, whatever the answer.
    virtual void matches(const base::Uuid& token, std::int32_t pid, std::function<void(bool)> completion) = 0;
    virtual void discard(const base::Uuid& token) = 0;
};

}  // namespace orvanta
