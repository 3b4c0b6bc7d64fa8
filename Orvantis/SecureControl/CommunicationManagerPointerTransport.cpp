/*
 * Decides how a pointer session's motion travels and keeps the registry of open UDP channels by
 * session. A request first passes the route, switch and key checks; then a receiver is made,
 * registered and started, and its start report leads to UDP parameters or to the WebSocket
 * fallback. The report counts only while that same receiver is still registered, so removing or
 * replacing an entry is enough to turn a late success into the fallback. Cancelling can run the
 * report synchronously, which dictates the order of the map changes here.
 */
#include <cmath>

#include "Base/Crypto.hpp"
#include "Orvantis/Pointer/PointerServerCapabilities.hpp"
#include "Orvantis/Pointer/PointerUDPRealtimeSwitch.hpp"
#include "Orvantis/SecureControl/CommunicationManager.hpp"

namespace orvanta {

namespace {

constexpr std::int64_t kPointerProtocolVersion = 3;
// Header, motion packet and authentication tag of one motion datagram.
constexpr std::int64_t kUDPMotionDatagramSize = 24 + 52 + 16;

// Two fresh identifiers back to back: 72 characters the phone echoes to bind the channel.
std::string makeRealtimeToken() {
    return base::Uuid::random().upperText() + base::Uuid::random().upperText();
}

// Packs the random bytes lowest first and keeps the low 32 bits, so only the first four bytes
// count: 01 02 03 04 followed by anything gives 0x04030201.
std::uint32_t drawNoncePrefix() {
    const auto bytes = base::randomBytes(8);
    std::uint64_t value = 0;
    for (std::size_t index = 0; index < bytes.size(); ++index)
        value |= static_cast<std::uint64_t>(bytes[index]) << (8 * index);
    return static_cast<std::uint32_t>(value);
}

// Drops the fraction instead of rounding: 12.3456 seconds becomes 12345 milliseconds.
std::int64_t wallMilliseconds(double wallTime) {
    return static_cast<std::int64_t>(std::trunc(wallTime * 1000));
}

std::vector<std::string> baseCapabilities() {
    return {pointerServerCapabilities.begin(), pointerServerCapabilities.end()};
}

}  // namespace

// Static, with the time passed in, so that a start report can still build this answer when the
// facade is gone. Port 0 and the absent nonce prefix go with there being no separate channel.
PointerSessionParameters CommunicationManager::makeWebSocketPointerParameters(std::string token,
                                                                              double wallTime) {
    return {.protocolVersion = kPointerProtocolVersion,
            .motionSpace = MotionSpace::appAcceleratedV1,
            .capabilities = baseCapabilities(),
            .realtimeTransport = PointerRealtimeTransport::webSocket,
            .realtimePort = 0,
            .realtimeToken = std::move(token),
            .noncePrefix = std::nullopt,
            .maximumDatagramSize = static_cast<std::int64_t>(SecureControlServer::maximumMessageSize),
            .serverTimeMilliseconds = wallMilliseconds(wallTime)};
}

// Advertises the UDP capabilities on top of the base ones, and limits datagrams to the 92 bytes of
// one motion datagram where the WebSocket answer gives the server's message limit.
PointerSessionParameters CommunicationManager::makeUDPPointerParameters(std::uint16_t port, std::string token,
                                                                        std::uint32_t noncePrefix) const {
    auto capabilities = baseCapabilities();
    capabilities.insert(capabilities.end(), pointerUDPCapabilities.begin(), pointerUDPCapabilities.end());
    return {.protocolVersion = kPointerProtocolVersion,
            .motionSpace = MotionSpace::appAcceleratedV1,
            .capabilities = std::move(capabilities),
            .realtimeTransport = PointerRealtimeTransport::udp,
            .realtimePort = port,
            .realtimeToken = std::move(token),
            .noncePrefix = noncePrefix,
            .maximumDatagramSize = kUDPMotionDatagramSize,
            .serverTimeMilliseconds = wallMilliseconds(timeSource_.wallTime())};
}

void CommunicationManager::startPointerRealtimeTransport(std::uint64_t sessionID,
                                                         const InboundCommandContext& context,
                                                         PointerTransportCompletion completion) {
    // The only path that reports an error; later obstacles fall back to the WebSocket.
    if (context.routeKind != ConnectionRouteKind::secureWebSocket) {
        completion(std::unexpected(SecureControlError::pointerTransportUnavailable()));
        return;
    }
    auto token = makeRealtimeToken();
    // Captures by reference and moves the token out, so it may run only once and only before this
    // method returns. The paths that use it return at once.
    const auto answerWebSocket = [&] {
        completion(makeWebSocketPointerParameters(std::move(token), timeSource_.wallTime()));
    };
    if (!isPointerUDPRealtimeEnabled(environment_, *defaults_)) return answerWebSocket();
    auto key = credentials_.controlPSK(context.deviceID);
    // The key must have exactly the size the receiver takes; a missing or odd-sized one means no
    // UDP channel.
    if (!key || key->size() != PointerUDPRealtimeReceiver::keyMaterialSize) return answerWebSocket();

    // A repeated request for the same session replaces its channel. If the earlier start is still
    // pending, its completion gets the WebSocket answer from inside this call, before the new
    // receiver is made.
    removePointerUDPReceiver(sessionID);
    const auto noncePrefix = drawNoncePrefix();
    const Weak weak = lifetime_;
    auto made = makePointerUDPReceiver_(
        {.sessionID = sessionID,
         .noncePrefix = noncePrefix,
         .keyMaterial = std::move(*key),
         .context = context,
         // The receiver is looked up per packet: it may be disconnected while the channel is open.
         .delivery = [this, weak](std::span<const std::uint8_t> packet, const InboundCommandContext& from) {
             if (weak.expired()) return;
             if (auto* receiver = secureControlServer_->motionReceiver)
                 receiver->handleMotionPacket(packet, from);
         }});
    if (!made) return answerWebSocket();

    auto receiver = std::move(*made);
    // Registered before starting, because the report may arrive during `start` and would find no
    // entry, turning a success into the fallback.
    pointerUDPReceivers_[sessionID] = receiver;
    // The callback holds its receiver weakly, so a receiver storing it does not keep itself alive.
    // The time source is captured separately because the fallback must be timed without touching a
    // facade that may be gone.
    receiver->start([weak, this, weakReceiver = std::weak_ptr(receiver), sessionID,
                     completion = std::move(completion), token = std::move(token), noncePrefix,
                     &timeSource = timeSource_](PointerUDPRealtimeReceiver::StartResult result) {
        pointerUDPTransportDidStart(weak, this, weakReceiver, sessionID, completion, token, noncePrefix,
                                    timeSource, std::move(result));
    });
}

void CommunicationManager::pointerUDPTransportDidStart(Weak lifetime, CommunicationManager* self,
                                                       std::weak_ptr<PointerUDPRealtimeReceiver> weakReceiver,
                                                       std::uint64_t sessionID,
                                                       const PointerTransportCompletion& completion,
                                                       std::string token, std::uint32_t noncePrefix,
                                                       const base::ControlTimeSource& timeSource,
                                                       PointerUDPRealtimeReceiver::StartResult result) {
    // Locking also keeps the receiver alive through this function, even when the erase below drops
    // the map's reference.
    const auto receiver = weakReceiver.lock();
    // A receiver that was replaced, removed or outlived the facade no longer speaks for the session.
    if (lifetime.expired() || !receiver) {
        // Uses the passed time source, as `self` may dangle here.
        completion(makeWebSocketPointerParameters(std::move(token), timeSource.wallTime()));
        return;
    }
    auto found = self->pointerUDPReceivers_.find(sessionID);
    // Compares the receiver as well as the session: after a replacement the session has an entry
    // again, but it belongs to the newer channel.
    if (found == self->pointerUDPReceivers_.end() || found->second != receiver) {
        completion(makeWebSocketPointerParameters(std::move(token), timeSource.wallTime()));
        return;
    }
    if (!result) {
        // A failed listener has cancelled itself; the session only forgets it.
        self->pointerUDPReceivers_.erase(found);
        completion(makeWebSocketPointerParameters(std::move(token), timeSource.wallTime()));
        return;
    }
    // On success the result carries the port that the phone is told to send to.
    completion(self->makeUDPPointerParameters(*result, std::move(token), noncePrefix));
}

// Does nothing for an unknown session, so repeated removal is harmless.
void CommunicationManager::removePointerUDPReceiver(std::uint64_t sessionID) {
    auto found = pointerUDPReceivers_.find(sessionID);
    if (found == pointerUDPReceivers_.end()) return;
    // Out of the map first: a pending start reports from inside `cancel` and must see the
    // receiver as no longer registered.
    auto receiver = std::move(found->second);
    pointerUDPReceivers_.erase(found);
    receiver->cancel();
}

// Closes the channels opened over one control connection. Sessions are collected first because
// removal erases from the map, and a completion run by the cancel may change it too, either of
// which could invalidate the loop's iterator.
void CommunicationManager::cancelPointerUDPReceivers(const base::Uuid& connectionID) {
    std::vector<std::uint64_t> sessions;
    for (const auto& [sessionID, receiver] : pointerUDPReceivers_) {
        if (receiver->controlConnectionID() == connectionID) sessions.push_back(sessionID);
    }
    for (const auto sessionID : sessions) removePointerUDPReceiver(sessionID);
}

void CommunicationManager::cancelAllPointerUDPReceivers() {
    // Cancelled from a copy: a pending start reports at once and removes its own entry.
    const auto receivers = pointerUDPReceivers_;
    for (const auto& [sessionID, receiver] : receivers) receiver->cancel();
    // Clears the entries that no failure report has erased; the copy keeps the receivers alive
    // until this function ends.
    pointerUDPReceivers_.clear();
}

}  // namespace orvanta
