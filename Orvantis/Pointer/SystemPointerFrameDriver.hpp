#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "Orvantis/Pointer/PointerFrameDriving.hpp"
#include "Orvantis/Pointer/PointerFrameTickBridge.hpp"
#include "Platform/DisplayLayout.hpp"
#include "Platform/FrameClock.hpp"

namespace orvanta {

// Ticks once per refresh of the monitor the pointer is on. The frame clock runs on its own
// thread; its frames reach the main loop through the tick bridge. Confined to the main loop.
class SystemPointerFrameDriver final : public PointerFrameDriving {
public:
    struct Collaborators {
        std::unique_ptr<platform::FrameClock> clock;
        const platform::DisplayLayout& displays;
        std::function<std::optional<platform::ScreenPoint>()> pointerLocation;
        // Runs work on the main loop later; any thread.
        PointerFrameTickBridge::Scheduler scheduler;
        // Frames per second that replace what the monitor reports; 0 keeps the monitor's.
        double rateOverride = 0;
    };

    explicit SystemPointerFrameDriver(Collaborators collaborators);
    ~SystemPointerFrameDriver() override;

    bool isRunning() const override { return isRunning_; }
    void start(Tick tick) override;
    void stop() override;

    double nominalFrameDuration() const { return nominalFrameDuration_; }
    std::uint64_t generation() const { return generation_; }

    // The frame rate a start would use: the override, else the monitor's when at least 2, else 1.
    double frameRate() const;

private:
    void deliverBridgedTick(const PointerFrameTiming& timing, std::uint64_t generation);
    void deliverTick(double timestamp, double target, double duration);

    std::unique_ptr<platform::FrameClock> clock_;
    const platform::DisplayLayout& displays_;
    std::function<std::optional<platform::ScreenPoint>()> pointerLocation_;
    std::shared_ptr<PointerFrameTickBridge> bridge_;
    double rateOverride_;
    Tick tick_;
    double nominalFrameDuration_ = 1.0 / 60;
    std::optional<double> lastTargetTimestamp_;
    std::uint64_t generation_ = 0;
    bool isRunning_ = false;
    std::shared_ptr<SystemPointerFrameDriver*> self_;
};

}  // namespace orvanta
