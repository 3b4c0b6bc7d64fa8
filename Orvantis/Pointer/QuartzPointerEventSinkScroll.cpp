/*
 * Turns scroll gestures and trackpad actions into wheel and key events and hands them to post.
 * submitScroll records movement in scrollPresenter_, which is emptied either frame by frame
 * through handleScrollFrame or at once by a flush; both routes meet in postPresenterEvents and
 * postScroll. The driver runs only while the presenter has work. Scroll calls made while the
 * location is awaited hand over a closure that repeats them, whereas shortcuts settle the location
 * and post at once.
 */
#include "Orvantis/Pointer/QuartzPointerEventSink.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace orvanta {

namespace {

using platform::KeyEvent;
using platform::KeyEventType;
namespace keyflags = platform::keyflags;

// These values are single bits (1, 2, 4, 8), unlike the momentum numbering below. A momentum phase
// falls to the default and gives 0, so an event never carries both kinds of phase.
int scrollPhaseField(PointerScrollPhase phase) {
    switch (phase) {
        case PointerScrollPhase::began: return 1;
        case PointerScrollPhase::changed: return 2;
        case PointerScrollPhase::ended: return 4;
        case PointerScrollPhase::cancelled: return 8;
        default: return 0;
    }
}

// Numbered in sequence, so the end is 3 here but 4 in scrollPhaseField; the two mappings can't be
// merged. Finger phases give 0.
int momentumPhaseField(PointerScrollPhase phase) {
    switch (phase) {
        case PointerScrollPhase::momentumBegan: return 1;
        case PointerScrollPhase::momentumChanged: return 2;
        case PointerScrollPhase::momentumEnded: return 3;
        default: return 0;
    }
}

// Clamps before narrowing, so a huge delta keeps its direction: 3,000,000,000 becomes
// 2,147,483,647, where a bare cast would turn it negative.
std::int32_t wheelValue(std::int64_t delta) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(delta, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

struct Modifier {
    std::uint16_t keyCode;
    std::uint64_t flag;
};

// Modifiers stand in the order they are pressed. Only the first modifierCount entries count; an
// unused second slot is zero-filled and must not be posted.
struct Shortcut {
    std::array<Modifier, 2> modifiers;
    std::size_t modifierCount;
    std::uint16_t keyCode;
    // Adds a flag to the main key's two events only; no modifier event of its own is posted for
    // it.
    bool addsSecondaryFn;
};

constexpr Modifier commandModifier{55, keyflags::command};
constexpr Modifier control{59, keyflags::control};
constexpr Modifier shiftModifier{56, keyflags::shift};

// The protocol's keyboard shortcut for each trackpad action, in its virtual key set.
Shortcut shortcutFor(PointerTrackpadAction action) {
    switch (action) {
        case PointerTrackpadAction::back: return {{commandModifier}, 1, 33, false};
        case PointerTrackpadAction::forward: return {{commandModifier}, 1, 30, false};
        case PointerTrackpadAction::previousSpace: return {{control}, 1, 123, true};
        case PointerTrackpadAction::nextSpace: return {{control}, 1, 124, true};
        case PointerTrackpadAction::missionControl: return {{control}, 1, 126, true};
        case PointerTrackpadAction::appExpose: return {{control}, 1, 125, true};
        case PointerTrackpadAction::previousTab: return {{control, shiftModifier}, 2, 48, false};
        case PointerTrackpadAction::nextTab: return {{control}, 1, 48, false};
    }
    // Reached only by a value that matches no case above; it then acts like nextTab.
    return {{control}, 1, 48, false};
}

}  // namespace

void QuartzPointerEventSink::postScroll(PointerScrollPhase phase, bool suppressEmptyChange, double dx,
                                        double dy) {
    // The hold must come before the residuals are touched, or a repeated call would count its
    // delta twice.
    if (holdWhileAwaitingLocation([=, this] { postScroll(phase, suppressEmptyChange, dx, dy); })) return;
    // Only a finger scroll's start clears the residuals; momentumBegan keeps them, so the glide
    // carries on from the fraction left by the fingers.
    if (phase == PointerScrollPhase::began) scrollResidualX_ = scrollResidualY_ = 0;
    const std::int64_t x = takeWholeDelta(dx, scrollResidualX_);
    const std::int64_t y = takeWholeDelta(dy, scrollResidualY_);
    // Only change phases may be dropped. A start or end with no movement still goes out, so the
    // receiver sees each gesture open and close.
    if (suppressEmptyChange && x == 0 && y == 0 &&
        (phase == PointerScrollPhase::changed || phase == PointerScrollPhase::momentumChanged)) {
        return;
    }
    platform::ScrollWheelEvent event;
    // Axis 1 is vertical and axis 2 horizontal, hence y before x.
    event.wheel1 = wheelValue(y);
    event.wheel2 = wheelValue(x);
    event.pointDeltaAxis1 = y;
    event.pointDeltaAxis2 = x;
    event.scrollPhase = scrollPhaseField(phase);
    event.momentumPhase = momentumPhaseField(phase);
    post(event);
}

void QuartzPointerEventSink::submitScroll(PointerScrollPhase phase, std::uint64_t senderMicros,
                                          bool immediate, std::optional<std::uint64_t> receivedMicros,
                                          double dx, double dy) {
    if (holdWhileAwaitingLocation(
            [=, this] { submitScroll(phase, senderMicros, immediate, receivedMicros, dx, dy); }))
        return;
    PointerScrollStreamPresenter& presenter = scrollPresenter_;
    // A NaN or infinite delta would spoil the running position for good, so it skips the stream
    // bookkeeping and goes straight to the presentation step.
    if (std::isfinite(dx) && std::isfinite(dy)) {
        const bool zero = dx == 0 && dy == 0;
        const bool momentum = isMomentum(phase);
        const auto newest = presenter.newestStream();
        // Movement joins the newest stream only if that stream is still open and of the same kind;
        // a change from finger to momentum therefore opens a new one.
        const bool continues =
            !beginsStream(phase) && newest && !newest->endPosition && newest->isMomentum == momentum;
        bool accepted = true;
        if (!continues) {
            // An end without movement and without an open stream has nothing to close. An end that
            // does carry movement opens a stream, adds its delta and closes it again below.
            if (zero && isTerminal(phase)) {
                accepted = false;
            } else {
                presenter.beginStream(momentum, senderMicros, immediate);
            }
        }
        if (accepted) {
            bool addWaypoint = false;
            if (zero) {
                // A motionless start still gets a waypoint when its receive time is known, giving
                // the timeline a point to move from; other motionless phases add none.
                addWaypoint = beginsStream(phase) && !immediate && receivedMicros;
            } else {
                // The position accumulates and the timeline gets the position, not the step:
                // deltas of 3 and 4 move it on by 7.
                presenter.logical.x += dx;
                presenter.logical.y += dy;
                addWaypoint = !immediate;
            }
            if (addWaypoint) {
                // A sender time at the very end of the clock saturates rather than wraps.
                const std::uint64_t after =
                    presenter.newestTimeMicros == std::numeric_limits<std::uint64_t>::max()
                        ? presenter.newestTimeMicros
                        : presenter.newestTimeMicros + 1;
                // Keeps waypoint times rising even if sender times go back: with 1000 as the
                // newest and 990 arriving, the waypoint is placed at 1001.
                const std::uint64_t time = std::max(after, senderMicros);
                // In this scope shiftModifier is the number returned by append and hides the key
                // constant of that name. Above zero, it is passed on so the stream end times move
                // too.
                const std::uint64_t shiftModifier =
                    presenter.timeline().append(time, receivedMicros, presenter.logical);
                if (shiftModifier > 0) presenter.shiftEndTimes(shiftModifier);
                presenter.newestTimeMicros = time;
            }
            if (isTerminal(phase)) presenter.endLastStream(phase);
        }
    }
    // A running driver will pick the movement up on its next frame. Otherwise it is started and
    // checked again, because a start can fail; the flush below then posts everything without
    // interpolation.
    if (!immediate && !presenter.isIdle() && scrollFrameDriver_) {
        if (scrollFrameDriver_->isRunning()) return;
        startScrollPresentation();
        if (scrollFrameDriver_->isRunning()) return;
    }
    postPresenterEvents(presenter.flush());
    if (presenter.isIdle() && scrollFrameDriver_) scrollFrameDriver_->stop();
}

void QuartzPointerEventSink::startScrollPresentation() {
    // The callback holds only a weak link to self_, so a late frame finds either an expired holder
    // or a null pointer and does nothing.
    scrollFrameDriver_->start([weak = std::weak_ptr(self_)](const PointerFrameTiming& timing) {
        if (auto self = weak.lock(); self && *self) (*self)->handleScrollFrame(timing);
    });
}

void QuartzPointerEventSink::postPresenterEvents(const PointerScrollStreamPresenter::Events& events) {
    for (const auto& event : events) postScroll(event.phase, true, event.deltaX, event.deltaY);
}

void QuartzPointerEventSink::handleScrollFrame(const PointerFrameTiming& timing) {
    postPresenterEvents(scrollPresenter_.step(timing.timestamp, timing.duration));
    if (scrollPresenter_.isIdle() && scrollFrameDriver_) scrollFrameDriver_->stop();
}

void QuartzPointerEventSink::resetScroll() {
    if (holdWhileAwaitingLocation([=, this] { resetScroll(); })) return;
    // Pending movement and stream ends go out before the presenter is replaced, or they would be
    // lost with it.
    postPresenterEvents(scrollPresenter_.flush());
    if (scrollFrameDriver_) scrollFrameDriver_->stop();
    scrollPresenter_ = PointerScrollStreamPresenter(usesDisplayInterpolation_);
}

bool QuartzPointerEventSink::postTrackpadShortcut(PointerTrackpadAction action) {
    settleLocationNow();
    if (!poster_.canPost()) return false;
    const Shortcut shortcut = shortcutFor(action);
    // Six is the most a shortcut needs: previousTab presses two modifiers, sends key down and key
    // up, then releases two modifiers.
    std::array<KeyEvent, 6> events{};
    std::size_t count = 0;
    std::uint64_t flags = 0;
    for (std::size_t index = 0; index < shortcut.modifierCount; ++index) {
        flags |= shortcut.modifiers[index].flag;
        events[count++] =
            KeyEvent{KeyEventType::flagsChanged, shortcut.modifiers[index].keyCode, flags, false};
    }
    const std::uint64_t keyFlags = flags | (shortcut.addsSecondaryFn ? keyflags::secondaryFn : 0);
    events[count++] = KeyEvent{KeyEventType::keyDown, shortcut.keyCode, keyFlags, false};
    events[count++] = KeyEvent{KeyEventType::keyUp, shortcut.keyCode, keyFlags, false};
    // Releases in reverse order, each event carrying the flags left after its release. The test
    // comes before the decrement, so the unsigned index stops after 0 instead of wrapping.
    for (std::size_t index = shortcut.modifierCount; index-- > 0;) {
        flags &= ~shortcut.modifiers[index].flag;
        events[count++] =
            KeyEvent{KeyEventType::flagsChanged, shortcut.modifiers[index].keyCode, flags, false};
    }
    bool allPosted = true;
    // The &= doesn't short-circuit: after a failed event the rest are still posted, so the
    // releases are attempted too.
    for (std::size_t index = 0; index < count; ++index) allPosted &= post(events[index]).has_value();
    return allPosted;
}

}  // namespace orvanta
