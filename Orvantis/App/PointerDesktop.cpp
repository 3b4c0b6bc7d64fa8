/*
 * Builds a pointer controller on top of an X display, wiring the display layout, the event poster
 * and the main loop into it as callbacks. The settings are read once, at construction, while
 * monitors and pointer position are asked for again whenever a callback runs. The callbacks hold
 * plain pointers and references, so this object, the loop and the time source must outlive the
 * controller.
 */
#include "Orvantis/App/PointerDesktop.hpp"

#include <charconv>
#include <cmath>

#include "Orvantis/Pointer/PointerFeatureSwitch.hpp"
#include "Orvantis/Pointer/QuartzPointerEventSink.hpp"
#include "Orvantis/Pointer/SystemPointerFrameDriver.hpp"
#include "Platform/Linux/MonotonicFrameClock.hpp"

namespace orvanta {

namespace {

double readFrameRate(const platform::Environment& environment, const platform::UserDefaults& defaults) {
    double rate = 0;
    if (auto text = environment.get(PointerDesktop::frameRateEnvironmentVariable)) {
        // Text that does not start with a number leaves the rate at 0, and the stored default is
        // still not consulted. Text after the number is ignored, so "60fps" gives 60.
        std::from_chars(text->data(), text->data() + text->size(), rate);
    } else if (auto stored = defaults.number(PointerDesktop::frameRateDefaultsKey)) {
        rate = *stored;
    }
    // A rate past what any monitor shows is a typing error, not a wish.
    return std::isfinite(rate) && rate > 0 && rate <= 1000 ? rate : 0;
}

}  // namespace

// The poster holds a plain pointer to the layout, so the layout must stay declared first: it is
// then made earlier and destroyed later.
PointerDesktop::PointerDesktop(base::MainLoop& loop, const platform::Environment& environment,
                               const platform::UserDefaults& defaults)
    : loop_(loop),
      displays_(std::make_unique<platform::XRandRDisplayLayout>(environment.get("DISPLAY"))),
      poster_(std::make_unique<platform::XTestInputEventPoster>(environment.get("DISPLAY"), displays_.get())),
      frameRateOverride_(readFrameRate(environment, defaults)),
      usesDisplayInterpolation_(isPointerDisplayInterpolationEnabled(environment, defaults)) {}

std::unique_ptr<PointerFrameDriving> PointerDesktop::makeFrameDriver() {
    return std::make_unique<SystemPointerFrameDriver>(SystemPointerFrameDriver::Collaborators{
        .clock = std::make_unique<platform::MonotonicFrameClock>(),
        .displays = *displays_,
        .pointerLocation = [poster = poster_.get()] { return poster->pointerLocation(); },
        .scheduler = [&loop = loop_](std::function<void()> work) { loop.post(std::move(work)); },
        .rateOverride = frameRateOverride_,
    });
}

std::unique_ptr<PointerController> PointerDesktop::makeController(base::ControlTimeSource& timeSource) {
    // Paced posting needs a frame rate: the monitor's, the override, or a guess without monitors.
    const auto bounds = displays_->activeDisplayBounds();
    // Only the first monitor's top-left corner is asked, and the empty test must come before
    // front(). A monitor at 0 Hz without an override gives no pacing; an override of 60 gives it
    // whatever the monitor reports.
    const bool paces = frameRateOverride_ > 0 || bounds.empty() ||
                       displays_->refreshRate(platform::ScreenPoint{bounds.front().x, bounds.front().y}) > 0;
    QuartzPointerEventSink::Collaborators sink{
        .poster = *poster_,
        .locationProvider =
            [poster = poster_.get()] { return poster->pointerLocation().value_or(platform::ScreenPoint{}); },
        // The server's answer comes on the watcher's thread and is handed to the loop.
        .locationReader =
            [poster = poster_.get(), &loop = loop_](std::function<void(std::optional<PointerPoint>)> answer) {
                poster->readPointerLocation(
                    [&loop, answer = std::move(answer)](std::optional<platform::ScreenPoint> point) {
                        // The answer is copied into the posted work, as this callback may be gone
                        // by the time the loop runs it.
                        loop.post([answer, point] { answer(point); });
                    });
            },
        .activeDisplayBounds = [displays = displays_.get()] { return displays->activeDisplayBounds(); },
        .displayProvider = [displays = displays_.get()] { return displays->activeDisplayBounds(); },
        .monotonicNow = [&timeSource] { return timeSource.uptime(); },
        .usesDisplayInterpolation = usesDisplayInterpolation_,
    };
    if (paces) {
        // Motion and scrolling each get a driver with its own clock. Without pacing, neither is
        // set.
        sink.frameDriver = makeFrameDriver();
        sink.scrollFrameDriver = makeFrameDriver();
    }
    return std::make_unique<PointerController>(PointerController::Collaborators{
        .eventSink = std::make_unique<QuartzPointerEventSink>(std::move(sink)),
        .timeSource = timeSource,
        .canPostEvents = [poster = poster_.get()] { return poster->canPost(); },
    });
}

}  // namespace orvanta
