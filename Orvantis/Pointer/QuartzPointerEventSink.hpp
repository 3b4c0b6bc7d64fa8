#pragma once

#include <deque>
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
// Where the desktop can say where the pointer is only later (the X server, asked off the main
// loop), motion that starts from the pointer's place waits for that answer: everything asked of the
// sink meanwhile is kept in order and carried out once it comes, so a gesture starts where the
// pointer is even when another program has just moved it.
// Everything goes out through `platform::InputEventPoster`: in an X session the X server's XTEST
// extension, so the moves, clicks and scrolls arrive as X test events of the session's display; in
// a Wayland session the desktop portal, which takes motion as deltas only, so there positions are
// not kept on the displays (the compositor keeps the real pointer there).
// ("Quartz" is the design's name for the desktop's event layer: see docs/glossary.md.)
class QuartzPointerEventSink final : public PointerEventSink {
public:
    struct Collaborators {
        platform::InputEventPoster& poster;
        // Where the pointer was last known to be, at once.
        std::function<PointerPoint()> locationProvider;
        // When present, asks where the pointer is now: the answer comes later, on the main loop
        // (none when the desktop could not say, and then the last known place serves).
        std::function<void(std::function<void(std::optional<PointerPoint>)>)> locationReader{};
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

    void setTraceContext(std::optional<PointerTraceContext> context) override;
    void setPendingMotionTiming(std::optional<PointerMotionTiming> timing) override;

    // How long motion waits for the pointer's place before it starts from the last known one.
    static constexpr double locationPatienceSeconds = 0.25;
    bool isAwaitingLocation() const { return awaitedReading_.has_value(); }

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
    PointerPoint keptOnDisplays(PointerPoint point) const;
    void anchorMotion(std::optional<std::uint64_t> sessionID, PointerPoint start);
    // True when the call was kept for after the pointer's place is known.
    bool holdWhileAwaitingLocation(std::function<void()> call);
    void settleLocation(std::uint64_t reading, std::optional<PointerPoint> point);
    void settleLocationNow();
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
    std::function<void(std::function<void(std::optional<PointerPoint>)>)> locationReader_;
    std::function<std::vector<platform::ScreenRect>()> activeDisplayBounds_;
    std::function<std::vector<platform::ScreenRect>()> displayProvider_;
    std::function<double()> monotonicNow_;
    std::unique_ptr<PointerFrameDriving> frameDriver_;
    std::unique_ptr<PointerFrameDriving> scrollFrameDriver_;
    bool usesDisplayInterpolation_;
    // False where the poster moves relatively: the logical position is then a guess and motion
    // goes out as the phone sent it (the desktop keeps the real pointer on its monitors).
    bool keepsMotionOnDisplays_;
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
    // The reading that motion waits for, the session it anchors, when it was asked for, and the
    // calls that came meanwhile.
    std::uint64_t readingCount_ = 0;
    std::optional<std::uint64_t> awaitedReading_;
    std::optional<std::uint64_t> awaitedSessionID_;
    double readingAskedAt_ = 0;
    std::deque<std::function<void()>> heldCalls_;
    // Frame ticks hold this weakly: a tick that arrives after the sink is gone does nothing.
    std::shared_ptr<QuartzPointerEventSink*> self_;
};

// Rounds half away from zero and keeps the rest for the next event.
std::int64_t takeWholeDelta(double delta, double& residual);

}  // namespace orvanta
