#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "Orvantis/Pointer/PointerFrameDriving.hpp"

namespace orvanta {

// Hands frame ticks from a frame thread to the main loop, at most one at a time: ticks that come
// while one waits are dropped, not queued, so a slow main loop skips frames instead of falling
// behind. Generations keep ticks of a stopped or restarted run away from the new one.
class PointerFrameTickBridge : public std::enable_shared_from_this<PointerFrameTickBridge> {
public:
    using Scheduler = std::function<void(std::function<void()>)>;
    using Delivery = std::function<void(const PointerFrameTiming&, std::uint64_t generation)>;

    explicit PointerFrameTickBridge(Scheduler scheduler) : scheduler_(std::move(scheduler)) {}

    // Main loop.
    void activate(std::uint64_t generation, Delivery delivery);
    void deactivate();
    // Any thread.
    void offer(std::uint64_t generation, const PointerFrameTiming& timing);

private:
    void deliverPending(std::uint64_t generation, const PointerFrameTiming& timing, const Delivery& delivery);

    Scheduler scheduler_;
    std::mutex mutex_;
    Delivery delivery_;
    std::optional<std::uint64_t> activeGeneration_;
    std::optional<std::uint64_t> pendingGeneration_;
};

}  // namespace orvanta
