#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Orvantis/Pointer/PointerEventSink.hpp"
#include "Orvantis/Pointer/PointerFrameDriving.hpp"
#include "Orvantis/Pointer/PointerInterpolationTimeline.hpp"
#include "Orvantis/Pointer/PointerPoint.hpp"
#include "Orvantis/Pointer/PointerScrollStreamPresenter.hpp"
#include "Platform/InputEventPoster.hpp"

namespace orvanta {

// The last posted point if it lies outside every display: the nearest point inside one (the
// right and bottom edges are exclusive by one unit in the last place); unchanged without displays.
PointerPoint clampToDisplays(PointerPoint point, const std::vector<platform::ScreenRect>& displays);

// Turns the pointer controller's intents into posted input events: relative moves and drags paced
// to the display, clicks, buttons, scrolls and trackpad shortcuts. The logical position is where
// the pointer should be once all accepted input is applied; the posted position is where the last
// event put it. With a running frame driver moves are posted once per frame; without one, at
// once. Integer deltas carry their fractional rest into the next event. Confined to the main loop.
// Everything goes out through `platform::InputEventPoster`; on Linux that is the X server's XTEST
// extension, so the moves, clicks and scrolls arrive as X test events of the session's display.
// ("Quartz" is the design's name for the desktop's event layer: see docs/glossary.md.)
class QuartzPointerEventSink final : public PointerEventSink {
public:
    struct Collaborators {
        platform::InputEventPoster& poster;
        std::function<PointerPoint()> locationProvider;
        // The active displays now; read at construction and on `refreshDisplayBounds`.
        std::function<std::vector<platform::ScreenRect>()> activeDisplayBounds;
        // When present, replaces the display bounds each time motion begins.
        std::function<std::vector<platform::ScreenRect>()> displayProvider{};
        std::function<double()> monotonicNow;
        std::unique_ptr<PointerFrameDriving> frameDriver{};
        std::unique_ptr<PointerFrameDriving> scrollFrameDriver{};
        bool usesDisplayInterpolation = true;
    };

    explicit QuartzPointerEventSink(Collaborators collaborators);
    ~QuartzPointerEventSink() override;

    void beginMotion(std::optional<std::uint64_t> sessionID) override;
    void resetMotionClock(std::uint64_t sessionID) override;
    void primeMotionTimeline(std::uint64_t senderMicros, std::uint64_t receivedMicros,
                             std::uint64_t sessionID) override;
    void move(PointerButtons held, double dx, double dy) override;
    void finishMotion() override;
    void flushMotion() override;
    void resetMotion() override;
    bool click(PointerButton button, int count) override;
    bool setButton(PointerButton button, bool isDown) override;

    void postScroll(PointerScrollPhase phase, bool suppressEmptyChange, double dx, double dy) override;
    void submitScroll(PointerScrollPhase phase, std::uint64_t senderMicros, bool immediate,
                      std::optional<std::uint64_t> receivedMicros, double dx, double dy) override;
    void resetScroll() override;
    bool postTrackpadShortcut(PointerTrackpadAction action) override;

    void setTraceContext(std::optional<PointerTraceContext> context) override { traceContext_ = context; }
    void setPendingMotionTiming(std::optional<PointerMotionTiming> timing) override {
        pendingMotionTiming_ = timing;
    }

    void refreshDisplayBounds();
    void handleMotionFrame(const PointerFrameTiming& timing);
    void handleScrollFrame(const PointerFrameTiming& timing);

    // For tests and diagnosis.
    std::optional<PointerPoint> logicalPosition() const { return logicalPosition_; }
    std::optional<PointerPoint> postedPosition() const { return postedPosition_; }
    std::optional<double> remainingMotionDrainTime() const { return remainingMotionDrainTime_; }
    const PointerInterpolationTimeline& interpolationTimeline() const { return interpolationTimeline_; }
    const PointerScrollStreamPresenter& scrollPresenter() const { return scrollPresenter_; }
    PointerPoint motionResidual() const { return {deltaResidualX_, deltaResidualY_}; }
    PointerPoint scrollResidual() const { return {scrollResidualX_, scrollResidualY_}; }

private:
    struct PostedMotion {
        std::uint64_t sessionID;
        PointerPoint position;
        double time;
    };

    bool isPaced() const { return frameDriver_ && frameDriver_->isRunning(); }
    std::optional<double> post(const platform::InputEvent& event);
    void postMotion(PointerButtons buttons, PointerPoint from, PointerPoint to);
    void postPendingMotion();
    void stepInterpolatedMotion(PointerPoint posted, double now, double frameDuration);
    void advanceMotionDrain(double frameDuration);
    bool hasPendingMotion() const;
    void resetInterpolation();
    bool postButtonEvent(platform::MouseEventType type, PointerButton button, std::int64_t clickState);
    void postPresenterEvents(const PointerScrollStreamPresenter::Events& events);
    void startScrollPresentation();

    platform::InputEventPoster& poster_;
    std::function<PointerPoint()> locationProvider_;
    std::function<std::vector<platform::ScreenRect>()> activeDisplayBounds_;
    std::function<std::vector<platform::ScreenRect>()> displayProvider_;
    std::function<double()> monotonicNow_;
    std::unique_ptr<PointerFrameDriving> frameDriver_;
    std::unique_ptr<PointerFrameDriving> scrollFrameDriver_;
    bool usesDisplayInterpolation_;
    std::optional<PointerPoint> logicalPosition_;
    std::optional<PointerPoint> postedPosition_;
    std::optional<std::uint64_t> pointerSessionID_;
    std::optional<PostedMotion> lastPostedMotion_;
    std::vector<platform::ScreenRect> displayBounds_;
    double deltaResidualX_ = 0;
    double deltaResidualY_ = 0;
    double scrollResidualX_ = 0;
    double scrollResidualY_ = 0;
    std::optional<PointerTraceContext> traceContext_;
    std::optional<PointerTraceContext> pacedMotionTraceContext_;
    PointerButtons adaptiveMotionButtons_;
    PointerInterpolationTimeline interpolationTimeline_;
    std::optional<std::uint64_t> motionClockSessionID_;
    std::optional<PointerMotionTiming> pendingMotionTiming_;
    std::optional<double> remainingMotionDrainTime_;
    PointerScrollStreamPresenter scrollPresenter_;
    // Frame ticks hold this weakly: a tick that arrives after the sink is gone does nothing.
    std::shared_ptr<QuartzPointerEventSink*> self_;
};

// Rounds half away from zero and keeps the rest for the next event.
std::int64_t takeWholeDelta(double delta, double& residual);

}  // namespace orvanta
