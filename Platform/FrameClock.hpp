#pragma once

#include <functional>

namespace platform {

// Calls back once per period from its own thread, with the frame's start and the next frame's
// start in seconds of system uptime.
class FrameClock {
public:
    using Frame = std::function<void(double now, double target)>;

    virtual ~FrameClock() = default;
    // Replaces any running clock; false when it could not start.
    virtual bool start(double periodSeconds, Frame frame) = 0;
    // Returns once no further callback can run.
    virtual void stop() = 0;
};

}  // namespace platform
