/*
 * Lets the hub drive the phone channel through an interface, by forwarding to a facade it owns and
 * to the server inside that facade. Calls that involve pointer channels, sleep teardown or
 * published state go to the facade, while consumer wiring, results, credential changes and
 * per-phone disconnects go straight to the server. It keeps no state besides the facade.
 */
#pragma once

#include <memory>

#include "Orvantis/SecureControl/CommunicationManager.hpp"
#include "Orvantis/SecureControl/CommunicationManaging.hpp"

namespace orvanta {

// The facade as the application hub and the command pipeline use it. Owns the facade.
class CommunicationManagerAdapter final : public CommunicationManaging {
public:
    // The pointer must not be null, since the methods dereference it unchecked.
    explicit CommunicationManagerAdapter(std::unique_ptr<CommunicationManager> manager)
        : manager_(std::move(manager)) {}

    CommunicationManager& manager() { return *manager_; }

    void connectInbound(InboundCommandReceiving& commands, MotionPacketReceiving& motion) override {
        auto& server = manager_->secureControlServer();
        server.commandReceiver = &commands;
        server.motionReceiver = &motion;
    }
    // Also silences open UDP pointer channels, because their delivery callback reads the server's
    // motion receiver for every packet and skips a null one.
    void disconnectInbound() override {
        auto& server = manager_->secureControlServer();
        server.commandReceiver = nullptr;
        server.motionReceiver = nullptr;
    }
    void setConnectionEndedHandler(ConnectionEndedHandler handler) override {
        manager_->connectionEndedHandler = std::move(handler);
    }
    // A reference into the facade, so it is valid only as long as this adapter lives.
    base::Published<ConnectionState>& connectionState() override { return manager_->connectionState; }
    base::Published<std::optional<std::string>>& connectedPeerName() override {
        return manager_->connectedPeerName;
    }

    base::Awaitable<bool> start() override;
    void stop(bool cancellingRestart) override { manager_->stop(cancellingRestart); }
    void prepareForSystemSleep(std::function<void()> whenDone) override {
        manager_->prepareForSystemSleep(std::move(whenDone));
    }
    void removePointerUDPReceiver(std::uint64_t sessionID) override {
        manager_->removePointerUDPReceiver(sessionID);
    }
    // Goes past the facade, so unlike `start` it neither drops a pending sleep teardown nor waits
    // for the listener.
    void startServer() override { manager_->secureControlServer().start(); }
    void disconnectDevices(const std::set<std::string>& deviceIDs) override {
        manager_->secureControlServer().disconnect(deviceIDs);
    }
    void noteCredentialSetChanged() override { manager_->secureControlServer().noteCredentialSetChanged(); }
    PairingServiceControlling& pairingService() override { return *manager_; }
    void disconnectAll() override { manager_->disconnectAll(); }

    bool sendResult(const CommandResult& result, const base::Uuid& connectionID,
                    std::string_view deviceID) override {
        return manager_->secureControlServer().sendResult(result, connectionID, deviceID);
    }
    bool hasReadyConnection(const InboundCommandContext& context) const override {
        return manager_->hasReadyConnection(context);
    }
    void startPointerRealtimeTransport(
        std::uint64_t sessionID, const InboundCommandContext& context,
        std::function<void(std::optional<PointerSessionParameters>)> completion) override;

private:
    std::unique_ptr<CommunicationManager> manager_;
};

}  // namespace orvanta
