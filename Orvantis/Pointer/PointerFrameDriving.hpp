#pragma once

#include <functional>

namespace orvanta {

// One display frame: when it started, when the next one shows, and how far a tick should
// advance; seconds of system uptime.
struct PointerFrameTiming {
    double timestamp = 0;
    double targetTimestamp = 0;
    double duration = 0;
};

// Calls a tick once per display refresh on the main loop while running.
class PointerFrameDriving {
public:
    using Tick = std::function<void(const PointerFrameTiming&)>;

    virtual ~PointerFrameDriving() = default;
    virtual bool isRunning() const = 0;
    // Starts or restarts delivery; `isRunning` tells whether it worked.
    virtual void start(Tick tick) = 0;
    // Idempotent; no tick of the stopped run arrives afterwards.
    virtual void stop() = 0;
};

}  // namespace orvanta
