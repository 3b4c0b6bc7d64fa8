/*
 * Turns pointer motion, buttons and clicks into posted mouse events. `beginMotion` anchors a
 * logical and a posted position at one place; `move` advances the logical one, and the gap is
 * posted at once or, with a running frame driver, on the next frame. `finishMotion` ends the
 * gesture directly or lets interpolated motion drain for a few frames. While the pointer's place
 * is being asked for, motion calls queue up and are replayed once it is settled; buttons and
 * clicks settle it themselves, because they must return a result.
 */
#include "Orvantis/Pointer/QuartzPointerEventSink.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace orvanta {

namespace {

using platform::MouseEvent;
using platform::MouseEventType;

// Motion of the same session that resumes within this time continues from the last posted point.
constexpr double motionContinuationSeconds = 0.08;
// The longest that frames may go on playing out motion after `finishMotion`.
constexpr double motionDrainSeconds = 0.05;

// A missing position never counts as a difference, so a true result also means that both may be
// dereferenced.
bool differs(const std::optional<PointerPoint>& a, const std::optional<PointerPoint>& b) {
    return a && b && *a != *b;
}

}  // namespace

PointerPoint clampToDisplays(PointerPoint point, const std::vector<platform::ScreenRect>& displays) {
    if (displays.empty()) return point;
    for (const auto& display : displays) {
        if (display.contains(point)) return point;
    }
    std::optional<PointerPoint> best;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (const auto& display : displays) {
        // The far edge itself lies outside the display, so the largest allowed value is the next
        // double below it: on a display from 0 to 1920, a point at x = 2000 lands just under 1920.
        const double lastX = std::nextafter(display.maxX(), -std::numeric_limits<double>::infinity());
        const double lastY = std::nextafter(display.maxY(), -std::numeric_limits<double>::infinity());
        const PointerPoint candidate{std::min(std::max(point.x, display.x), lastX),
                                     std::min(std::max(point.y, display.y), lastY)};
        const double distance = std::hypot(candidate.x - point.x, candidate.y - point.y);
        // The strict comparison lets the earlier display win a tie. Taking the first candidate
        // regardless of its distance guarantees that `best` holds a value after the loop.
        if (!best || distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
        }
    }
    return *best;
}

std::int64_t takeWholeDelta(double delta, double& residual) {
    // Deltas of 0.6 three times over: 0.6 posts 1 and leaves -0.4; then 0.2 posts 0 and leaves
    // 0.2; then 0.8 posts 1 and leaves -0.2. The sum 1.8 went out as 2, with the -0.2 still owed.
    const double total = delta + residual;
    // Just below 2^63, about 9.22e18, so the cast to a 64-bit integer stays in range; whatever is
    // cut off remains in the residual.
    constexpr double limit = 9.2e18;
    const double whole = std::clamp(std::round(total), -limit, limit);
    residual = total - whole;
    return static_cast<std::int64_t>(whole);
}

QuartzPointerEventSink::QuartzPointerEventSink(Collaborators collaborators)
    : poster_(collaborators.poster),
      locationProvider_(std::move(collaborators.locationProvider)),
      locationReader_(std::move(collaborators.locationReader)),
      activeDisplayBounds_(std::move(collaborators.activeDisplayBounds)),
      displayProvider_(std::move(collaborators.displayProvider)),
      monotonicNow_(std::move(collaborators.monotonicNow)),
      frameDriver_(std::move(collaborators.frameDriver)),
      scrollFrameDriver_(std::move(collaborators.scrollFrameDriver)),
      usesDisplayInterpolation_(collaborators.usesDisplayInterpolation),
      keepsMotionOnDisplays_(!collaborators.poster.movesRelatively()),
      scrollPresenter_(collaborators.usesDisplayInterpolation),
      self_(std::make_shared<QuartzPointerEventSink*>(this)) {
    refreshDisplayBounds();
}

// Empties the shared cell before stopping the drivers, so a callback that still gets hold of the
// cell finds null and does nothing.
QuartzPointerEventSink::~QuartzPointerEventSink() {
    *self_ = nullptr;
    if (frameDriver_) frameDriver_->stop();
    if (scrollFrameDriver_) scrollFrameDriver_->stop();
}

PointerPoint QuartzPointerEventSink::keptOnDisplays(PointerPoint point) const {
    // A desktop that takes deltas keeps the real pointer on its monitors; here only a guess of
    // its place is known, and a guess held at an edge would swallow the phone's motion towards it.
    return keepsMotionOnDisplays_ ? clampToDisplays(point, displayBounds_) : point;
}

void QuartzPointerEventSink::refreshDisplayBounds() {
    if (activeDisplayBounds_) displayBounds_ = activeDisplayBounds_();
}

// Returns the time just after a successful post, or nothing when the poster refused. The trace
// context is dropped either way, so it cannot stick to a later event.
std::optional<double> QuartzPointerEventSink::post(const platform::InputEvent& event) {
    const bool posted = poster_.post(event);
    traceContext_.reset();
    if (!posted) return std::nullopt;
    return monotonicNow_();
}

// MARK: Motion

void QuartzPointerEventSink::beginMotion(std::optional<std::uint64_t> sessionID) {
    // The stored call repeats this one with the same arguments; on replay no reading is awaited,
    // so it passes this check. The other motion calls open in the same way.
    if (holdWhileAwaitingLocation([this, sessionID] { beginMotion(sessionID); })) return;
    // The previous gesture is still draining: its rest is posted and its state cleared before a
    // new anchor is set.
    if (remainingMotionDrainTime_) {
        flushMotion();
        resetMotion();
    }
    if (displayProvider_) displayBounds_ = displayProvider_();
    const double now = monotonicNow_();
    // With the last post at 10.00 s, a begin at 10.05 s continues from that point, while one at
    // 10.10 s looks the place up afresh. A begin without a session identifier never continues, nor
    // does one whose clock reads earlier than the post.
    if (sessionID && lastPostedMotion_ && lastPostedMotion_->sessionID == *sessionID &&
        now - lastPostedMotion_->time >= 0 && now - lastPostedMotion_->time < motionContinuationSeconds) {
        anchorMotion(sessionID, lastPostedMotion_->position);
        return;
    }
    lastPostedMotion_.reset();
    if (!locationReader_) {
        anchorMotion(sessionID, locationProvider_());
        return;
    }
    // The last known place may be stale (another program may have moved the pointer since):
    // motion waits for the desktop to say where the pointer is.
    const std::uint64_t reading = ++readingCount_;
    // The wait is recorded before the reader is called, so an answer that comes at once already
    // finds its number.
    awaitedReading_ = reading;
    awaitedSessionID_ = sessionID;
    readingAskedAt_ = now;
    locationReader_([weak = std::weak_ptr(self_), reading](std::optional<PointerPoint> point) {
        if (auto self = weak.lock(); self && *self) (*self)->settleLocation(reading, point);
    });
}

// Starts a gesture with both positions on the same point, so nothing is pending, and drops
// residuals, waypoints and buttons left from before. The frame driver, if there is one, starts
// last, when the state its ticks read is ready.
void QuartzPointerEventSink::anchorMotion(std::optional<std::uint64_t> sessionID, PointerPoint start) {
    pointerSessionID_ = sessionID;
    start = clampToDisplays(start, displayBounds_);
    logicalPosition_ = postedPosition_ = start;
    deltaResidualX_ = deltaResidualY_ = 0;
    resetInterpolation();
    adaptiveMotionButtons_ = {};
    if (frameDriver_) {
        frameDriver_->start([weak = std::weak_ptr(self_)](const PointerFrameTiming& timing) {
            if (auto self = weak.lock(); self && *self) (*self)->handleMotionFrame(timing);
        });
    }
}

// Returns false when the caller should go on now. Patience is checked only as calls arrive, since
// no timer ends the wait.
bool QuartzPointerEventSink::holdWhileAwaitingLocation(std::function<void()> call) {
    if (!awaitedReading_) return false;
    // A desktop that does not answer in time leaves the motion to start from the last known place.
    if (monotonicNow_() - readingAskedAt_ >= locationPatienceSeconds) {
        // Runs the calls held so far, so the one now arriving comes after them.
        settleLocationNow();
        if (!awaitedReading_) return false;
    }
    heldCalls_.push_back(std::move(call));
    return true;
}

void QuartzPointerEventSink::settleLocation(std::uint64_t reading, std::optional<PointerPoint> point) {
    // Drops late answers: if reading 3 was given up and reading 4 is awaited, an answer to 3 does
    // not match, and it matches nothing when no reading is awaited.
    if (awaitedReading_ != reading) return;
    // Cleared before the replay; otherwise the held calls would only queue themselves again.
    awaitedReading_.reset();
    anchorMotion(awaitedSessionID_, point.value_or(locationProvider_()));
    // What came meanwhile runs now, in order, until a call of it waits for another reading.
    while (!heldCalls_.empty() && !awaitedReading_) {
        // Taken off the queue before it runs, because the call may itself add to the queue.
        auto call = std::move(heldCalls_.front());
        heldCalls_.pop_front();
        call();
    }
}

void QuartzPointerEventSink::settleLocationNow() {
    // Settling may start another wait (a held call that begins motion again); each ends here.
    while (awaitedReading_) settleLocation(*awaitedReading_, std::nullopt);
}

// Held together with the moves around it, so a replayed move finds the context that was set for
// it.
void QuartzPointerEventSink::setTraceContext(std::optional<PointerTraceContext> context) {
    if (holdWhileAwaitingLocation([this, context] { setTraceContext(context); })) return;
    traceContext_ = context;
}

void QuartzPointerEventSink::setPendingMotionTiming(std::optional<PointerMotionTiming> timing) {
    if (holdWhileAwaitingLocation([this, timing] { setPendingMotionTiming(timing); })) return;
    // Meant for the next `move`, which takes it and leaves none behind.
    pendingMotionTiming_ = timing;
}

// Clears only the waypoints and keeps the timeline object, so what else it has gathered lasts
// across gestures; `resetMotionClock` is what replaces it.
void QuartzPointerEventSink::resetInterpolation() {
    pacedMotionTraceContext_.reset();
    pendingMotionTiming_.reset();
    interpolationTimeline_.clearWaypoints();
}

void QuartzPointerEventSink::resetMotionClock(std::uint64_t sessionID) {
    if (holdWhileAwaitingLocation([=, this] { resetMotionClock(sessionID); })) return;
    // Repeated calls for the same session change nothing, so the timeline is renewed only when the
    // session changes.
    if (motionClockSessionID_ == sessionID) return;
    motionClockSessionID_ = sessionID;
    interpolationTimeline_ = PointerInterpolationTimeline{};
}

void QuartzPointerEventSink::primeMotionTimeline(std::uint64_t senderMicros, std::uint64_t receivedMicros,
                                                 std::uint64_t sessionID) {
    if (holdWhileAwaitingLocation(
            [=, this] { primeMotionTimeline(senderMicros, receivedMicros, sessionID); }))
        return;
    // A waypoint is of use only when frames will sample it and the pointer has a place. It marks
    // the current position, giving the first move something to be interpolated from.
    if (!usesDisplayInterpolation_ || !isPaced() || !logicalPosition_) return;
    resetMotionClock(sessionID);
    interpolationTimeline_.append(senderMicros, receivedMicros, *logicalPosition_);
}

void QuartzPointerEventSink::move(PointerButtons held, double dx, double dy) {
    if (holdWhileAwaitingLocation([=, this] { move(held, dx, dy); })) return;
    // A move without a gesture begins one under the last session identifier. Values that are not
    // finite do not, and are dropped below.
    if (std::isfinite(dx) && std::isfinite(dy) && !logicalPosition_) {
        beginMotion(pointerSessionID_);
        // Motion that had no place yet starts once the pointer's place is known.
        if (holdWhileAwaitingLocation([=, this] { move(held, dx, dy); })) return;
    }
    // Taken before the checks below, so a dropped move cannot leave its timing to the next one.
    const auto timing = std::exchange(pendingMotionTiming_, std::nullopt);
    if (!std::isfinite(dx) || !std::isfinite(dy)) return;
    if (!logicalPosition_) return;
    const PointerPoint target = keptOnDisplays({logicalPosition_->x + dx, logicalPosition_->y + dy});
    if (!isPaced()) {
        // Measured from the posted position so that refused motion is made up. If a step from 100
        // to 110 was refused where positions are kept, a further move of 5 posts from 100 to 115,
        // a delta of 15.
        const PointerPoint from = postedPosition_.value_or(*logicalPosition_);
        logicalPosition_ = target;
        postMotion(held, from, target);
        return;
    }
    // Motion gathered under the old buttons goes out with them before the new buttons apply.
    if (differs(postedPosition_, logicalPosition_) && held != adaptiveMotionButtons_) flushMotion();
    logicalPosition_ = target;
    if (usesDisplayInterpolation_) {
        if (timing) {
            interpolationTimeline_.append(timing->senderMicros, timing->receivedMicros, target);
        } else {
            // A move without timing has no place on the timeline. Without waypoints the next frame
            // goes straight to the logical position instead.
            interpolationTimeline_.clearWaypoints();
        }
    }
    adaptiveMotionButtons_ = held;
    // Moves between two frames go out as one event, which carries the context of the latest; a
    // latest move without one leaves the event without.
    pacedMotionTraceContext_ = std::exchange(traceContext_, std::nullopt);
}

void QuartzPointerEventSink::postMotion(PointerButtons buttons, PointerPoint from, PointerPoint to) {
    MouseEvent event;
    event.location = to;
    // With both buttons held the drag counts as a left one; with neither, the event keeps its
    // default type.
    if (buttons.left) {
        event.type = MouseEventType::leftMouseDragged;
    } else if (buttons.right) {
        event.type = MouseEventType::rightMouseDragged;
        event.button = 1;
    }
    // Worked out on copies, so a refused post leaves the stored residuals as they were.
    double residualX = deltaResidualX_;
    double residualY = deltaResidualY_;
    event.deltaX = takeWholeDelta(to.x - from.x, residualX);
    event.deltaY = takeWholeDelta(to.y - from.y, residualY);
    const auto postedAt = post(event);
    if (!postedAt) {
        // A desktop that takes deltas refused this one (it no longer takes this program's input):
        // the motion is gone, or it would be posted as one jump once input is allowed again.
        if (!keepsMotionOnDisplays_) postedPosition_ = to;
        // Elsewhere positions and residuals stay as they were, and the next event goes to the
        // place this one was meant for.
        return;
    }
    deltaResidualX_ = residualX;
    deltaResidualY_ = residualY;
    postedPosition_ = to;
    // Remembered for `beginMotion`, which may continue from here; motion without a session is not.
    if (pointerSessionID_) lastPostedMotion_ = PostedMotion{*pointerSessionID_, to, *postedAt};
}

// Both positions must be set, which callers check first. The stored context is made current for
// this one event and then dropped.
void QuartzPointerEventSink::postPendingMotion() {
    traceContext_ = pacedMotionTraceContext_;
    postMotion(adaptiveMotionButtons_, *postedPosition_, *logicalPosition_);
    pacedMotionTraceContext_.reset();
}

void QuartzPointerEventSink::handleMotionFrame(const PointerFrameTiming& timing) {
    // Motion about to start anew replaces what an earlier start left unposted.
    if (awaitedReading_) return;
    if (postedPosition_ && logicalPosition_) {
        // Waypoints let the timeline choose the point for this frame. Without them the whole gap
        // goes out at once: moves of 3, 4 and 5 since the last frame become one of 12.
        if (usesDisplayInterpolation_ && !interpolationTimeline_.waypoints().empty()) {
            stepInterpolatedMotion(*postedPosition_, timing.timestamp, timing.duration);
        } else if (*postedPosition_ != *logicalPosition_) {
            postPendingMotion();
        }
        advanceMotionDrain(timing.duration);
        return;
    }
    if (!remainingMotionDrainTime_) return;
    if (!interpolationTimeline_.hasPendingMotion()) {
        resetMotion();
    } else if (timing.duration >= *remainingMotionDrainTime_) {
        flushMotion();
        resetMotion();
    } else {
        *remainingMotionDrainTime_ -= timing.duration;
    }
}

void QuartzPointerEventSink::stepInterpolatedMotion(PointerPoint posted, double now, double frameDuration) {
    const auto sampled = interpolationTimeline_.sample(now, remainingMotionDrainTime_, frameDuration);
    if (!sampled) return;
    const PointerPoint target = keptOnDisplays(*sampled);
    // Nothing is posted for an unchanged place, and the stored context stays for the next frame
    // that does post.
    if (target == posted) return;
    traceContext_ = pacedMotionTraceContext_;
    postMotion(adaptiveMotionButtons_, posted, target);
    pacedMotionTraceContext_.reset();
}

// Motion is pending while the posted position lags the logical one or the timeline still has some
// to play.
bool QuartzPointerEventSink::hasPendingMotion() const {
    return differs(postedPosition_, logicalPosition_) || interpolationTimeline_.hasPendingMotion();
}

// Counts the drain down by frame length. With 16 ms frames, 50 ms becomes 34, 18 and 2, and the
// fourth frame posts the rest and ends the gesture; it ends sooner if nothing is pending.
void QuartzPointerEventSink::advanceMotionDrain(double frameDuration) {
    if (!remainingMotionDrainTime_) return;
    if (!hasPendingMotion()) {
        resetMotion();
    } else if (frameDuration >= *remainingMotionDrainTime_) {
        flushMotion();
        resetMotion();
    } else {
        *remainingMotionDrainTime_ -= frameDuration;
    }
}

void QuartzPointerEventSink::finishMotion() {
    if (holdWhileAwaitingLocation([=, this] { finishMotion(); })) return;
    // A second finish during a drain does not restart the countdown.
    if (remainingMotionDrainTime_) return;
    // Let interpolated motion play out briefly rather than jump to its end.
    if (usesDisplayInterpolation_ && isPaced() && !interpolationTimeline_.waypoints().empty() &&
        hasPendingMotion()) {
        // The frame driver keeps running and its ticks complete the gesture.
        remainingMotionDrainTime_ = motionDrainSeconds;
        return;
    }
    flushMotion();
    resetMotion();
}

// Posts what is left as one event to the logical position, skipping unplayed waypoints. The
// gesture itself goes on, with its positions and residuals.
void QuartzPointerEventSink::flushMotion() {
    if (holdWhileAwaitingLocation([=, this] { flushMotion(); })) return;
    if (differs(postedPosition_, logicalPosition_)) postPendingMotion();
    resetInterpolation();
}

// Ends the gesture and discards unposted motion, so callers that want it flush first. The session
// identifier and the last posted motion stay, which lets a prompt new gesture continue from there.
void QuartzPointerEventSink::resetMotion() {
    if (holdWhileAwaitingLocation([=, this] { resetMotion(); })) return;
    remainingMotionDrainTime_.reset();
    if (frameDriver_) frameDriver_->stop();
    logicalPosition_.reset();
    postedPosition_.reset();
    deltaResidualX_ = deltaResidualY_ = 0;
    resetInterpolation();
    adaptiveMotionButtons_ = {};
}

// MARK: Buttons

bool QuartzPointerEventSink::postButtonEvent(MouseEventType type, PointerButton button,
                                             std::int64_t clickState) {
    MouseEvent event;
    event.type = type;
    event.button = button == PointerButton::left ? 0 : 1;
    event.clickState = clickState;
    // During a gesture the event goes where accepted motion has led; outside one, to the last
    // known place.
    event.location = logicalPosition_ ? *logicalPosition_ : locationProvider_();
    return post(event).has_value();
}

bool QuartzPointerEventSink::setButton(PointerButton button, bool isDown) {
    // An answer is owed now: what waits for the pointer's place starts from the last known one.
    settleLocationNow();
    // Earlier motion goes out first and under the old buttons, so the press or release follows it.
    flushMotion();
    const bool left = button == PointerButton::left;
    const auto type = isDown ? (left ? MouseEventType::leftMouseDown : MouseEventType::rightMouseDown)
                             : (left ? MouseEventType::leftMouseUp : MouseEventType::rightMouseUp);
    const bool posted = postButtonEvent(type, button, 1);
    adaptiveMotionButtons_.set(button, isDown);
    return posted;
}

// Posts a down and an up for each state: a count of 2 gives down 1, up 1, down 2, up 2. A count of
// 0 posts nothing and returns true.
bool QuartzPointerEventSink::click(PointerButton button, int count) {
    // An answer is owed now: what waits for the pointer's place starts from the last known one.
    settleLocationNow();
    flushMotion();
    const bool left = button == PointerButton::left;
    bool allPosted = true;
    for (int state = 1; state <= count; ++state) {
        // `&=` does not short-circuit, so the up is still posted when its down was refused.
        allPosted &= postButtonEvent(left ? MouseEventType::leftMouseDown : MouseEventType::rightMouseDown,
                                     button, state);
        allPosted &=
            postButtonEvent(left ? MouseEventType::leftMouseUp : MouseEventType::rightMouseUp, button, state);
    }
    return allPosted;
}

}  // namespace orvanta
