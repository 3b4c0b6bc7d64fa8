#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "Platform/FrameClock.hpp"

namespace platform {

// A frame thread that sleeps to absolute deadlines on CLOCK_MONOTONIC, so frames do not drift
// with the time each callback takes. A late thread skips the frames it missed.
class MonotonicFrameClock final : public FrameClock {
public:
    ~MonotonicFrameClock() override;
    bool start(double periodSeconds, Frame frame) override;
    void stop() override;

private:
    void run(double periodSeconds, Frame frame);

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace platform
