/*
 * Decides which pointer commands are accepted and keeps at most one active pointer session, tied
 * to a device and to the control connection that opened it. A command is first screened by route
 * and by the remote control setting, then dispatched by its index to a handler that may return a
 * result. Every way of ending a session goes through endActiveSession, which settles buttons,
 * scroll and motion before the session is cleared. Session changes go through setSession so that
 * the watchdog is armed again. cleanup() ends what is still active; the destructor only detaches
 * self_ and cancels the timer.
 */
#include "Orvantis/Pointer/PointerController.hpp"

#include <algorithm>
#include <charconv>

#include "Base/DeviceIdentifier.hpp"
#include "Orvantis/Pointer/PointerCapabilities.hpp"
#include "Orvantis/Pointer/PointerErrors.hpp"
#include "Orvantis/Wire/PointerCommands.hpp"

namespace orvanta {

namespace {

// Compared for equality, so a phone offering 2 or 4 is refused just like one offering nothing.
constexpr std::int64_t supportedProtocolVersion = 3;

// Text made only of whitespace gives an empty string, which startSession treats as a missing
// device.
std::string trimmed(std::string_view text) {
    constexpr std::string_view whitespace = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(whitespace);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(whitespace);
    return std::string(text.substr(first, last - first + 1));
}

// The decimal session id that ends a pointer session: digits with an optional plus sign; a minus
// sign only before zero.
std::optional<std::uint64_t> parseSessionNumber(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        // std::from_chars takes no plus sign, and no minus for an unsigned type, so the sign is
        // removed here and judged after parsing: "+42" gives 42, "-0" gives 0, "-5" gives nothing.
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // The empty check is needed because all_of is true for an empty range, which would let a lone
    // "+" through.
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Digits alone can still overflow: 18446744073709551616 is one past the largest 64-bit value
    // and is refused, not wrapped.
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    if (negative && value != 0) return std::nullopt;
    return value;
}

}  // namespace

// An identifier that cannot be normalized is kept as written, so it still matches itself by exact
// spelling.
std::string canonicalPointerDevice(std::string_view deviceID) {
    return base::normalizedDeviceIdentifier(deviceID).value_or(std::string(deviceID));
}

// Only the second argument is normalized. The first must already be canonical, as startSession
// stores it, and an empty one matches nothing.
bool isSamePointerDevice(std::string_view sessionDevice, std::string_view other) {
    return !sessionDevice.empty() && canonicalPointerDevice(other) == sessionDevice;
}

PointerController::PointerController(Collaborators collaborators)
    : eventSink_(std::move(collaborators.eventSink)),
      timeSource_(collaborators.timeSource),
      canPostEvents_(std::move(collaborators.canPostEvents)),
      requestPostEventAccess_(std::move(collaborators.requestPostEventAccess)),
      eventRecorder_(timeSource_),
      watchdogTimer_(timeSource_),
      watchdogEnabled_(collaborators.watchdogEnabled),
      self_(std::make_shared<PointerController*>(this)) {}

// Whoever still holds a copy of self_ finds null after this, not a pointer to a destroyed
// controller.
PointerController::~PointerController() {
    *self_ = nullptr;
    watchdogTimer_.cancel();
}

CommandResult PointerController::success(const CommandMessage& command) const {
    return CommandResult::success(command, timeSource_.wallTime());
}

CommandResult PointerController::failure(const CommandMessage& command, std::string_view error) const {
    return CommandResult::failure(command, timeSource_.wallTime(), std::string(error));
}

PointerMessageDisposition PointerController::handleMessage(const CommandMessage& command,
                                                           const InboundCommandContext& context,
                                                           bool remoteControlEnabled) {
    const int index = pointerCommandIndex(command.action.kind());
    if (index == notAPointerCommandIndex) return PointerMessageDisposition::notPointer();
    // A quiet command gets no result even when it is refused, so each refusal below checks this
    // first.
    const bool quiet = command.action.traits().quiet;
    // The UDP channel carries only the high-rate commands, and never reaches a session from here.
    if (context.routeKind == ConnectionRouteKind::udpRealtime) {
        if (quiet) return PointerMessageDisposition::handledWith(std::nullopt);
        return PointerMessageDisposition::handledWith(failure(command, PointerError::transportRequired));
    }
    if (!remoteControlEnabled) {
        // The session ends before the quiet check, so even a command that gets no reply releases
        // the input.
        if (activeSession_) endActiveSession(PointerReleaseReason::remoteControlDisabled);
        if (quiet) return PointerMessageDisposition::handledWith(std::nullopt);
        return PointerMessageDisposition::handledWith(failure(command, PointerError::remoteControlDisabled));
    }
    return dispatch(index, command, context);
}

PointerMessageDisposition PointerController::dispatch(int index, const CommandMessage& command,
                                                      const InboundCommandContext& context) {
    auto reply = [](CommandResult result) {
        return PointerMessageDisposition::handledWith(std::move(result));
    };
    // The case numbers must stay in step with pointerCommandIndex. Cases that break, and index 4
    // through the default, count as handled but send no result.
    switch (index) {
        case 0: return reply(startSession(command, context));
        case 1: return reply(endSession(command, context));
        case 2: return reply(handleClick(command, context));
        case 3: return reply(handleButton(command, context));
        case 5: handleScroll(command, context); break;
        case 6: return reply(handleTrackpadAction(command, context));
        case 7: handleHeartbeat(command, context); break;
        case 8: return reply(handleGestureCheckpoint(command, context));
        case 9: return reply(handleCancelAllInput(command, context));
        case 10:
        case 11: return reply(failure(command, PointerError::benchmarkDisabled));
        case 12: return reply(handleScrollCheckpoint(command, context));
        default: break;  // move: motion travels in binary packets
    }
    return PointerMessageDisposition::handledWith(std::nullopt);
}

// MARK: Sessions

CommandResult PointerController::startSession(const CommandMessage& command,
                                              const InboundCommandContext& context) {
    const std::string commandDevice = trimmed(command.deviceId.value_or(""));
    if (commandDevice.empty()) return failure(command, PointerError::protocolUnsupported);
    const std::string* text = command.textValue();
    const auto payload = text ? decodePointerPayload<PointerSessionStartPayload>(*text) : std::nullopt;
    // The null check must come first, since the later terms read the payload. Extra capabilities
    // are accepted; one missing required name refuses the start.
    const bool supported =
        payload && payload->sessionID != 0 && payload->protocolVersion == supportedProtocolVersion &&
        payload->motionSpace == MotionSpace::appAcceleratedV1 &&
        std::ranges::all_of(requiredPointerCapabilities, [&](std::string_view required) {
            return std::ranges::find(payload->capabilities, required) != payload->capabilities.end();
        });
    if (!supported) return failure(command, PointerError::protocolUnsupported);
    // Asking for access does not hold the start open: this command fails, and a later one must
    // open the session.
    if (!canPostEvents_()) {
        requestPostEventAccess_();
        return failure(command, PointerError::permissionRequired);
    }
    if (nativeGestureOwner_) return failure(command, PointerError::sessionBusy);
    // The session belongs to the device the connection authenticated, whatever spelling the
    // command used, so one phone can always reach its own session.
    const std::string device =
        canonicalPointerDevice(context.deviceID.empty() ? commandDevice : context.deviceID);
    // Only the same device on the same connection may replace its session. The same phone on a new
    // connection stays busy until the old session has ended.
    if (activeSession_ &&
        (activeSession_->deviceID != device || activeSession_->controlConnectionID != context.connectionID)) {
        return failure(command, PointerError::sessionBusy);
    }
    // Ending the old session first releases its input and reports its id through onSessionEnded,
    // even if the new id is the same.
    if (activeSession_) endActiveSession(PointerReleaseReason::sessionReplaced);

    ActiveSession session;
    session.id = payload->sessionID;
    session.deviceID = device;
    session.controlConnectionID = context.connectionID;
    session.capabilities = {payload->capabilities.begin(), payload->capabilities.end()};
    session.lastActivity = timeSource_.uptime();
    setSession(std::move(session));
    return success(command);
}

CommandResult PointerController::endSession(const CommandMessage& command,
                                            const InboundCommandContext& context) {
    const std::string* text = command.textValue();
    const auto number = text ? parseSessionNumber(*text) : std::nullopt;
    // The device named in the command and the one on the connection must both match. Each mismatch
    // gives the same error, so the reply does not tell which check failed.
    if (!number || !activeSession_ ||
        !isSamePointerDevice(activeSession_->deviceID, command.deviceId.value_or("")) ||
        !isSamePointerDevice(activeSession_->deviceID, context.deviceID) ||
        activeSession_->controlConnectionID != context.connectionID || activeSession_->id != *number) {
        return failure(command, PointerError::invalidSession);
    }
    endActiveSession(PointerReleaseReason::sessionEnded);
    return success(command);
}

void PointerController::endActiveSession(std::string_view reason) {
    if (!activeSession_) return;
    // The copy keeps the id available for the callback after activeSession_ is cleared.
    ActiveSession session = *activeSession_;
    syncPressedButtons(session, 0);
    endScrollInput(session);
    eventSink_->resetScroll();
    // Flushing must come before the reset, or it would find the motion state already cleared.
    eventSink_->flushMotion();
    eventSink_->resetMotion();
    // Cleared before the callback runs, so a handler that asks sees no active session, and a
    // nested call to end it returns at once.
    setSession(std::nullopt);
    eventRecorder_.record(ConnectionReliabilityEventKind::pointerReleased, std::nullopt, std::string(reason));
    if (onSessionEnded) onSessionEnded(session.id);
}

// Assign the session through here, also when clearing it, so the watchdog is armed for the current
// state.
void PointerController::setSession(std::optional<ActiveSession> session) {
    activeSession_ = std::move(session);
    armWatchdog();
}

void PointerController::setNativeOwner(std::optional<base::Uuid> owner) {
    nativeGestureOwner_ = owner;
    armWatchdog();
}

std::optional<std::uint64_t> PointerController::activeSessionIDForConnection(
    const base::Uuid& connectionID) const {
    if (!activeSession_ || activeSession_->controlConnectionID != connectionID) return std::nullopt;
    return activeSession_->id;
}

bool PointerController::bindRealtimeToken(const base::Uuid& connectionID, std::string_view token) {
    constexpr std::size_t maximumTokenCharacters = 128;
    // A UTF-8 character takes at most four bytes, so more than 512 bytes cannot be 128 characters
    // and needs no counting. 129 ASCII letters pass this test but fail the count below.
    if (!activeSession_ || activeSession_->controlConnectionID != connectionID || token.empty() ||
        token.size() > maximumTokenCharacters * 4) {
        return false;
    }
    // Characters, not bytes: count the UTF-8 lead bytes.
    const auto characters =
        std::ranges::count_if(token, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
    if (characters > static_cast<std::ptrdiff_t>(maximumTokenCharacters)) return false;
    ActiveSession session = *activeSession_;
    session.realtimeToken = std::string(token);
    setSession(std::move(session));
    return true;
}

void PointerController::connectionEnded(const std::optional<base::Uuid>& connectionID) {
    if (!activeSession_) return;
    // A late close of some other connection leaves the current session alone.
    if (connectionID && *connectionID != activeSession_->controlConnectionID) return;
    endActiveSession(PointerReleaseReason::connectionEnded);
}

void PointerController::cleanup() {
    // Switched off first, because ending the session passes through setSession and reaches
    // armWatchdog again after the timer was cancelled.
    watchdogEnabled_ = false;
    watchdogTimer_.cancel();
    endActiveSession(PointerReleaseReason::cleanup);
    endNativeGesture(std::nullopt);
}

}  // namespace orvanta
