/*
 * Carries clock frames through bridge_ to deliverBridgedTick and on to the tick callback. Each
 * start and stop advances generation_, so a frame queued by an earlier run is dropped on arrival.
 */
#include "Orvantis/Pointer/SystemPointerFrameDriver.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace orvanta {

namespace {

constexpr double shortestFrame = 1.0 / 240;
constexpr double longestDeliveredFrame = 0.05;

}  // namespace

SystemPointerFrameDriver::SystemPointerFrameDriver(Collaborators collaborators)
    : clock_(std::move(collaborators.clock)),
      displays_(collaborators.displays),
      pointerLocation_(std::move(collaborators.pointerLocation)),
      bridge_(std::make_shared<PointerFrameTickBridge>(std::move(collaborators.scheduler))),
      rateOverride_(collaborators.rateOverride),
      self_(std::make_shared<SystemPointerFrameDriver*>(this)) {}

// Clears the shared holder first, so a callback that has just locked it finds null.
SystemPointerFrameDriver::~SystemPointerFrameDriver() {
    *self_ = nullptr;
    stop();
}

double SystemPointerFrameDriver::frameRate() const {
    if (rateOverride_ > 0 && std::isfinite(rateOverride_)) return rateOverride_;
    if (displays_.activeDisplayBounds().empty()) return 60;
    const auto location = pointerLocation_ ? pointerLocation_() : std::nullopt;
    // An unknown pointer location falls back to a default-constructed point. A rate below 2, or
    // NaN, becomes 1, so start never divides by zero.
    const double rate = displays_.refreshRate(location.value_or(platform::ScreenPoint{}));
    return rate >= 2 ? rate : 1;
}

void SystemPointerFrameDriver::start(Tick tick) {
    stop();
    tick_ = std::move(tick);
    const double rate = frameRate();
    nominalFrameDuration_ = 1.0 / rate;
    const std::uint64_t generation = ++generation_;
    bridge_->activate(generation,
                      [weak = std::weak_ptr(self_)](const PointerFrameTiming& timing, std::uint64_t g) {
                          if (auto self = weak.lock(); self && *self) (*self)->deliverBridgedTick(timing, g);
                      });
    const double nominal = nominalFrameDuration_;
    isRunning_ = clock_->start(nominal, [bridge = bridge_, generation, nominal](double now, double target) {
        // The negated test also catches a NaN target. The floor changes the duration only: a
        // target 2 ms ahead stays put but is offered as 1/240 s.
        if (!(now < target)) target = now + nominal;
        bridge->offer(generation, PointerFrameTiming{now, target, std::max(target - now, shortestFrame)});
    });
    // A failed clock start leaves no active bridge or tick, and isRunning tells the caller.
    if (!isRunning_) {
        bridge_->deactivate();
        tick_ = nullptr;
    }
}

void SystemPointerFrameDriver::stop() {
    ++generation_;
    bridge_->deactivate();
    clock_->stop();
    isRunning_ = false;
    tick_ = nullptr;
    nominalFrameDuration_ = 1.0 / 60;
    lastTargetTimestamp_.reset();
}

void SystemPointerFrameDriver::deliverBridgedTick(const PointerFrameTiming& timing,
                                                  std::uint64_t generation) {
    if (generation != generation_ || !isRunning_) return;
    deliverTick(timing.timestamp, timing.targetTimestamp, timing.duration);
}

void SystemPointerFrameDriver::deliverTick(double timestamp, double target, double duration) {
    const auto previous = std::exchange(lastTargetTimestamp_, target);
    if (!tick_) return;
    // Measures from target to target, so skipped frames count: targets 0.033 s apart give 0.033
    // even if the frame's duration says 0.017. A gap of 0.2 s is capped at 0.05.
    double step = previous ? target - *previous : duration;
    if (!(step > 0) || !std::isfinite(step)) step = duration;
    // Copy: the tick may stop this driver.
    auto tick = tick_;
    tick(PointerFrameTiming{timestamp, target, std::min(longestDeliveredFrame, step)});
}

}  // namespace orvanta
