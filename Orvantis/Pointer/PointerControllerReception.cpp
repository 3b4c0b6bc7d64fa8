/*
 * Turns the phone's motion and scroll packets into sink events and settles each gesture or stream
 * with a checkpoint command. Both carry running totals instead of steps, and the code posts the
 * difference from the last total it took, so the next packet makes up for a lost one. A checkpoint
 * passes through validate, brings the final totals, posts what is still missing and closes the
 * gesture or stream. Handlers work on a copy of the session and store it at the end, so an early
 * return leaves activeSession_ as it was.
 */
#include <cmath>

#include "Orvantis/Pointer/PointerCapabilities.hpp"
#include "Orvantis/Pointer/PointerController.hpp"
#include "Orvantis/Pointer/PointerErrors.hpp"

namespace orvanta {

namespace {

constexpr double checkpointCoordinateLimit = 1e9;

// A missing value, NaN and infinity are refused, and so is the limit itself.
bool isCheckpointCoordinate(const std::optional<double>& value) {
    return value && std::isfinite(*value) && std::fabs(*value) < checkpointCoordinateLimit;
}

std::uint64_t uptimeMicros(double uptime) {
    // Zero, negative and NaN uptimes give 0, because converting a negative double to an unsigned
    // integer is undefined. An uptime of 12.5 gives 12500000.
    return uptime > 0 ? static_cast<std::uint64_t>(uptime * 1'000'000.0) : 0;
}

// How a stream closes: momentum streams coast out, others end or are cancelled as the phone said.
PointerScrollPhase streamEndPhase(bool isMomentum, bool cancelled) {
    // Momentum is tested first, so a cancelled momentum stream also closes as momentumEnded.
    if (isMomentum) return PointerScrollPhase::momentumEnded;
    return cancelled ? PointerScrollPhase::cancelled : PointerScrollPhase::ended;
}

}  // namespace

// MARK: Motion packets

void PointerController::handleMotionPacket(std::span<const std::uint8_t> packet,
                                           const InboundCommandContext& context, bool remoteControlEnabled) {
    const double uptime = timeSource_.uptime();
    // Comes before the packet is matched to the session, so a packet from any connection ends the
    // session once remote control is off.
    if (!remoteControlEnabled) {
        endActiveSession(PointerReleaseReason::remoteControlDisabled);
        return;
    }
    if (!activeSession_ || context.connectionID != activeSession_->controlConnectionID ||
        !isSamePointerDevice(activeSession_->deviceID, context.deviceID) ||
        activeSession_->motionSpace != MotionSpace::appAcceleratedV1 || !activeSession_->realtimeToken) {
        return;
    }
    // The time taken at the socket is preferred, since it leaves out the wait before this call.
    const std::uint64_t receivedAtMicros = context.socketReceivedAtMicros.value_or(uptimeMicros(uptime));
    ActiveSession session = *activeSession_;
    if (motionPacketKind(packet) == motionPacketKindScroll) {
        handleScrollPacket(session, packet, receivedAtMicros);
        return;
    }
    const auto decoded = decodeMotionPacket(packet);
    if (!decoded || decoded->sessionID != session.id) return;
    const MotionPacket& motion = *decoded;
    MotionReceiverState& state = session.motion;

    bool startsGesture = false;
    if (state.gestureID == motion.gestureID) {
        // A terminal packet leaves gestureID set, so the gesture stays open for its checkpoint;
        // further packets of it are ignored.
        if (state.terminalPacketReceived) return;
    } else {
        // Serial order sorts out late packets. After gesture 5, a packet of gesture 4 is dropped
        // and one of gesture 6 starts a new gesture. The last ID is kept after a gesture closes,
        // so packets of 5 stay out too.
        if (state.lastGestureID && !isNewerSerial(motion.gestureID, *state.lastGestureID)) return;
        beginGesture(session, motion.gestureID);
        startsGesture = true;
    }
    if (state.lastSequence && !isNewerSerial(motion.sequence, *state.lastSequence)) {
        // Only a packet of the open gesture gets here; its state is untouched.
        return;
    }
    // Only a true start primes the timeline. If the first packet to arrive already carries travel,
    // the gesture began earlier than this packet's times say.
    if (startsGesture && motion.phase == MotionPhase::began && motion.cumulativeX == 0 &&
        motion.cumulativeY == 0) {
        eventSink_->primeMotionTimeline(motion.senderTimeMicros, receivedAtMicros, session.id);
    }
    // If the last total was 30, the packet with 36 was lost and this one says 45, the pointer
    // moves by 15 and nothing is missing.
    const double dx = motion.cumulativeX - state.cumulativeX;
    const double dy = motion.cumulativeY - state.cumulativeY;
    if (dx != 0 || dy != 0) {
        eventSink_->setTraceContext(PointerTraceContext{session.id, motion.gestureID, motion.sequence,
                                                        motion.cumulativeX, motion.cumulativeY, dx, dy,
                                                        motion.buttons});
        eventSink_->resetMotionClock(session.id);
        eventSink_->setPendingMotionTiming(PointerMotionTiming{motion.senderTimeMicros, receivedAtMicros});
        // The buttons come from the session, which button commands and checkpoints keep. The
        // packet's own mask serves only the trace and the test for finishing below.
        eventSink_->move(session.pressedButtons, dx, dy);
    }
    state.cumulativeX = motion.cumulativeX;
    state.cumulativeY = motion.cumulativeY;
    state.lastSequence = motion.sequence;
    if (motion.phase == MotionPhase::ended || motion.phase == MotionPhase::cancelled)
        state.terminalPacketReceived = true;
    // Motion finishes here only when neither the session nor the packet has a button down. A drag
    // is left to its checkpoint or a release.
    if (motion.phase == MotionPhase::ended && session.pressedButtons.empty() && motion.buttons == 0) {
        eventSink_->finishMotion();
    }
    session.lastActivity = timeSource_.uptime();
    setSession(std::move(session));
}

// Opens a gesture in the caller's copy of the session, so the caller still has to store it. Motion
// of a gesture that is still open is flushed first, since its own checkpoint may never come.
void PointerController::beginGesture(ActiveSession& session, std::uint32_t gestureID) {
    MotionReceiverState& state = session.motion;
    if (state.gestureID) {
        eventSink_->flushMotion();
        eventSink_->resetMotion();
    }
    state.gestureID = gestureID;
    state.lastGestureID = gestureID;
    state.lastSequence.reset();
    // Totals count from zero in each gesture; an old total left here would make the first
    // difference jump.
    state.cumulativeX = state.cumulativeY = 0;
    state.terminalPacketReceived = false;
    eventSink_->beginMotion(session.id);
}

// Closes a stream that a newer one replaces. It ends as ended, not cancelled, unless it was
// momentum. An immediate end carries the time 0, any other the sender time of the stream's last
// packet.
void PointerController::submitScrollStreamEnd(const ScrollStreamReceiverState& stream, bool immediate) {
    eventSink_->submitScroll(
        stream.isMomentum ? PointerScrollPhase::momentumEnded : PointerScrollPhase::ended,
        immediate ? 0 : stream.lastSenderTimeMicros, immediate, std::nullopt, 0, 0);
}

void PointerController::handleScrollPacket(ActiveSession& session, std::span<const std::uint8_t> packet,
                                           std::uint64_t receivedAtMicros) {
    if (!session.hasCapability(scrollSnapshotCapability)) return;
    const auto decoded = decodeScrollPacket(packet);
    if (!decoded || decoded->sessionID != session.id) return;
    const ScrollPacket& scroll = *decoded;
    ScrollStreamReceiverState& stream = session.scrollStream;

    PointerScrollPhase phase = PointerScrollPhase::began;
    double dx = 0;
    double dy = 0;
    if (stream.streamID == scroll.streamID) {
        if (!stream.lastSequence) {
            phase = stream.isMomentum ? PointerScrollPhase::momentumBegan : PointerScrollPhase::began;
        } else {
            if (!isNewerSerial(scroll.sequence, *stream.lastSequence)) return;
            phase = stream.isMomentum ? PointerScrollPhase::momentumChanged : PointerScrollPhase::changed;
        }
        dx = scroll.cumulativeX - stream.cumulativeX;
        dy = scroll.cumulativeY - stream.cumulativeY;
    } else {
        // A stream that was closed or replaced cannot come back: its ID is no longer newer than
        // lastStreamID. The sequence number is not compared for a new stream, so whichever of its
        // packets arrives first opens it.
        if (stream.lastStreamID && !isNewerSerial(scroll.streamID, *stream.lastStreamID)) return;
        // The old stream must close before isMomentum is overwritten, as its closing phase depends
        // on that flag.
        if (stream.streamID) submitScrollStreamEnd(stream, false);
        stream.isMomentum = scroll.isMomentum;
        stream.streamID = stream.lastStreamID = scroll.streamID;
        phase = stream.isMomentum ? PointerScrollPhase::momentumBegan : PointerScrollPhase::began;
        // A new stream counts from zero, so its first total is the whole movement so far,
        // including that of packets that were lost.
        dx = scroll.cumulativeX;
        dy = scroll.cumulativeY;
    }
    // The start goes out even without movement, so that the later end has a scroll to close. A
    // change without movement is skipped.
    if (beginsStream(phase) || dx != 0 || dy != 0) {
        eventSink_->submitScroll(phase, scroll.senderTimeMicros, false, receivedAtMicros, dx, dy);
    }
    // One packet can both move and close. With the stream at 40 and a terminal packet at 46, a
    // change of 6 goes out and then the end with no movement.
    if (scroll.isTerminal()) {
        const PointerScrollPhase end =
            streamEndPhase(stream.isMomentum, scroll.phase == MotionPhase::cancelled);
        eventSink_->submitScroll(end, scroll.senderTimeMicros, false, std::nullopt, 0, 0);
        // Unlike a motion gesture, a scroll stream closes with its terminal packet. lastStreamID
        // remains, so the checkpoint that follows for this stream is acknowledged and changes
        // nothing.
        stream.streamID.reset();
    }
    stream.lastSequence = scroll.sequence;
    stream.cumulativeX = scroll.cumulativeX;
    stream.cumulativeY = scroll.cumulativeY;
    stream.lastSenderTimeMicros = scroll.senderTimeMicros;
    session.lastActivity = timeSource_.uptime();
    setSession(std::move(session));
}

// MARK: Checkpoints

CommandResult PointerController::handleGestureCheckpoint(const CommandMessage& command,
                                                         const InboundCommandContext& context) {
    // The sequence number is spent here, so even a checkpoint refused below cannot be sent again
    // under the same number.
    const auto payload = validate(command, context, SequenceClass::reliable, 0);
    if (!payload || !payload->gestureID || !payload->finalButtonMask || *payload->finalButtonMask >= 8 ||
        !isCheckpointCoordinate(payload->finalCumulativeX) ||
        !isCheckpointCoordinate(payload->finalCumulativeY) || !payload->motionPhase ||
        (*payload->motionPhase != MotionPhase::ended && *payload->motionPhase != MotionPhase::cancelled)) {
        return failure(command, PointerError::invalidPayload);
    }
    const std::uint32_t gesture = *payload->gestureID;
    ActiveSession session = *activeSession_;
    MotionReceiverState& state = session.motion;
    if (state.gestureID != gesture) {
        // A repeated or superseded checkpoint is acknowledged and changes nothing.
        if (state.lastGestureID && !isNewerSerial(gesture, *state.lastGestureID)) return success(command);
        // Reached when no packet of this gesture arrived. The totals start at zero, so the whole
        // travel goes out as one move.
        beginGesture(session, gesture);
    }
    const double fx = *payload->finalCumulativeX;
    const double fy = *payload->finalCumulativeY;
    // If packets brought the total to 40 and the checkpoint says 52, the remaining 12 is posted.
    // If all packets arrived, the difference is 0 and no move is made.
    const double dx = fx - state.cumulativeX;
    const double dy = fy - state.cumulativeY;
    const bool moved = dx != 0 || dy != 0;
    if (moved) {
        eventSink_->setTraceContext(PointerTraceContext{session.id, gesture, state.lastSequence.value_or(0),
                                                        fx, fy, dx, dy, *payload->finalButtonMask});
        // A checkpoint has no packet times, so the move is marked as having none.
        eventSink_->setPendingMotionTiming(std::nullopt);
        // The move goes out before the buttons change. A drag thus reaches its final position
        // while the button is still down, and the release happens there.
        eventSink_->move(session.pressedButtons, dx, dy);
    }
    state.cumulativeX = fx;
    state.cumulativeY = fy;
    // Has to be read before the next call, which changes the pressed buttons.
    const bool heldBefore = !session.pressedButtons.empty();
    syncPressedButtons(session, *payload->finalButtonMask);
    // Only a plain end finishes the motion: nothing left to move and no button down before or
    // after. Every other case is flushed and reset at once.
    if (*payload->motionPhase != MotionPhase::ended || moved || heldBefore ||
        *payload->finalButtonMask != 0) {
        eventSink_->flushMotion();
        eventSink_->resetMotion();
    } else {
        eventSink_->finishMotion();
    }
    // lastGestureID is kept, so a repeat of this checkpoint with a new sequence number is
    // acknowledged above without moving again.
    state.gestureID.reset();
    state.lastSequence.reset();
    state.terminalPacketReceived = false;
    session.lastActivity = timeSource_.uptime();
    setSession(std::move(session));
    return success(command);
}

CommandResult PointerController::handleScrollCheckpoint(const CommandMessage& command,
                                                        const InboundCommandContext& context) {
    const auto payload = validate(command, context, SequenceClass::reliable, 0);
    // The order of the tests matters: a payload from validate proves that a session exists, and
    // only then may activeSession_ be dereferenced at the end. The stream's ID travels in the
    // payload's gestureID field.
    const bool valid = payload && payload->gestureID && isCheckpointCoordinate(payload->finalCumulativeX) &&
                       isCheckpointCoordinate(payload->finalCumulativeY) && payload->scrollPhase &&
                       (*payload->scrollPhase == PointerScrollPhase::ended ||
                        *payload->scrollPhase == PointerScrollPhase::cancelled ||
                        *payload->scrollPhase == PointerScrollPhase::momentumEnded) &&
                       activeSession_->hasCapability(scrollSnapshotCapability);
    if (!valid) return failure(command, PointerError::invalidPayload);
    const std::uint32_t streamID = *payload->gestureID;
    const PointerScrollPhase finalPhase = *payload->scrollPhase;
    ActiveSession session = *activeSession_;
    ScrollStreamReceiverState& stream = session.scrollStream;
    if (stream.streamID != streamID) {
        if (stream.lastStreamID && !isNewerSerial(streamID, *stream.lastStreamID)) return success(command);
        if (stream.streamID) submitScrollStreamEnd(stream, false);
        // No packet has told what kind of stream this is, so the final phase has to decide. The
        // start is posted without movement, and the travel follows below as one change.
        const bool momentum = finalPhase == PointerScrollPhase::momentumEnded;
        eventSink_->submitScroll(momentum ? PointerScrollPhase::momentumBegan : PointerScrollPhase::began, 0,
                                 true, std::nullopt, 0, 0);
        stream.isMomentum = momentum;
        stream.lastStreamID = streamID;
        stream.lastSequence.reset();
        stream.cumulativeX = stream.cumulativeY = 0;
    }
    const double fx = *payload->finalCumulativeX;
    const double fy = *payload->finalCumulativeY;
    const double dx = fx - stream.cumulativeX;
    const double dy = fy - stream.cumulativeY;
    const bool moved = dx != 0 || dy != 0;
    if (moved) {
        eventSink_->submitScroll(
            stream.isMomentum ? PointerScrollPhase::momentumChanged : PointerScrollPhase::changed, 0, true,
            std::nullopt, dx, dy);
    }
    const PointerScrollPhase end =
        streamEndPhase(stream.isMomentum, finalPhase == PointerScrollPhase::cancelled);
    // After leftover travel the end is immediate with time 0, just like the change before it.
    // Otherwise it carries the stored sender time.
    eventSink_->submitScroll(end, moved ? 0 : stream.lastSenderTimeMicros, moved, std::nullopt, 0, 0);
    stream.streamID.reset();
    stream.cumulativeX = fx;
    stream.cumulativeY = fy;
    session.lastActivity = timeSource_.uptime();
    setSession(std::move(session));
    return success(command);
}

}  // namespace orvanta
