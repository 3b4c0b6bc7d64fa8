#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "Base/Published.hpp"
#include "Base/Task.hpp"
#include "Orvantis/Core/ConnectionDisconnector.hpp"
#include "Orvantis/Core/ConnectionState.hpp"
#include "Orvantis/Core/InboundCommandContext.hpp"
#include "Orvantis/Pairing/PairingServiceControlling.hpp"
#include "Orvantis/SecureControl/CommandChannel.hpp"
#include "Orvantis/SecureControl/InboundCommandReceiving.hpp"
#include "Orvantis/SecureControl/MotionPacketReceiving.hpp"

namespace orvanta {

// The phone channel as the application hub drives it: the facade over the server, with the
// server operations the hub reaches directly. Everything runs on the main loop.
class CommunicationManaging : public CommandChannel, public ConnectionDisconnector {
public:
    using ConnectionEndedHandler = std::function<void(const InboundCommandContext&)>;

    // Gives the server the consumers of phone commands and motion packets, which it then calls
    // directly. Both must stay alive until `disconnectInbound`, which their owner calls before
    // letting them go; until connected, and after, what phones send is dropped.
    virtual void connectInbound(InboundCommandReceiving& commands, MotionPacketReceiving& motion) = 0;
    virtual void disconnectInbound() = 0;
    // Told once for each ended connection of a known phone.
    virtual void setConnectionEndedHandler(ConnectionEndedHandler handler) = 0;

    virtual base::Published<ConnectionState>& connectionState() = 0;
    virtual base::Published<std::optional<std::string>>& connectedPeerName() = 0;

    // Drops a pending sleep teardown, starts the server and waits until it listens; false when it
    // gave up (or the wait was cancelled).
    virtual base::Awaitable<bool> start() = 0;
    // Stops the server and every pointer channel and publishes the disconnected state.
    virtual void stop(bool cancellingRestart) = 0;
    // Tells each ready phone that the computer sleeps, then drops them all and stops the server;
    // `whenDone` runs once that is over (not when a wake or stop called it off).
    virtual void prepareForSystemSleep(std::function<void()> whenDone) = 0;
    virtual void removePointerUDPReceiver(std::uint64_t sessionID) = 0;

    // The server itself.
    virtual void startServer() = 0;
    // Closes every connection of the named phones.
    virtual void disconnectDevices(const std::set<std::string>& deviceIDs) = 0;
    // The set of control keys changed: a running server rebuilds its listener with the new set.
    virtual void noteCredentialSetChanged() = 0;

    // What the pairing session coordinator drives.
    virtual PairingServiceControlling& pairingService() = 0;
};

}  // namespace orvanta
