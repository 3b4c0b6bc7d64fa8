#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Base/ControlTimeSource.hpp"
#include "Base/Published.hpp"
#include "Base/Task.hpp"
#include "Base/Uuid.hpp"
#include "Orvantis/Core/ConnectionState.hpp"
#include "Orvantis/Core/InboundCommandContext.hpp"
#include "Orvantis/Pairing/PairingBootstrapPathMonitor.hpp"
#include "Orvantis/Pairing/PairingServiceControlling.hpp"
#include "Orvantis/Pointer/PointerUDPRealtimeReceiver.hpp"
#include "Orvantis/SecureControl/CommunicationActiveConnection.hpp"
#include "Orvantis/SecureControl/SecureControlServer.hpp"
#include "Orvantis/Wire/PointerSessionParameters.hpp"
#include "Platform/Environment.hpp"
#include "Platform/NetworkInterfaces.hpp"
#include "Platform/NetworkPathMonitor.hpp"
#include "Platform/Permissions.hpp"
#include "Platform/UserDefaults.hpp"

namespace orvanta {

// The one way the rest of the application reaches the phones: owns the server and the pairing
// path monitor, mirrors the server's live connections into the published connection state and
// peer name, and opens the realtime channel of pointer sessions, whose motion packets go to the
// server's motion receiver like those of the WebSocket. Commands do not pass through here: the
// server hands them to its command receiver. Lives on the main loop for the life of the process.
class CommunicationManager final : public PairingServiceControlling {
public:
    using ActiveConnection = CommunicationActiveConnection;
    using PointerTransportResult = std::expected<PointerSessionParameters, SecureControlError>;
    using PointerTransportCompletion = std::function<void(PointerTransportResult)>;

    static constexpr std::string_view accessibilityCheckedDefaultsKey = "hasCheckedAccessibilityPermission";
    static constexpr double accessibilityPromptDelaySeconds = 0.5;
    static constexpr std::string_view systemSleepAction = "system_sleep";

    struct Collaborators {
        // What the server is built with: the trust store as its credential provider (also the
        // source of the control keys that pointer channels are keyed with), the platform
        // facilities and, unless given, the server's default configuration.
        SecureControlServer::Collaborators server;
        std::unique_ptr<platform::NetworkPathMonitor> pathMonitor;
        platform::NetworkInterfaces& networkInterfaces;
        const platform::Permissions& permissions;
        // Shows the system's Accessibility trust prompt; none where the system has no such prompt.
        std::function<void()> showAccessibilityTrustPrompt = nullptr;
        // None: receivers that never open a channel, so pointer motion stays on the WebSocket.
        PointerUDPRealtimeReceiver::Factory makePointerUDPReceiver = nullptr;
        // Set when the listener takes loopback connections only: the addresses it is bound to,
        // which the pairing code then lists instead of the network's (where nothing listens).
        std::vector<std::string> loopbackListenerHosts = {};
    };

    explicit CommunicationManager(Collaborators collaborators);
    ~CommunicationManager() override;
    CommunicationManager(const CommunicationManager&) = delete;
    CommunicationManager& operator=(const CommunicationManager&) = delete;

    base::Published<ConnectionState> connectionState{ConnectionState::disconnected};
    base::Published<std::optional<std::string>> connectedPeerName;

    // Told once for each ended connection of a known phone.
    std::function<void(const InboundCommandContext&)> connectionEndedHandler;

    SecureControlServer& secureControlServer() { return *secureControlServer_; }
    const SecureControlServer& secureControlServer() const { return *secureControlServer_; }

    // Drops a pending sleep teardown and starts the server at once; the returned wait ends when
    // the listener is ready or gives up.
    base::Awaitable<SecureControlServer::Readiness> start();
    void stop(bool cancellingRestart);
    // Tells each phone with a ready connection that the computer goes to sleep, then, one turn of
    // the loop later unless `start` or `stop` intervened, drops every phone and stops the server;
    // `whenDone` then runs (not when the teardown was called off).
    void prepareForSystemSleep(std::function<void()> whenDone = nullptr);
    // Drops every phone; the listener keeps running.
    void disconnectAll();
    // Whether the command's connection is still the ready connection of the phone it names.
    bool hasReadyConnection(const InboundCommandContext& context) const;

    // Chooses how the pointer session's motion travels: its own UDP channel when one can be
    // opened, else the control WebSocket. The completion runs exactly once, possibly before this
    // returns; it fails only for a request that did not come over the WebSocket.
    void startPointerRealtimeTransport(std::uint64_t sessionID, const InboundCommandContext& context,
                                       PointerTransportCompletion completion);
    void removePointerUDPReceiver(std::uint64_t sessionID);
    static PointerSessionParameters makeWebSocketPointerParameters(std::string token, double wallTime);

    // The pairing coordinator's view of the service.
    SecureControlServiceStatus serviceStatus() const override;
    std::vector<PairingEndpoint> currentPairingEndpoints() override;
    void setPairingAdvertisement(bool enabled, std::optional<std::string> generation) override;
    base::Awaitable<void> reloadCredentials() override;
    base::Awaitable<std::expected<void, PairingServiceReadinessError>> waitUntilReady() override;

    const std::map<base::Uuid, ActiveConnection>& activeConnections() const { return activeConnections_; }
    const std::map<std::uint64_t, std::shared_ptr<PointerUDPRealtimeReceiver>>& pointerUDPReceivers() const {
        return pointerUDPReceivers_;
    }
    bool hasPendingSleepTeardown() const { return static_cast<bool>(restartTask_); }
    const std::optional<std::string>& lastPairingEndpointDiagnostics() const {
        return lastPairingEndpointDiagnostics_;
    }

private:
    struct Lifetime {};
    using Weak = std::weak_ptr<Lifetime>;

    void wireServerCallbacks();
    void logServiceStatus(const SecureControlServiceStatus& status);
    void handleAuthenticated(const InboundCommandContext& context, const std::string& peerName);
    void handleRouteStateChange(const std::string& deviceID, const std::optional<std::string>& displayName,
                                const base::Uuid& connectionID, const ConnectionRouteState& state);
    void handleDisconnected(const std::optional<std::string>& deviceID, const base::Uuid& connectionID);
    void refreshConnectionState(const std::optional<base::Uuid>& preferred);
    void publishDisconnected();
    void promptForAccessibilityOnce();
    void broadcastSystemSleepNotice();
    // The part of `stop` that leaves the pending-teardown slot alone.
    void stopServerAndChannels();
    static base::Awaitable<void> tearDownForSleep(Weak lifetime, CommunicationManager* self,
                                                  std::function<void()> whenDone);

    void cancelPointerUDPReceivers(const base::Uuid& connectionID);
    void cancelAllPointerUDPReceivers();
    static void pointerUDPTransportDidStart(Weak lifetime, CommunicationManager* self,
                                            std::weak_ptr<PointerUDPRealtimeReceiver> receiver,
                                            std::uint64_t sessionID,
                                            const PointerTransportCompletion& completion, std::string token,
                                            std::uint32_t noncePrefix,
                                            const base::ControlTimeSource& timeSource,
                                            PointerUDPRealtimeReceiver::StartResult result);
    PointerSessionParameters makeUDPPointerParameters(std::uint16_t port, std::string token,
                                                      std::uint32_t noncePrefix) const;

    SecureControlCredentialProviding& credentials_;
    std::shared_ptr<platform::UserDefaults> defaults_;
    const platform::Environment& environment_;
    base::ControlTimeSource& timeSource_;
    std::vector<std::string> loopbackListenerHosts_;
    platform::NetworkInterfaces& networkInterfaces_;
    const platform::Permissions& permissions_;
    std::function<void()> showAccessibilityTrustPrompt_;
    PointerUDPRealtimeReceiver::Factory makePointerUDPReceiver_;

    PairingBootstrapPathMonitor pairingPathMonitor_;
    std::optional<std::string> lastPairingEndpointDiagnostics_;
    // What the log last said about the listener and Bonjour, so each is told once per change.
    std::optional<std::uint16_t> loggedListeningPort_;
    std::optional<std::string> loggedBonjourFailure_;
    std::map<base::Uuid, ActiveConnection> activeConnections_;
    std::map<std::uint64_t, std::shared_ptr<PointerUDPRealtimeReceiver>> pointerUDPReceivers_;
    base::Task restartTask_;
    std::unique_ptr<SecureControlServer> secureControlServer_;

    // Callbacks, timers and tasks hold this weakly and do nothing once the facade is gone.
    std::shared_ptr<Lifetime> lifetime_ = std::make_shared<Lifetime>();
};

}  // namespace orvanta
