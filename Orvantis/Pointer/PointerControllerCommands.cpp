/*
 * Carries out the pointer commands that arrive as messages: clicks, button changes, trackpad
 * shortcuts, heartbeats, scrolls and the release of all input. Each handler passes its command
 * through validate first, which matches it to the active session and uses up its sequence number,
 * and then drives the event sink. A handler that changes session state copies activeSession_ after
 * validate, edits the copy and stores it with setSession; a copy taken earlier would write the old
 * sequence number back. Reliable commands answer with a result, while heartbeats and scrolls are
 * dropped without a word when they fail.
 */
#include <cmath>

#include "Orvantis/Pointer/PointerCapabilities.hpp"
#include "Orvantis/Pointer/PointerController.hpp"
#include "Orvantis/Pointer/PointerErrors.hpp"

namespace orvanta {

namespace {

// These ages are in milliseconds, counted from the creation time the sender put in the payload. A
// command 400 ms old still passes as a heartbeat or a trackpad action, but not as a scroll.
constexpr std::int64_t heartbeatMaximumAge = 5000;
constexpr std::int64_t scrollMaximumAge = 150;
constexpr std::int64_t trackpadActionMaximumAge = 1500;
constexpr double scrollDeltaLimit = 1e9;

}  // namespace

// Accepts a payload only if the command's device, the connection's device, the connection itself
// and the session ID all fit the active session. Acceptance has side effects: the sequence number
// is spent and lastActivity moves on, even if the handler then refuses the payload's content, so a
// corrected retry needs a higher number. A returned payload also means that activeSession_ is set,
// which the handlers rely on when they dereference it.
std::optional<PointerEventPayload> PointerController::validate(const CommandMessage& command,
                                                               const InboundCommandContext& context,
                                                               SequenceClass sequenceClass,
                                                               std::int64_t maximumAgeMilliseconds) {
    const std::string* text = command.textValue();
    if (!text) return std::nullopt;
    auto payload = decodePointerPayload<PointerEventPayload>(*text);
    if (!payload || !activeSession_) return std::nullopt;
    const ActiveSession& current = *activeSession_;
    if (!command.deviceId || !isSamePointerDevice(current.deviceID, *command.deviceId) ||
        !isSamePointerDevice(current.deviceID, context.deviceID) ||
        context.connectionID != current.controlConnectionID || payload->sessionID != current.id) {
        return std::nullopt;
    }
    // The two classes count separately, so a run of realtime commands cannot make a slower
    // reliable command look old.
    std::uint64_t last = current.lastReliableSequence;
    if (sequenceClass == SequenceClass::realtime) {
        // The first test matters because two empty optionals compare equal: without it, a payload
        // with no token would match a session that has none bound yet.
        if (!current.realtimeToken || payload->realtimeToken != current.realtimeToken ||
            !payload->createdAtMilliseconds ||
            !isPayloadFresh(*payload->createdAtMilliseconds, maximumAgeMilliseconds,
                            timeSource_.wallTime())) {
            return std::nullopt;
        }
        last = current.lastRealtimeSequence;
    }
    // Numbers must rise but may skip. After 7, a repeated 7 is refused, while 8 and 10 are both
    // accepted; once 10 is in, 8 and 9 are too late.
    if (payload->sequence <= last) return std::nullopt;
    ActiveSession session = current;
    (sequenceClass == SequenceClass::realtime ? session.lastRealtimeSequence : session.lastReliableSequence) =
        payload->sequence;
    session.lastActivity = timeSource_.uptime();
    setSession(std::move(session));
    return payload;
}

CommandResult PointerController::handleClick(const CommandMessage& command,
                                             const InboundCommandContext& context) {
    // The 0 is no age limit: validate looks at the age for realtime commands only.
    const auto payload = validate(command, context, SequenceClass::reliable, 0);
    if (!payload || !payload->button || !payload->clickCount || *payload->clickCount < 1 ||
        *payload->clickCount > 2) {
        return failure(command, PointerError::invalidPayload);
    }
    // A click nobody could see is not a success.
    if (!eventSink_->click(*payload->button, static_cast<int>(*payload->clickCount))) {
        return failure(command, PointerError::permissionRequired);
    }
    return success(command);
}

CommandResult PointerController::handleButton(const CommandMessage& command,
                                              const InboundCommandContext& context) {
    const auto payload = validate(command, context, SequenceClass::reliable, 0);
    if (!payload || !payload->button || !payload->isDown)
        return failure(command, PointerError::invalidPayload);
    // Taken after validate, so the copy already carries the new sequence number.
    ActiveSession session = *activeSession_;
    bool posted = true;
    // An event goes out only when the state changes. A second press of a held button posts nothing
    // and still succeeds, because posted keeps its initial true.
    if (session.pressedButtons.contains(*payload->button) != *payload->isDown) {
        posted = eventSink_->setButton(*payload->button, *payload->isDown);
        // A press that never reached the desktop is not held; a release always lets go.
        if (posted || !*payload->isDown) session.pressedButtons.set(*payload->button, *payload->isDown);
    }
    session.lastActivity = timeSource_.uptime();
    setSession(std::move(session));
    if (!posted) return failure(command, PointerError::permissionRequired);
    return success(command);
}

CommandResult PointerController::handleTrackpadAction(const CommandMessage& command,
                                                      const InboundCommandContext& context) {
    const auto payload = validate(command, context, SequenceClass::reliable, 0);
    if (!payload || !payload->trackpadAction || !payload->createdAtMilliseconds) {
        return failure(command, PointerError::invalidPayload);
    }
    // A reference is enough here, since nothing below replaces the session before its last use.
    const ActiveSession& session = *activeSession_;
    const auto capability =
        isTabAction(*payload->trackpadAction) ? tabSwitchingCapability : trackpadActionsCapability;
    // Tab actions and the other actions need different capabilities, and neither kind runs while a
    // button is held.
    if (!session.hasCapability(capability) || !session.pressedButtons.empty()) {
        return failure(command, PointerError::invalidPayload);
    }
    // Age is checked here rather than in validate so that the phone gets an error of its own for a
    // late action. The sequence number is spent by then.
    if (!isPayloadFresh(*payload->createdAtMilliseconds, trackpadActionMaximumAge, timeSource_.wallTime())) {
        return failure(command, PointerError::actionExpired);
    }
    // Asked before posting, so that missing access and a failed action are reported as different
    // errors.
    if (!canPostEvents_()) return failure(command, PointerError::permissionRequired);
    if (!eventSink_->postTrackpadShortcut(*payload->trackpadAction))
        return failure(command, PointerError::actionFailed);
    return success(command);
}

// The result is ignored because the side effects are the point: a valid heartbeat renews
// lastActivity, which keeps the watchdog from releasing input held by a finger that rests.
void PointerController::handleHeartbeat(const CommandMessage& command, const InboundCommandContext& context) {
    validate(command, context, SequenceClass::realtime, heartbeatMaximumAge);
}

void PointerController::handleScroll(const CommandMessage& command, const InboundCommandContext& context) {
    const auto payload = validate(command, context, SequenceClass::realtime, scrollMaximumAge);
    if (!payload || !payload->scrollPhase) return;
    // A missing delta counts as no movement, so a phase can be sent without any.
    const double dx = payload->deltaX.value_or(0);
    const double dy = payload->deltaY.value_or(0);
    auto usable = [](double delta) { return std::isfinite(delta) && std::fabs(delta) <= scrollDeltaLimit; };
    if (!usable(dx) || !usable(dy)) return;
    const PointerScrollPhase phase = *payload->scrollPhase;
    eventSink_->postScroll(phase, false, dx, dy);
    ActiveSession session = *activeSession_;
    // A terminal phase leaves nothing open. Any other phase is remembered, so that endScrollInput
    // can close the scroll if the phone never does.
    session.scrollPhase = isTerminal(phase) ? std::nullopt : std::optional(phase);
    setSession(std::move(session));
}

CommandResult PointerController::handleCancelAllInput(const CommandMessage& command,
                                                      const InboundCommandContext& context) {
    if (!validate(command, context, SequenceClass::reliable, 0))
        return failure(command, PointerError::invalidPayload);
    ActiveSession session = *activeSession_;
    // The session lets go of everything even when posting fails; the failure is only kept for the
    // answer below.
    const bool posted = syncPressedButtons(session, 0);
    releaseHeldInput(session);
    session.lastActivity = timeSource_.uptime();
    setSession(std::move(session));
    // Releasing nothing on a desktop that takes no input is no release at all.
    if (!posted || !canPostEvents_()) return failure(command, PointerError::permissionRequired);
    return success(command);
}

// Everything but the buttons: open scrolls end, pending motion goes out, the gesture closes.
void PointerController::releaseHeldInput(ActiveSession& session) {
    endScrollInput(session);
    eventSink_->flushMotion();
    eventSink_->resetMotion();
    // lastGestureID stays. A late packet of the released gesture is then not newer than it and
    // cannot reopen the gesture.
    session.motion.gestureID.reset();
    session.motion.lastSequence.reset();
    session.motion.terminalPacketReceived = false;
}

// Brings the left and right buttons to the state in the mask and posts only the differences. With
// left held and a mask of 0, left gets one release and right is skipped. A failed post does not
// stop the loop, so the other button is still handled.
bool PointerController::syncPressedButtons(ActiveSession& session, std::uint16_t mask) {
    bool allPosted = true;
    for (const PointerButton button : {PointerButton::left, PointerButton::right}) {
        const bool wanted = (mask & buttonMaskBit(button)) != 0;
        if (wanted == session.pressedButtons.contains(button)) continue;
        allPosted &= eventSink_->setButton(button, wanted);
        session.pressedButtons.set(button, wanted);
    }
    return allPosted;
}

// Closes both kinds of scroll, which are tracked apart and may both be open: streams from packets
// in scrollStream, and scrolls from commands in scrollPhase. Momentum closes as momentumEnded, the
// rest as cancelled.
void PointerController::endScrollInput(ActiveSession& session) {
    if (session.scrollStream.streamID) {
        eventSink_->submitScroll(session.scrollStream.isMomentum ? PointerScrollPhase::momentumEnded
                                                                 : PointerScrollPhase::cancelled,
                                 0, true, std::nullopt, 0, 0);
        session.scrollStream.streamID.reset();
    }
    if (session.scrollPhase) {
        const bool momentum = *session.scrollPhase == PointerScrollPhase::momentumBegan ||
                              *session.scrollPhase == PointerScrollPhase::momentumChanged;
        eventSink_->postScroll(momentum ? PointerScrollPhase::momentumEnded : PointerScrollPhase::cancelled,
                               false, 0, 0);
        session.scrollPhase.reset();
    }
}

}  // namespace orvanta
