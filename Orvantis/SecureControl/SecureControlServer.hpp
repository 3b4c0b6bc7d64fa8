#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "Base/ControlTimeSource.hpp"
#include "Base/OneShotSignal.hpp"
#include "Base/Task.hpp"
#include "Base/Uuid.hpp"
#include "Orvantis/Core/ConnectionEventRecorder.hpp"
#include "Orvantis/Core/InboundCommandContext.hpp"
#include "Orvantis/Core/SecureControlError.hpp"
#include "Orvantis/Pairing/PairingBootstrapRequest.hpp"
#include "Orvantis/Pairing/PairingBootstrapResponse.hpp"
#include "Orvantis/Pairing/PairingCredentialTransactionAction.hpp"
#include "Orvantis/Pairing/PairingServiceReadinessError.hpp"
#include "Orvantis/Pairing/SecureControlCredentialProviding.hpp"
#include "Orvantis/Pairing/SecureControlServiceStatus.hpp"
#include "Orvantis/SecureControl/ConnectionRouteState.hpp"
#include "Orvantis/SecureControl/InboundCommandReceiving.hpp"
#include "Orvantis/SecureControl/MotionPacketReceiving.hpp"
#include "Orvantis/SecureControl/SecureControlCapacityEvictionPolicy.hpp"
#include "Orvantis/SecureControl/SecureControlClientRecord.hpp"
#include "Orvantis/SecureControl/SecureControlEnvelope.hpp"
#include "Orvantis/SecureControl/SecureControlHelloValidator.hpp"
#include "Orvantis/SecureControl/SecureControlServerConfiguration.hpp"
#include "Orvantis/Wire/CommandMessage.hpp"
#include "Orvantis/Wire/CommandResult.hpp"
#include "Platform/BonjourPublisher.hpp"
#include "Platform/Environment.hpp"
#include "Platform/SecureTransport.hpp"
#include "Platform/UserDefaults.hpp"

namespace orvanta {

// The phone-facing server: one TLS-PSK WebSocket listener, advertised by Bonjour, restarted after
// failures and rebuilt when the identity table changes, and every phone connection it accepts:
// admission, timers, the receive loop, the hello and the commands. Confined to the main loop;
// transport and publisher callbacks hop there and are checked against the live listener or
// client record before they act.
class SecureControlServer {
public:
    static constexpr std::string_view subprotocol = "quillon.control.v2";
    static constexpr std::string_view serviceType = "_orvanta._tcp";
    static constexpr std::size_t maximumMessageSize = 262144;
    static constexpr double helloTimeoutSeconds = 5;
    static constexpr double pendingCredentialTimeoutSeconds = 20;
    static constexpr double waitingGraceSeconds = 1.5;
    static constexpr int pointerProtocolVersion = 3;
    static constexpr std::size_t bootstrapPayloadLimit = 32768;
    static constexpr double transactionNonceMemorySeconds = 600;

    using ClientRecord = SecureControlClientRecord;
    // Why a connection closed or a send failed: the transport's report or the protocol's own.
    using ConnectionError = std::variant<platform::TransportError, SecureControlError>;
    using SendCompletion = std::function<void(std::optional<ConnectionError>)>;

    // Carries both kinds of bootstrap response instead of the server's own send when installed.
    // The completion may be called on any thread; the server hops back to its loop.
    class BootstrapResponseTransport {
    public:
        virtual ~BootstrapResponseTransport() = default;
        virtual void send(SecureControlEnvelope::Kind kind, base::Bytes payload,
                          const std::shared_ptr<platform::TransportConnection>& connection,
                          SendCompletion completion) = 0;
    };

    // Why `waitUntilReady` gave up; no error means the caller itself was cancelled.
    struct ReadinessFailure {
        std::optional<PairingServiceReadinessError> error;
    };
    using Readiness = std::expected<void, ReadinessFailure>;

    struct Collaborators {
        // The trust store: identity table, the Mac's identifier and every key a hello is checked against.
        SecureControlCredentialProviding& credentials;
        platform::SecureTransport& transport;
        platform::BonjourPublisher& bonjour;
        std::shared_ptr<platform::UserDefaults> defaults;
        const platform::Environment& environment;
        base::ControlTimeSource& timeSource;
        SecureControlServerConfiguration configuration =
            SecureControlServerConfiguration::defaultConfiguration();
        std::shared_ptr<base::ControlJitterSource> jitterSource = nullptr;
        std::shared_ptr<ConnectionEventRecorder> eventRecorder = nullptr;
    };

    explicit SecureControlServer(Collaborators collaborators);
    ~SecureControlServer();
    SecureControlServer(const SecureControlServer&) = delete;
    SecureControlServer& operator=(const SecureControlServer&) = delete;

    std::function<void(std::uint16_t port)> onListenerReady;
    std::function<void(const SecureControlServiceStatus&)> onServiceStatusChange;
    // Installed by the facade; each is skipped when not set. Route changes are only reported for
    // connections that have a device.
    std::function<void(const std::string& deviceID, const std::optional<std::string>& displayName,
                       const base::Uuid& connectionID, const ConnectionRouteState& state)>
        onRouteStateChange;
    std::function<void(const std::optional<std::string>& deviceID, const base::Uuid& connectionID)>
        onDisconnected;
    std::function<void(const InboundCommandContext& context, const std::string& peerName)> onAuthenticated;
    // The consumers of what phones send, connected once by the application and cleared before
    // they go: each is called directly, and what arrives while one is not connected is dropped.
    InboundCommandReceiving* commandReceiver = nullptr;
    MotionPacketReceiving* motionReceiver = nullptr;
    // A phone received its pending credential; carries the device identifier as the phone sent it.
    std::function<void(const std::string& deviceID)> onPairingProvisioned;
    std::shared_ptr<BootstrapResponseTransport> bootstrapResponseTransport;

    void start();
    void stop();
    base::Awaitable<Readiness> waitUntilReady();
    base::Awaitable<void> reloadCredentials();
    // Returns the pending rebuild's signal (a new rebuild when none is pending).
    std::shared_ptr<base::OneShotSignal> requestListenerRebuild();
    void setPairingAdvertisement(bool enabled, std::optional<std::string> generation);

    const SecureControlServiceStatus& serviceStatus() const { return serviceStatus_; }
    std::optional<std::uint16_t> rememberedDynamicPort() const { return rememberedDynamicPort_; }
    int restartAttempt() const { return restartAttempt_; }
    bool hasListener() const { return listener_ != nullptr; }
    bool isRebuildPending() const { return rebuildSignal_ != nullptr; }
    int credentialConfigurationRevision() const { return credentialConfigurationRevision_; }
    int installedCredentialConfigurationRevision() const { return installedCredentialConfigurationRevision_; }
    bool lastFailureWasBonjourAuthorization() const { return lastFailureWasBonjourAuthorization_; }
    const ConnectionEventRecorder& eventRecorder() const { return *eventRecorder_; }

    // The credential-set hook: counts the change, then rebuilds without waiting.
    void noteCredentialSetChanged();

    void acceptConnection(std::shared_ptr<platform::TransportConnection> connection);
    // The only way a connection ends; closing a record that is no longer registered does nothing.
    // Closes every connection of the named phones (identifiers that are no UUID name nobody).
    void disconnect(const std::set<std::string>& deviceIDs);
    // Closes the phone's connections without error, sparing `except` when given.
    void closeClients(std::string_view deviceID, const std::optional<base::Uuid>& except = std::nullopt);
    void closeClient(const std::shared_ptr<ClientRecord>& client,
                     std::optional<ConnectionError> error = std::nullopt);
    void sendEnvelope(SecureControlEnvelope::Kind kind, std::span<const std::uint8_t> payload,
                      const std::shared_ptr<ClientRecord>& client, SendCompletion completion = nullptr);
    // Sends a command's result to the phone that sent it, on the same connection when it is still
    // ready, else on any ready connection of that phone. False when nothing was handed over; the
    // completion only hears of a failed send.
    bool sendResult(const CommandResult& result, const base::Uuid& connectionID, std::string_view deviceID,
                    SendCompletion completion = nullptr);
    void armHelloTimeout(const std::shared_ptr<ClientRecord>& client);
    void armPendingCredentialTimeout(const std::shared_ptr<ClientRecord>& client);
    void notifyAuthenticated(const std::shared_ptr<ClientRecord>& client);
    void completeTransactionReply(const std::weak_ptr<ClientRecord>& client,
                                  std::optional<ConnectionError> sendError, bool wasAbort, bool succeeded,
                                  PairingCredentialTransactionAction action, bool promotedConnection);

    const std::map<base::Uuid, std::shared_ptr<ClientRecord>>& clients() const { return clients_; }
    std::vector<SecureControlCapacityEvictionPolicy::Candidate> evictionCandidates() const;
    static std::vector<SecureControlCapacityEvictionPolicy::Candidate> evictionCandidates(
        const std::vector<std::shared_ptr<ClientRecord>>& clients);
    const SecureControlHelloValidator& helloValidator() const { return helloValidator_; }

    static std::map<std::string, std::string> bonjourTXTRecord(const std::string& deviceID,
                                                               bool pairingEnabled,
                                                               const std::optional<std::string>& generation);
    static platform::ListenerParameters makeListenerParameters(
        std::vector<platform::TlsPskIdentity> identities);
    static std::optional<std::string> selectSubprotocol(const std::vector<std::string>& offered);
    static std::string rememberedPortDefaultsKey(const platform::Environment& environment);
    static std::string errorCategory(const platform::TransportError& error);
    static std::string errorCategory(const SecureControlError& error);
    static std::string errorCategory(const ConnectionError& error);
    static bool isLocalNetworkPermissionRefusal(const platform::TransportError& error);

private:
    void cancelRecoveryTasks();
    using Life = std::weak_ptr<int>;

    // Returns false only when the listener could not be created.
    bool buildListener(bool force);
    void handleListenerState(const std::shared_ptr<platform::TransportListener>& listener,
                             const platform::ListenerState& state, bool builtOnRememberedPort);
    void handleServiceRegistrationChange(std::uint64_t registrationID,
                                         const platform::BonjourRegistrationChange& change);
    void scheduleRestart(double minimumDelay);
    base::Awaitable<void> restartAfter(double delay, Life life);
    base::Awaitable<void> runRebuild(base::Uuid id, std::shared_ptr<base::OneShotSignal> signal, Life life);
    base::Awaitable<bool> tearDownForRebuild(Life life);
    void updateServiceStatus(std::optional<SecureControlSocketState> socket,
                             std::optional<SecureControlBonjourState> bonjour);
    void detachListener(const std::shared_ptr<platform::TransportListener>& listener, bool keepStateHandler);
    void publishService(std::uint16_t port);
    platform::BonjourService makeService(std::uint16_t port) const;
    SecureControlBonjourState buildingBonjourState() const;
    void rememberPort(std::uint16_t port);
    void forgetRememberedPort();
    std::optional<std::uint16_t> loadRememberedPort() const;

    void handleConnectionState(const std::shared_ptr<ClientRecord>& client,
                               const platform::ConnectionState& state);
    // Moves a connection whose handshake completed into the client table's limit; false when it
    // was refused (and closed) because every slot is held by a phone that may not be evicted.
    bool admitProvenConnection(const std::shared_ptr<ClientRecord>& client);
    void armReceive(const std::shared_ptr<ClientRecord>& client);
    // Holds the client's next read until `releaseReceive`, while an answer that changes what the
    // phone may do is in flight; releasing starts the read that was held, if still wanted.
    void holdReceive(const std::shared_ptr<ClientRecord>& client);
    void releaseReceive(const std::shared_ptr<ClientRecord>& client);
    void processReceiveCompletion(const base::Uuid& clientID, const base::Uuid& loopID,
                                  platform::ReceivedMessage message, std::uint64_t receivedAtMicros);
    void handleMessage(std::span<const std::uint8_t> message, bool isBinary, std::uint64_t receivedAtMicros,
                       const std::shared_ptr<ClientRecord>& client);
    void dispatchEnvelope(const SecureControlEnvelope& envelope, const std::shared_ptr<ClientRecord>& client);
    void armHandshakeDeadline(const std::shared_ptr<ClientRecord>& client, double seconds,
                              bool pendingCredential);
    void armWaitingGrace(const std::shared_ptr<ClientRecord>& client);
    void restartWaitingConnection(const std::shared_ptr<ClientRecord>& client);
    void reportRouteState(const ClientRecord& client, const ConnectionRouteState& state);
    bool isRegistered(const std::shared_ptr<ClientRecord>& client) const;
    InboundCommandContext makeContext(const ClientRecord& client,
                                      std::optional<std::uint64_t> receivedAtMicros,
                                      bool requiresBoundCommandSignature, bool isWithinCommandWindow) const;
    void handleHello(std::span<const std::uint8_t> payload, const std::shared_ptr<ClientRecord>& client);
    void finishHello(const std::weak_ptr<ClientRecord>& weakClient, std::optional<ConnectionError> sendError,
                     const SecureControlHelloValidation& validation, double helloMonotonicTime);
    void handleCommand(std::span<const std::uint8_t> payload, const std::shared_ptr<ClientRecord>& client);
    void handleBootstrapChallenge(std::span<const std::uint8_t> payload,
                                  const std::shared_ptr<ClientRecord>& client);
    void handleBootstrap(std::span<const std::uint8_t> payload, const std::shared_ptr<ClientRecord>& client);
    void sendBootstrapFailure(std::string_view errorCode, const PairingBootstrapRequest& request,
                              const PairingBootstrapSessionMaterial& material,
                              const std::shared_ptr<ClientRecord>& client);
    base::Awaitable<void> deliverBootstrapResponse(std::weak_ptr<ClientRecord> weakClient,
                                                   PairingBootstrapSessionMaterial material,
                                                   PairingBootstrapRequest request,
                                                   ProvisionedControlCredential credential,
                                                   PairingBootstrapResponseAttempt attempt, Life life);
    void sendBootstrapResponse(const PairingBootstrapResponse& response,
                               const std::shared_ptr<ClientRecord>& client,
                               std::optional<PairingBootstrapResponseAttempt> attempt);
    void finishBootstrapResponse(const std::weak_ptr<ClientRecord>& weakClient,
                                 std::optional<PairingBootstrapResponseAttempt> attempt,
                                 std::optional<ConnectionError> sendError);
    void handlePairingTransaction(std::span<const std::uint8_t> payload,
                                  const std::shared_ptr<ClientRecord>& client);
    PairingBootstrapResponse makeBootstrapResponse(const PairingBootstrapRequest& request,
                                                   const PairingBootstrapSessionMaterial& material) const;
    std::string macDisplayName() const;
    std::int64_t serverTimeMilliseconds() const;
    bool isWithinCommandWindow(const CommandMessage& command, const ClientRecord& client) const;

    SecureControlCredentialProviding& credentials_;
    platform::SecureTransport& transport_;
    platform::BonjourPublisher& bonjour_;
    std::shared_ptr<platform::UserDefaults> defaults_;
    const platform::Environment& environment_;
    base::ControlTimeSource& timeSource_;
    SecureControlServerConfiguration configuration_;
    std::shared_ptr<base::ControlJitterSource> jitterSource_;
    std::shared_ptr<ConnectionEventRecorder> eventRecorder_;

    SecureControlServiceStatus serviceStatus_{SecureControlSocketState::stopped(),
                                              SecureControlBonjourState::unavailable()};
    std::shared_ptr<platform::TransportListener> listener_;
    std::unique_ptr<platform::BonjourRegistration> registration_;
    std::uint64_t registrationID_ = 0;
    std::optional<std::uint16_t> rememberedDynamicPort_;
    base::Task rebuildTask_;
    std::shared_ptr<base::OneShotSignal> rebuildSignal_;
    std::optional<base::Uuid> rebuildID_;
    int credentialConfigurationRevision_ = 0;
    int installedCredentialConfigurationRevision_ = 0;
    bool wantsRunning_ = false;
    base::Task restartTask_;
    int restartAttempt_ = 0;
    bool pairingAdvertisementEnabled_ = false;
    std::optional<std::string> pairingGeneration_;
    bool lastFailureWasBonjourAuthorization_ = false;
    SecureControlHelloValidator helloValidator_;
    std::map<base::Uuid, std::shared_ptr<ClientRecord>> clients_;
    // Credential-transaction nonces and the uptime at which each was first taken; memory only.
    std::map<std::string, double> recentPairingTransactionNonces_;

    // Callbacks hop to the main loop holding this weakly; they do nothing once the server is gone.
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace orvanta
